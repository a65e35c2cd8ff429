#pragma once
// The fingerprint of the search's registers (registers_fingerprint, fingerprint.hpp), with
// each variable's part of the hashed bytes kept while the variable holds the same value: a step
// changes one or two variables, so only their parts are fed again, in place. A kept part holds
// its value, so the same word is the same, unchanged value.
// Compiled into worker.cpp alone (search.hpp says why).
#include "engine/checker/fpset/table.hpp"
#include "engine/checker/search/feed_bytes.hpp"
#include "engine/evaluator/flat_state.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

using runtime::Value;

bool same_word(const std::optional<Value>& a, const std::optional<Value>& b) {
    return a.has_value() == b.has_value() && (!a || a->identical(*b));
}

class KeptFeed {
public:
    // Sizes the parts for these registers (storage order; their names head the parts) and
    // reads the feed's switches.
    void start(const std::vector<evaluator::VariableRegister*>& current) {
        current_ = current;
        feed_flat_.assign(current_.size(), false);
        feed_slots_.resize(current_.size());
        feed_kept_.assign(current_.size(), Kept::Nothing);
        feed_places_.resize(current_.size());
        feed_elements_.resize(current_.size());
        element_feeds_.resize(current_.size());
        feed_words_.resize(current_.size());
        feed_valid_.assign(current_.size(), false);
        feed_value_.resize(current_.size());
        feed_.reset(current_.size());
        spliced_feed_ = runtime::fast_paths().spliced_feed;
        row_in_place_ = runtime::fast_paths().row_feed_in_place;
        joined_splices_ = runtime::fast_paths().joined_splices;
        queued_splices_ = spliced_feed_ && joined_splices_;
        two_slot_splices_ = runtime::fast_paths().two_slot_splices;
        kept_element_feeds_ = runtime::fast_paths().kept_element_feeds;
        kept_row_feeds_ = runtime::fast_paths().kept_row_feeds;
        kept_nested_feeds_ = runtime::fast_paths().kept_nested_feeds;
    }

    // The fingerprint of `regs` (the current registers, or the next state's), which hold the
    // variables of `start`'s registers in their order.
    std::uint64_t fingerprint(bool flat, const std::vector<evaluator::VariableRegister*>& regs) {
        // Read once: the feed's writes could otherwise be the vector's own words.
        evaluator::VariableRegister* const* const at = regs.data();
        const std::size_t count = regs.size();
        for (std::size_t i = 0; i < count; ++i) {
            const evaluator::VariableRegister& reg = *at[i];
            if (flat && (reg.flat_live || feed_flat_[i])) {
                if (!(reg.flat_live && feed_flat_[i] && patch_row(i, reg))) refeed_flat(i, reg);
                continue;
            }
            const std::optional<Value>& now = reg.value;
            if (feed_valid_[i] && same_word(now, feed_value_[i])) continue;
            feed_general(i, now);
            keep_word(feed_value_[i], now);
            feed_valid_[i] = true;
        }
        return fpset::fold_fingerprint(runtime::FingerprintHasher::of_bytes(feed_.data(), feed_.size()));
    }

    // `to = from`, where an inline word replaces an inline word (an integer the step changed)
    // without the counting an assignment does out of line.
    [[gnu::always_inline]] static void keep_word(std::optional<Value>& to, const std::optional<Value>& from) {
        if (to && from && to->is_inline() && from->is_inline()) {
            put_inline(*to, *from);
            return;
        }
        to = from;
    }

private:
    static void put_word(char* at, std::uint64_t w) noexcept { std::memcpy(at, &w, 8); }

    // Variable i's part holds its name, 0xff and `n` bytes of value feed (the name is kept
    // where the part had one): where those `n` bytes start.
    [[gnu::always_inline]] char* value_bytes(std::size_t i, std::size_t n) {
        // The current register's name: the one records and registers_fingerprint use.
        const ir::Name& var = current_[i]->name;
        const std::size_t name = var.size();
        const bool named = feed_.length(i) > 0;
        char* part = feed_.resize(i, name + 1 + n);
        if (!named) {
            std::memcpy(part, var.data(), name);
            part[name] = static_cast<char>(0xff);
        }
        return part + name + 1;
    }

    // Variable i's part for a general value, or none. An integer and a list of integers, the
    // usual ones, are written as `hash_feed` would feed them without its dispatch per element.
    void feed_general(std::size_t i, const std::optional<Value>& now) {
        static constexpr std::uint64_t kInt = runtime::kind_number(runtime::Kind::Int);
        if (!now) {
            feed_kept_[i] = Kept::Nothing;
            feed_.resize(i, 0);
            return;
        }
        if (inline_int(*now)) {
            feed_kept_[i] = Kept::Nothing;
            char* at = value_bytes(i, 16);
            put_word(at, kInt);
            put_word(at + 8, static_cast<std::uint64_t>(now->int_value()));
            return;
        }
        if (!now->is_inline() && now->is(runtime::Kind::List) && feed_int_list(i, now->items())) {
            feed_kept_[i] = Kept::Nothing;
            return;
        }
        feed_other(i, *now);
    }

    [[gnu::noinline]] void feed_other(std::size_t i, const Value& now) {
        const Kept kept = std::exchange(feed_kept_[i], Kept::Nothing);
        if (now.is(runtime::Kind::Map)) {
            // The same keys as the map fed before: the changed values are written over the
            // old ones.
            if (kept == Kept::Map && patch_map(i, feed_value_[i]->entries(), now.entries())) {
                feed_kept_[i] = Kept::Map;
                return;
            }
            feed_map(i, now.entries(), kept == Kept::Map && spliced_feed_);
            return;
        }
        if (now.is(runtime::Kind::Set)) {
            feed_set(i, now.elements(), kept == Kept::Set && spliced_feed_);
            return;
        }
        scratch_.clear();
        if (kept_nested_feeds_)
            feed_nested(i, now);
        else
            runtime::hash_feed(now, scratch_);
        std::memcpy(value_bytes(i, scratch_.size()), scratch_.data(), scratch_.size());
    }

    // A record, tuple, list or variant (or any other value) into `scratch_` as hash_feed feeds
    // it, from the variable's kept element feeds where it was fed before (the head's value a
    // successor has back), else with each element that is itself a container taken from them
    // (`kept_nested_feeds`): a step that changes a record's one field or a queue's end feeds
    // only what it built.
    void feed_nested(std::size_t i, const Value& v) {
        std::unique_ptr<ElementFeeds>& feeds = element_feeds_[i];
        if (!feeds) feeds = std::make_unique<ElementFeeds>();
        if (!feeds->useful() || !nested(v.kind())) {
            runtime::hash_feed(v, scratch_);
            return;
        }
        ElementFeeds& cache = *feeds;
        feed_kept(cache, v, [&] { feed_parts(cache, v); });
    }

    // The kinds whose parts feed_parts walks: the others hash_feed feeds as they are.
    static bool nested(runtime::Kind k) noexcept {
        return k == runtime::Kind::Record || k == runtime::Kind::Tuple || k == runtime::Kind::List ||
               k == runtime::Kind::Variant;
    }

    // Container v's kind and parts, each part that is a cell (but a text) from `cache`.
    // (A template: ElementFeeds is declared below.)
    template <typename Feeds> void feed_parts(Feeds& cache, const Value& v) {
        const runtime::Kind k = v.kind();
        scratch_.write_usize(runtime::kind_number(k));
        const auto part = [&](const Value& e) {
            if (e.is_inline() || e.is(runtime::Kind::Str))
                feed_value(e, scratch_);
            else
                feed_kept(cache, e, [&] { runtime::hash_feed(e, scratch_); });
        };
        switch (k) {
        case runtime::Kind::Record:
            v.fields().for_each([&](const runtime::RecordMap::Entry& f) {
                runtime::feed_text(f.name, scratch_);
                part(f.value);
            });
            return;
        case runtime::Kind::Variant: {
            const auto& p = v.variant_payload();
            runtime::feed_text(p.tag, scratch_);
            part(p.payload);
            return;
        }
        default: // a tuple or list
            for (const Value& e : v.items()) part(e);
            return;
        }
    }

    // A list whose elements are all inline integers: false (with the part to be written again)
    // for any other.
    bool feed_int_list(std::size_t i, const runtime::ValueVector& items) {
        // A list of one leaf (every short one) is looked at before its part is resized: a
        // list of records goes to the general feed without moving the parts after it twice.
        const std::span<const Value> leaf = items.leaf();
        if (!leaf.empty() || items.empty()) {
            for (const Value& v : leaf)
                if (!inline_int(v)) return false;
            char* at = value_bytes(i, 8 + 16 * leaf.size());
            put_word(at, runtime::kind_number(runtime::Kind::List));
            at += 8;
            for (const Value& v : leaf) {
                put_word(at, runtime::kind_number(runtime::Kind::Int));
                put_word(at + 8, static_cast<std::uint64_t>(v.int_value()));
                at += 16;
            }
            return true;
        }
        char* at = value_bytes(i, 8 + 16 * items.size());
        put_word(at, runtime::kind_number(runtime::Kind::List));
        return put_ints(at + 8, items.begin(), items.end());
    }

    // `restrict`: the bytes written are not the iterator's, which can then stay in registers.
    static bool put_ints(char* __restrict at, runtime::ValueVector::iterator it, runtime::ValueVector::iterator end) {
        static constexpr std::uint64_t kInt = runtime::kind_number(runtime::Kind::Int);
        for (; it != end; ++it) {
            if (!inline_int(*it)) return false;
            put_word(at, kInt);
            put_word(at + 8, static_cast<std::uint64_t>(it->int_value()));
            at += 16;
        }
        return true;
    }

    // A value as hash_feed feeds it, an inline integer without the dispatch.
    static void feed_value(const Value& v, FeedBytes& h) {
        if (inline_int(v)) {
            h.write_usize(runtime::kind_number(runtime::Kind::Int));
            h.write_i64(v.int_value());
        } else {
            runtime::hash_feed(v, h);
        }
    }

    // A map, as hash_feed feeds it, with where each value's bytes start and end in the part
    // (`feed_places_`: two per entry) and each entry's key and value words (`feed_elements_`),
    // so that a later map with the same keys is patched. With `reuse`, an entry of the map fed
    // before (both words the same, at the next position or one further) takes its bytes from
    // there, so a map that gained or lost a key feeds only what it gained.
    void feed_map(std::size_t i, const runtime::ValueMap& entries, bool reuse) {
        const std::vector<std::uint32_t>& was = feed_places_[i];
        const std::vector<std::uint64_t>& words = feed_elements_[i];
        const char* old = feed_.part(i);
        const std::size_t head = current_[i]->name.size() + 1;
        const std::size_t n = reuse ? words.size() / 2 : 0;
        // Entry k's bytes: its key's (from the end of entry k - 1) and its value's.
        const auto from = [&](std::size_t k) -> std::size_t { return k == 0 ? head + 8 : was[2 * k - 1]; };
        std::size_t next = 0;
        places_.clear();
        elements_.clear();
        scratch_.clear();
        scratch_.write_usize(runtime::kind_number(runtime::Kind::Map));
        entries.for_each([&](const runtime::ValueMap::Entry& e) {
            const std::uint64_t key = e.key.word();
            const std::uint64_t value = e.value.word();
            elements_.push_back(key);
            elements_.push_back(value);
            for (std::size_t k = next; k < n && k < next + 2; ++k) {
                if (words[2 * k] != key || words[2 * k + 1] != value) continue;
                const std::size_t start = head + scratch_.size();
                scratch_.write_bytes(old + from(k), was[2 * k + 1] - from(k));
                places_.push_back(static_cast<std::uint32_t>(start + (was[2 * k] - from(k))));
                places_.push_back(static_cast<std::uint32_t>(head + scratch_.size()));
                next = k + 1;
                return;
            }
            runtime::hash_feed(e.key, scratch_);
            places_.push_back(static_cast<std::uint32_t>(head + scratch_.size()));
            feed_value(e.value, scratch_);
            places_.push_back(static_cast<std::uint32_t>(head + scratch_.size()));
        });
        std::memcpy(value_bytes(i, scratch_.size()), scratch_.data(), scratch_.size());
        feed_places_[i].swap(places_);
        feed_elements_[i].swap(elements_);
        feed_kept_[i] = Kept::Map;
    }

    // A set, as hash_feed feeds it, with where each element's bytes start (`feed_places_`, and
    // where the last ends) and each element's word (`feed_elements_`). With `reuse`, an element
    // of the set fed before (the same word, at the next position or one further) takes its
    // bytes from there, so a set that gained or lost an element feeds only what it gained.
    void feed_set(std::size_t i, const runtime::ValueSet& elements, bool reuse) {
        const std::uint32_t* const was = feed_places_[i].data();
        const std::uint64_t* const words = feed_elements_[i].data();
        const char* const old = feed_.part(i);
        const std::size_t head = current_[i]->name.size() + 1;
        const std::size_t n = reuse ? feed_elements_[i].size() : 0;
        ElementFeeds* cache = nullptr;
        if (kept_element_feeds_) {
            std::unique_ptr<ElementFeeds>& feeds = element_feeds_[i];
            if (!feeds) feeds = std::make_unique<ElementFeeds>();
            if (feeds->useful()) cache = feeds.get();
        }
        // Sized once: the walk writes each element's place and word by its index.
        const std::size_t count = elements.size();
        if (places_.size() != count + 1) places_.resize(count + 1);
        if (elements_.size() != count) elements_.resize(count);
        scratch_.clear();
        scratch_.write_usize(runtime::kind_number(runtime::Kind::Set));
        // The walk's state, kept in locals between runs: within a run it stays in registers,
        // as the element copies are stores through char pointers, which could otherwise be any
        // member's bytes.
        std::uint32_t* place_at = places_.data();
        std::uint64_t* word_at = elements_.data();
        std::size_t next = 0;
        using Entry = runtime::ValueSet::Entry;
        const auto run = [&](const Entry* e, const Entry* last) __attribute__((always_inline)) {
            std::uint32_t* place = place_at;
            std::uint64_t* word = word_at;
            std::size_t k = next;
            const char* base = scratch_.data();
            char* out = scratch_.end();
            const char* limit = scratch_.limit();
            // Bytes [from, from + size) copied to the cursor.
            const auto copy = [&](const char* from, std::size_t size) __attribute__((always_inline)) {
                if (static_cast<std::size_t>(limit - out) < size) [[unlikely]] {
                    scratch_.commit(out);
                    scratch_.reserve_more(size);
                    base = scratch_.data();
                    out = scratch_.end();
                    limit = scratch_.limit();
                }
                FeedBytes::copy_short(out, from, size);
                out += size;
            };
            for (; e != last; ++e) {
                const Value& v = e->elem;
                const std::uint64_t w = v.word();
                *place++ = static_cast<std::uint32_t>(head + static_cast<std::size_t>(out - base));
                *word++ = w;
                // An element of the set fed before, at the next position or one further.
                if (k < n && words[k] == w) {
                    copy(old + was[k], was[k + 1] - was[k]);
                    k = k + 1;
                    continue;
                }
                if (k + 1 < n && words[k + 1] == w) {
                    copy(old + was[k + 1], was[k + 2] - was[k + 1]);
                    k = k + 2;
                    continue;
                }
                if (cache != nullptr && !v.is_inline()) {
                    ElementFeeds::Slot& slot = cache->of(w);
                    if (slot.elem.identical(v)) {
                        const bool counted = cache->looked_up < ElementFeeds::kTried;
                        cache->looked_up += counted ? 1 : 0;
                        cache->found += counted ? 1 : 0;
                        copy(slot.bytes, slot.size);
                        continue;
                    }
                }
                scratch_.commit(out);
                if (cache == nullptr || v.is_inline())
                    runtime::hash_feed(v, scratch_);
                else
                    feed_kept(*cache, v, [&] { runtime::hash_feed(v, scratch_); });
                base = scratch_.data();
                out = scratch_.end();
                limit = scratch_.limit();
            }
            scratch_.commit(out);
            place_at = place;
            word_at = word;
            next = k;
        };
        // A set without sub-tries (the usual small one) is walked here, its state in this
        // frame's registers; one with sub-tries run by run through the trie's walk.
        const Entry* first = nullptr;
        const Entry* last = nullptr;
        if (elements.single_run(first, last))
            run(first, last);
        else
            elements.for_each_run([&](const Entry* e, const Entry* end) __attribute__((noinline)) { run(e, end); });
        *place_at = static_cast<std::uint32_t>(head + scratch_.size());
        std::memcpy(value_bytes(i, scratch_.size()), scratch_.data(), scratch_.size());
        feed_places_[i].swap(places_);
        feed_elements_[i].swap(elements_);
        feed_kept_[i] = Kept::Set;
    }

    // Element e's fed bytes (those `feed` writes) into `scratch_`: copied where `cache` (an
    // ElementFeeds) holds them, else fed, and kept from the element's second feed on: most
    // elements fed once (a new message a step added) are not fed again.
    template <typename Feeds, typename F> void feed_kept(Feeds& cache, const Value& e, F&& feed) {
        typename Feeds::Slot& slot = cache.of(e.word());
        const bool counted = cache.looked_up < Feeds::kTried;
        cache.looked_up += counted ? 1 : 0;
        if (slot.elem.identical(e)) {
            cache.found += counted ? 1 : 0;
            scratch_.write_element(slot.bytes, slot.size);
            return;
        }
        const std::size_t start = scratch_.size();
        feed();
        const std::size_t fed = scratch_.size() - start;
        if (fed > Feeds::kMostBytes || std::exchange(slot.candidate, e.word()) != e.word()) return;
        slot.elem = e;
        slot.size = static_cast<std::uint8_t>(fed);
        std::memcpy(slot.bytes, scratch_.data() + start, fed);
    }

    // A flat row's element into `scratch_` as flat_feed_element feeds it; a record, tuple or
    // other element without a writer of its own from the variable's kept element feeds where
    // it was fed before (`kept_row_feeds`): the participant's record a step changed and the
    // next successor has back.
    [[gnu::always_inline]] void feed_row_element(std::size_t i, const Value& w) {
        if (kept_row_feeds_ && !w.is_inline() && !w.is(runtime::Kind::Str) && !w.is(runtime::Kind::List)) {
            // Once the lookups are no longer counted, an element found is copied here, as
            // feed_kept would copy it, without the call.
            const ElementFeeds* feeds = element_feeds_[i].get();
            if (feeds != nullptr && feeds->looked_up >= ElementFeeds::kTried && feeds->useful()) {
                const ElementFeeds::Slot& slot = feeds->of(w.word());
                if (slot.elem.identical(w)) {
                    scratch_.write_element(slot.bytes, slot.size);
                    return;
                }
            }
            feed_row_other(i, w);
            return;
        }
        evaluator::flat_feed_element(w, scratch_);
    }

    [[gnu::noinline]] void feed_row_other(std::size_t i, const Value& w) {
        std::unique_ptr<ElementFeeds>& feeds = element_feeds_[i];
        if (!feeds) feeds = std::make_unique<ElementFeeds>();
        if (feeds->useful()) {
            feed_kept(*feeds, w, [&] { runtime::hash_feed(w, scratch_); });
            return;
        }
        runtime::hash_feed(w, scratch_);
    }

    // Writes the changed values of `now` over those of `fed`, the map its part was fed from:
    // an integer in place, another value (with `spliced_feed`) fed and put where the old one's
    // bytes were, the bytes after it moving along. False (the part then fed again) unless both
    // have the same keys in the same order.
    bool patch_map(std::size_t i, const runtime::ValueMap& fed, const runtime::ValueMap& now) {
        std::vector<std::uint32_t>& places = feed_places_[i];
        std::vector<std::uint64_t>& words = feed_elements_[i];
        // Both maps' tries side by side: the entries of sub-tries they share are the same.
        return fed.zip(
            now, [&](std::size_t position, const runtime::ValueMap::Entry& a, const runtime::ValueMap::Entry& b) {
                // (A step that puts a key may store it in another word of the same value.)
                if (!a.key.identical(b.key) && !(a.key == b.key)) return false;
                const std::size_t j = 2 * position;
                // The words of `now` go with the bytes written for them (`feed_map` reuses by
                // word).
                words[j] = b.key.word();
                if (a.value.identical(b.value)) return true;
                if (inline_int(a.value) && inline_int(b.value)) {
                    put_word(feed_.part(i) + places[j] + 8, static_cast<std::uint64_t>(b.value.int_value()));
                } else {
                    if (!spliced_feed_) return false;
                    scratch_.clear();
                    feed_value(b.value, scratch_);
                    const std::uint32_t old = places[j + 1] - places[j];
                    feed_.splice(i, places[j], old, scratch_.data(), scratch_.size());
                    const auto moved = static_cast<std::uint32_t>(scratch_.size()) - old; // modulo 2^32 either way
                    for (std::size_t k = j + 1; k < places.size(); ++k) places[k] += moved;
                }
                words[j + 1] = b.value.word();
                return true;
            });
    }

    // The part of a variable that is flat now or was when it was fed last (and whose patch
    // failed).
    [[gnu::noinline]] void refeed_flat(std::size_t i, const evaluator::VariableRegister& reg) {
        if (reg.flat_live) {
            feed_row(i, reg);
        } else {
            feed_general(i, reg.value);
            feed_value_[i] = reg.value;
        }
        feed_flat_[i] = reg.flat_live;
        feed_valid_[i] = true;
    }

    static bool inline_int(const Value& v) noexcept { return (v.word() & 7) == 1; }

    // A flat variable's part of the fed bytes: those its general value feeds, with where each
    // slot's element starts (`feed_slots_`).
    [[gnu::noinline]] void feed_row(std::size_t i, const evaluator::VariableRegister& reg) {
        const evaluator::FlatShape& shape = *reg.flat->shape;
        static constexpr std::uint64_t kInt = runtime::kind_number(runtime::Kind::Int);
        // name, 0xff, the kind; per element its key (a map's), then the element.
        const std::size_t head = current_[i]->name.size() + 1;
        scratch_.clear();
        scratch_.write_usize(runtime::kind_number(shape.is_map ? runtime::Kind::Map : runtime::Kind::List));
        for (std::size_t k = 0; k < shape.size; ++k) {
            if (shape.is_map) {
                scratch_.write_usize(kInt);
                scratch_.write_i64(shape.keys[k].int_value());
            }
            feed_slots_[i][k] = static_cast<std::uint32_t>(head + scratch_.size());
            feed_row_element(i, reg.words[k]);
            feed_words_[i][k] = reg.words[k];
        }
        std::memcpy(value_bytes(i, scratch_.size()), scratch_.data(), scratch_.size());
        feed_kept_[i] = Kept::Nothing;
        feed_value_[i].reset();
    }

    // A row fed before: each changed slot's element is written over the old one's bytes, in
    // place for an integer that replaces an integer, and (with `spliced_feed`) moving the
    // bytes after it along for any other. False (the part then fed again) where it is not.
    [[gnu::always_inline]] bool patch_row(std::size_t i, const evaluator::VariableRegister& reg) {
        evaluator::FlatWords& fed = feed_words_[i];
        const std::size_t n = reg.flat->shape->size;
        for (std::size_t k = 0; k < n; ++k) {
            const Value& w = reg.words[k];
            if (w.identical(fed[k])) continue;
            // (The element's bytes after its kind word.)
            if (inline_int(w) && inline_int(fed[k])) {
                put_word(feed_.part(i) + feed_slots_[i][k] + 8, static_cast<std::uint64_t>(w.int_value()));
                put_inline(fed[k], w);
                continue;
            }
            if (((w.word() & 7) | (fed[k].word() & 7) << 3) == kBoolTags && row_in_place_) {
                feed_.part(i)[feed_slots_[i][k] + 8] = static_cast<char>(w.bool_value() ? 1 : 0);
                put_inline(fed[k], w);
                continue;
            }
            if (!patch_slot(i, k, reg)) return false; // (nothing waits: only a splice lets it fail)
            assign_here(fed[k], w);
        }
        // (Most rows wait for no splice: one test for them.)
        if (spliced_count_ != 0) {
            if (spliced_count_ == 1) {
                spliced_count_ = 0;
                splice_slot(i, spliced_[0], *reg.flat->shape, reg.words[spliced_[0]]);
            } else if (spliced_count_ == 2 && two_slot_splices_) {
                splice_two(i, reg);
            } else {
                splice_slots(i, reg);
            }
        }
        return true;
    }

    // An inline word over an inline word: neither holds a reference, so the word is copied
    // without the counting an assignment does.
    [[gnu::always_inline]] static void put_inline(Value& to, const Value& from) noexcept {
        std::memcpy(static_cast<void*>(&to), &from, sizeof(Value));
    }

    // `to = from` with the counting inlined here (the assignment is called out of line).
    [[gnu::always_inline]] static void assign_here(Value& to, const Value& from) noexcept {
        Value copy(from);
        to.swap(copy);
    }

    // The tags of two Booleans (every Boolean is an inline word).
    static constexpr std::uint64_t kBoolTags = 2 | 2 << 3;

    // Slot k's element other than an integer over an integer: in place where its bytes keep
    // their length (`row_feed_in_place`), else spliced in (`spliced_feed`); false where neither.
    [[gnu::noinline]] bool patch_slot(std::size_t i, std::size_t k, const evaluator::VariableRegister& reg) {
        const Value& w = reg.words[k];
        // A record, tuple or other cell but a text is never written in place: with both splice
        // switches on it goes to the row's splice at once, its kind read once.
        if (!w.is_inline() && !w.is(runtime::Kind::Str)) {
            if (queued_splices_) {
                spliced_[spliced_count_++] = static_cast<std::uint8_t>(k);
                return true;
            }
        } else if (row_in_place_ && write_in_place(feed_.part(i) + feed_slots_[i][k] + 8, w, feed_words_[i][k])) {
            return true;
        }
        if (!spliced_feed_) return false;
        if (joined_splices_) {
            // Spliced with the row's other such slots once the row is walked.
            spliced_[spliced_count_++] = static_cast<std::uint8_t>(k);
            return true;
        }
        splice_slot(i, k, *reg.flat->shape, w);
        return true;
    }

    // The slots `spliced_` of flat variable i's part take their new elements in one splice
    // (`joined_splices`): from the first one's bytes to the last one's end, the new elements
    // fed and the bytes between copied as they are, so the bytes after it move once.
    [[gnu::noinline]] void splice_slots(std::size_t i, const evaluator::VariableRegister& reg) {
        const std::size_t count = std::exchange(spliced_count_, 0);
        const evaluator::FlatShape& shape = *reg.flat->shape;
        const std::size_t n = shape.size;
        const std::size_t key = shape.is_map ? 16 : 0;
        std::array<std::uint32_t, evaluator::kFlatSlots>& slots = feed_slots_[i];
        const auto end_of = [&](std::size_t k) -> std::size_t {
            return k + 1 < n ? slots[k + 1] - key : feed_.length(i);
        };
        const char* part = feed_.part(i);
        const std::size_t from = slots[spliced_[0]];
        scratch_.clear();
        std::size_t at = from; // in the old part
        std::array<std::uint32_t, evaluator::kFlatSlots> grew;
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t k = spliced_[t];
            // The bytes since the slot before (none before the first): a few keys and
            // elements, most often copied in word stores.
            if (t > 0) scratch_.write_element(part + at, slots[k] - at);
            const std::size_t before = scratch_.size();
            feed_row_element(i, reg.words[k]);
            at = end_of(k);
            // Modulo 2^32 either way.
            grew[t] = static_cast<std::uint32_t>(scratch_.size() - before) - static_cast<std::uint32_t>(at - slots[k]);
        }
        // Each slot after a spliced one moves by what the spliced slots before it grew.
        std::uint32_t moved = 0;
        for (std::size_t k = spliced_[0] + 1, t = 0; k < n; ++k) {
            while (t < count && spliced_[t] < k) moved += grew[t++];
            slots[k] += moved;
        }
        feed_.splice(i, from, at - from, scratch_.data(), scratch_.size());
    }

    // The two slots a < b of `spliced_` (`two_slot_splices`), the usual pair: the slot the
    // successor fed before changed, back to the head's element, and the slot this successor
    // changes. Both elements are fed into `scratch_` and written at their places; the bytes
    // between the slots move by what a's bytes grew, those after b by what both grew, each
    // once and in place, never copied aside.
    [[gnu::noinline]] void splice_two(std::size_t i, const evaluator::VariableRegister& reg) {
        spliced_count_ = 0;
        const std::size_t a = spliced_[0];
        const std::size_t b = spliced_[1];
        const evaluator::FlatShape& shape = *reg.flat->shape;
        const std::size_t n = shape.size;
        const std::size_t key = shape.is_map ? 16 : 0;
        std::array<std::uint32_t, evaluator::kFlatSlots>& slots = feed_slots_[i];
        scratch_.clear();
        feed_row_element(i, reg.words[a]);
        const std::size_t fed_a = scratch_.size();
        feed_row_element(i, reg.words[b]);
        const std::size_t fed_b = scratch_.size() - fed_a;
        const std::size_t at_a = slots[a];
        const std::size_t end_a = slots[a + 1] - key;
        const std::size_t at_b = slots[b];
        const std::size_t end_b = b + 1 < n ? slots[b + 1] - key : feed_.length(i);
        const std::ptrdiff_t grew_a = static_cast<std::ptrdiff_t>(fed_a) - static_cast<std::ptrdiff_t>(end_a - at_a);
        const std::ptrdiff_t grew =
            grew_a + static_cast<std::ptrdiff_t>(fed_b) - static_cast<std::ptrdiff_t>(end_b - at_b);
        // The bytes that move right go first where they could land on those between the
        // slots, after them where the bytes between move left over a's old ones.
        if (grew_a > 0 && grew != 0) feed_.shift_from(i, end_b, static_cast<std::size_t>(grew));
        char* part = feed_.part(i);
        if (grew_a != 0) move_short(part + end_a + grew_a, part + end_a, at_b - end_a);
        if (grew_a <= 0 && grew != 0) {
            feed_.shift_from(i, end_b, static_cast<std::size_t>(grew));
            part = feed_.part(i);
        }
        FeedBytes::copy_short(part + at_a, scratch_.data(), fed_a);
        FeedBytes::copy_short(part + at_b + grew_a, scratch_.data() + fed_a, fed_b);
        for (std::size_t k = a + 1; k <= b; ++k) slots[k] += static_cast<std::uint32_t>(grew_a);
        for (std::size_t k = b + 1; k < n; ++k) slots[k] += static_cast<std::uint32_t>(grew);
    }

    // `n` bytes from `from` to `to`, which may overlap: up to 64 through a copy on the stack in
    // word stores, more by memmove.
    static void move_short(char* to, const char* from, std::size_t n) {
        if (n > 64) {
            std::memmove(to, from, n);
            return;
        }
        char copy[64];
        FeedBytes::copy_short(copy, from, n);
        FeedBytes::copy_short(to, copy, n);
    }

    // A Boolean in place of a Boolean, a text in place of a text of the same length: the
    // element's bytes after its kind word (`at`) take the new value's, their length kept.
    static bool write_in_place(char* at, const Value& w, const Value& old) noexcept {
        static constexpr std::uint64_t kTagMask = 7;
        static constexpr std::uint64_t kBoolTag = 2; // every Boolean is an inline word
        if ((w.word() & kTagMask) == kBoolTag && (old.word() & kTagMask) == kBoolTag) {
            *at = static_cast<char>(w.bool_value() ? 1 : 0);
            return true;
        }
        if (w.is_inline() || old.is_inline() || !w.is(runtime::Kind::Str) || !old.is(runtime::Kind::Str)) return false;
        const std::string_view now = w.text().view();
        if (now.size() != old.text().size()) return false;
        std::memcpy(at, now.data(), now.size());
        return true;
    }

    // Slot k of flat variable i's part takes element `w` in place of the one fed before; the
    // old element's bytes run to the next slot's key (or the part's end).
    [[gnu::noinline]] void splice_slot(std::size_t i, std::size_t k, const evaluator::FlatShape& shape,
                                       const Value& w) {
        scratch_.clear();
        feed_row_element(i, w);
        const std::size_t n = shape.size;
        const std::size_t key = shape.is_map ? 16 : 0;
        const std::size_t end = k + 1 < n ? feed_slots_[i][k + 1] - key : feed_.length(i);
        const std::size_t old = end - feed_slots_[i][k];
        feed_.splice(i, feed_slots_[i][k], old, scratch_.data(), scratch_.size());
        const auto moved = static_cast<std::uint32_t>(scratch_.size() - old); // modulo 2^32 either way
        for (std::size_t j = k + 1; j < n; ++j) feed_slots_[i][j] += moved;
    }

    std::vector<evaluator::VariableRegister*> current_; // the parts' names
    bool spliced_feed_ = true;                          // a changed element of another length is spliced into its part
    bool joined_splices_ = true;                        // a row's spliced slots in one splice (`joined_splices`)
    bool queued_splices_ = true;                        // both: a row's changed records go to the splice at once
    bool two_slot_splices_ = true;                      // a splice of two slots in place (`two_slot_splices`)
    // The slots of the row `patch_row` walks that wait for `splice_slots`.
    std::array<std::uint8_t, evaluator::kFlatSlots> spliced_{};
    std::size_t spliced_count_ = 0;
    bool row_in_place_ = true; // a row's changed Boolean or text of the same length in place
    // The fingerprint's fed bytes, per variable and joined.
    std::vector<char> feed_valid_; // bytes, not bits: read for every variable of every state
    std::vector<std::optional<Value>> feed_value_;
    std::vector<char> feed_flat_; // the part was fed from the row in `feed_words_`
    // ... slot k's element at byte `feed_slots_[i][k]` of the part.
    std::vector<std::array<std::uint32_t, evaluator::kFlatSlots>> feed_slots_;
    // The part was fed from the map or set in `feed_value_`: where each entry's value or each
    // element is in the part (`feed_map`, `feed_set`) and their words, which `feed_value_`
    // keeps alive. `places_` and `elements_` are the next ones while they are built.
    enum class Kept : char { Nothing, Map, Set };
    std::vector<Kept> feed_kept_;
    std::vector<std::vector<std::uint32_t>> feed_places_;
    std::vector<std::vector<std::uint64_t>> feed_elements_;
    // The fed bytes of elements of a set variable fed lately, by their words (each slot holds
    // its element alive, so that its word names it alone): an element a step took out and
    // the next successor has again (the message the previous successor received) is copied,
    // not fed anew. `kept_element_feeds`; a flat row's records and other containers the same
    // way, `kept_row_feeds`.
    struct ElementFeeds {
        static constexpr int kBits = 8;
        static constexpr std::size_t kMostBytes = 118; // a larger element is fed each time
        struct Slot {
            Value elem; // an inline word (the integer 0) until filled: never looked up
            // The word of the last element that missed here, which is kept when it misses
            // again right after (the word alone: its cell may be gone, and a new one in its
            // place is kept a feed early).
            std::uint64_t candidate = 0;
            std::uint8_t size = 0;
            char bytes[kMostBytes];
        };
        std::array<Slot, std::size_t{1} << kBits> slots;
        Slot& of(std::uint64_t word) noexcept { return slots[(word * 0x9e3779b97f4a7c15u) >> (64 - kBits)]; }
        const Slot& of(std::uint64_t word) const noexcept {
            return slots[(word * 0x9e3779b97f4a7c15u) >> (64 - kBits)];
        }
        // Elements that come back are found from the first states on; where fewer than a
        // quarter of the first `kTried` lookups found theirs (a set that grows by new
        // elements), the variable's elements are fed without looking.
        std::uint32_t looked_up = 0; // up to kTried
        std::uint32_t found = 0;
        bool useful() const noexcept { return looked_up < kTried || found >= kTried / 4; }
        static constexpr std::uint32_t kTried = 4096;
    };
    std::vector<std::unique_ptr<ElementFeeds>> element_feeds_;
    bool kept_element_feeds_ = true;
    bool kept_row_feeds_ = true;    // a flat row's containers too (`kept_row_feeds`)
    bool kept_nested_feeds_ = true; // a variable's record, list and parts too (`kept_nested_feeds`)
    std::vector<std::uint32_t> places_;
    std::vector<std::uint64_t> elements_;
    std::vector<evaluator::FlatWords> feed_words_;
    JoinedFeed feed_;
    FeedBytes scratch_; // a part fed through hash_feed before it goes into `feed_`
};

} // namespace
} // namespace tavix::engine::checker::search
