#include "engine/checker/search/worker.hpp"

#include "engine/checker/search/fingerprint.hpp"
#include "engine/checker/search/undo_codes.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/runtime/chunked_stack.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"

#include "common/check.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>
#include <utility>

namespace tavix::engine::checker::search {

using evaluator::Env;
using runtime::Value;

Statistics Metrics::statistics() const {
    return Statistics{states.get(), visited.get(), errors.get(), invariants.values(), observations.values()};
}

void sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other) {
    if (into.size() < other.size()) into.resize(other.size(), 0);
    for (std::size_t i = 0; i < other.size(); ++i) into[i] += other[i];
}

namespace {

// A refused thief waits this long before asking again.
constexpr auto kRefusedPause = std::chrono::milliseconds(10);

bool same_value(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

bool same_word(const std::optional<Value>& a, const std::optional<Value>& b) {
    return a.has_value() == b.has_value() && (!a || a->identical(*b));
}

// Two words that are not the same word: equal values only if one of them is a cell (two
// inline words that differ are two values).
[[gnu::always_inline]] inline bool equal_other_words(const Value& a, const Value& b) {
    return !(a.is_inline() && b.is_inline()) && a == b;
}

// same_value, deciding the usual cases of a step without the general equality: the same word,
// two inline words (a different word is another value), two lists of different lengths.
[[gnu::always_inline]] inline bool same_value_quick(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a || a->identical(*b)) return true;
    if (a->is_inline() && b->is_inline()) return false;
    if (a->is(runtime::Kind::List) && b->is(runtime::Kind::List) && a->items().size() != b->items().size())
        return false;
    // A step that adds or takes an element makes a set of another size.
    if (a->is(runtime::Kind::Set) && b->is(runtime::Kind::Set) && a->elements().size() != b->elements().size())
        return false;
    return *a == *b;
}

// What an undo entry puts back into its variable (bits 27-30 of the entry), and how many
// words of the undo log it holds: the whole old value, or one key of a map or set whose
// other entries the step left alone, or the end of a list the step appended to or took the
// first element from, so that a level costs the same however large the collection is and
// holds no old version of it. The `At` forms name the key by its position in the collection
// as the step left it (its set order), in the entry itself, so they hold a word less; the
// `Code` forms hold the old value's code (undo_codes.hpp) in the entry and no word at all.
enum class Undo : std::uint32_t {
    Unset,           // the variable had no value (one word, unused)
    Whole,           // the old value
    MapChanged,      // the key's old value: key, value
    MapRemoved,      // a key the step removed: key, value
    KeyAdded,        // a key or element the step added: key
    ElemRemoved,     // an element the step removed: element
    MapChangedAt,    // the old value of the key at the position: value
    KeyAddedAt,      // the key or element at the position was added: no word
    Appended,        // the list's last element was appended: no word
    FrontRemoved,    // the list's first element was removed: element
    WholeCode,       // Whole, the old value by its code: no word
    ChangedAtCode,   // MapChangedAt, the old value by its code: no word
    ElemRemovedCode, // ElemRemoved, the element by its code: no word
    KeyAddedCode,    // KeyAdded, the key by its code: no word
};

// The form an entry with a code stands for, its code read as its word.
constexpr Undo uncoded(Undo u) noexcept {
    switch (u) {
    case Undo::WholeCode:
        return Undo::Whole;
    case Undo::ChangedAtCode:
        return Undo::MapChangedAt;
    case Undo::ElemRemovedCode:
        return Undo::ElemRemoved;
    case Undo::KeyAddedCode:
        return Undo::KeyAdded;
    default:
        return u;
    }
}

constexpr std::size_t undo_words(Undo u) noexcept {
    switch (u) {
    case Undo::MapChanged:
    case Undo::MapRemoved:
        return 2;
    case Undo::KeyAddedAt:
    case Undo::Appended:
    case Undo::WholeCode:
    case Undo::ChangedAtCode:
    case Undo::ElemRemovedCode:
    case Undo::KeyAddedCode:
        return 0;
    default:
        return 1;
    }
}

// Applies one undo entry to a variable's value (an entry with a code: its code read as the
// first word).
void apply_undo(std::optional<Value>& slot, Undo coded, std::size_t position, const Value* words) {
    const Undo u = uncoded(coded);
    switch (u) {
    case Undo::WholeCode:
    case Undo::ChangedAtCode:
    case Undo::ElemRemovedCode:
    case Undo::KeyAddedCode:
        return; // not after `uncoded`
    case Undo::Unset:
        slot.reset();
        return;
    case Undo::Whole:
        slot = words[0];
        return;
    case Undo::MapChanged:
    case Undo::MapRemoved:
    case Undo::MapChangedAt: {
        if (slot->is(runtime::Kind::List)) {
            // A flat list's slot, undone in its general form.
            runtime::ValueVector items = slot->items();
            items.set(position, words[0]);
            slot = Value::list(std::move(items));
            return;
        }
        runtime::ValueMap m = slot->entries();
        if (u == Undo::MapChangedAt) {
            Value key = m.at(position).key;
            m.insert(std::move(key), words[0]);
        } else {
            m.insert(words[0], words[1]);
        }
        slot = Value::map(std::move(m));
        return;
    }
    case Undo::KeyAdded:
    case Undo::KeyAddedAt:
        if (slot->is(runtime::Kind::Map)) {
            runtime::ValueMap m = slot->entries();
            const Value key = u == Undo::KeyAdded ? words[0] : m.at(position).key;
            m.erase(key);
            slot = Value::map(std::move(m));
        } else {
            runtime::ValueSet e = slot->elements();
            const Value elem = u == Undo::KeyAdded ? words[0] : e.at(position);
            e.erase(elem);
            slot = Value::set(std::move(e));
        }
        return;
    case Undo::ElemRemoved: {
        runtime::ValueSet e = slot->elements();
        e.insert(words[0]);
        slot = Value::set(std::move(e));
        return;
    }
    case Undo::Appended: {
        const runtime::ValueVector& items = slot->items();
        slot = Value::list(items.slice(0, items.size() - 1));
        return;
    }
    case Undo::FrontRemoved: {
        runtime::ValueVector items = slot->items();
        items.push_front(words[0]);
        slot = Value::list(std::move(items));
        return;
    }
    }
}

// A step that changes more keys than this keeps the whole old value: a few keys are what a
// step of a process usually changes, and the whole value costs no more than that many.
constexpr std::size_t kMaxKeyUndos = 8;

constexpr std::size_t kNoPosition = ~std::size_t{0};

struct KeyUndo {
    Undo kind;
    Value key;
    Value old;
    std::size_t position; // of the key in the new collection (added or changed keys)
};

// The keys of `was` that `now` changed, as undo entries, into `out`; false when they are too
// many to be worth it or the tries cannot be walked side by side (keys with equal hashes).
// Both tries visit their entries in the order of their hashes' traversal keys, and each entry
// holds its hash.
template <typename It, typename Added, typename Removed, typename Changed>
bool walk_changes(It ia, It ea, It ib, It eb, Added added, Removed removed, Changed changed,
                  std::vector<KeyUndo>& out) {
    std::uint64_t ha = ia != ea ? ia->hash : 0;
    std::uint64_t hb = ib != eb ? ib->hash : 0;
    std::size_t position = 0; // of `ib`
    while (ia != ea || ib != eb) {
        // Equal hashes (the entries both share, most of them) step both; different ones are
        // ordered without their traversal keys.
        bool step_a = ib == eb;
        bool step_b = ia == ea;
        if (!step_a && !step_b) {
            step_a = ha == hb || runtime::hamt::traversal_before(ha, hb);
            step_b = ha == hb || !step_a;
        }
        if (step_a && step_b) {
            if (ha != hb || !changed(*ia, *ib, position)) return false;
        } else if (step_a) {
            removed(*ia);
        } else {
            added(*ib, position);
        }
        if (out.size() > kMaxKeyUndos) return false;
        if (step_a && ++ia != ea) ha = ia->hash;
        if (step_b) {
            ++position;
            if (++ib != eb) hb = ib->hash;
        }
    }
    return true;
}

// How a step changed a list: one element appended, the first one taken, or both (a queue's
// send, receive, or both in one step). Anything else (two elements added, one changed in
// place) keeps the whole old value.
struct ListChange {
    bool removed = false;
    bool appended = false;
};

std::optional<ListChange> list_change(const runtime::ValueVector& was, const runtime::ValueVector& now) {
    const std::size_t a = was.size();
    const std::size_t b = now.size();
    ListChange c;
    if (b == a + 1)
        c.appended = true;
    else if (b + 1 == a)
        c.removed = true;
    else if (b == a && a > 0)
        c.removed = c.appended = true;
    else
        return std::nullopt;
    const std::size_t first = c.removed ? 1 : 0;
    if (!was.same_words(first, now, a - first)) return std::nullopt;
    return c;
}

// `equal`, while true, becomes whether `now` is the value `was` is (what the entries show: no
// key added or removed, and every changed value equal to the old one).
bool key_changes(const Value& was, const Value& now, std::vector<KeyUndo>& out, bool& equal) {
    out.clear();
    if (was.kind() != now.kind()) return false;
    if (was.is(runtime::Kind::Map)) {
        const runtime::ValueMap& a = was.entries();
        const runtime::ValueMap& b = now.entries();
        if (a.size() + kMaxKeyUndos < b.size() || b.size() + kMaxKeyUndos < a.size()) return false;
        using E = runtime::detail::MapTraits::Entry;
        const auto added = [&](const E& e, std::size_t at) {
            out.push_back(KeyUndo{Undo::KeyAdded, e.key, Value(), at});
            equal = false;
        };
        const auto removed = [&](const E& e) {
            out.push_back(KeyUndo{Undo::MapRemoved, e.key, e.value, 0});
            equal = false;
        };
        const auto changed = [&](const E& x, const E& y, std::size_t at) {
            // A step that stored an equal key in another word (another form, say an interval
            // for a set) replaced the entry: undoing puts the old key back, so by key.
            if (!x.key.identical(y.key)) {
                if (!(x.key == y.key)) return false;
                out.push_back(KeyUndo{Undo::MapChanged, x.key, x.value, kNoPosition});
            } else if (!x.value.identical(y.value)) {
                out.push_back(KeyUndo{Undo::MapChanged, x.key, x.value, at});
            } else {
                return true;
            }
            equal = equal && x.value == y.value;
            return true;
        };
        return walk_changes(a.begin(), a.end(), b.begin(), b.end(), added, removed, changed, out);
    }
    if (was.is(runtime::Kind::Set)) {
        const runtime::ValueSet& a = was.elements();
        const runtime::ValueSet& b = now.elements();
        if (a.size() + kMaxKeyUndos < b.size() || b.size() + kMaxKeyUndos < a.size()) return false;
        using E = runtime::ValueSet::Entry;
        const auto added = [&](const E& e, std::size_t at) {
            out.push_back(KeyUndo{Undo::KeyAdded, e.elem, Value(), at});
            equal = false;
        };
        const auto removed = [&](const E& e) {
            out.push_back(KeyUndo{Undo::ElemRemoved, e.elem, Value(), 0});
            equal = false;
        };
        // An equal element stored again in another word (a message sent again, a tuple built
        // anew) is the same element: nothing to undo, and stepping back leaves the equal word,
        // as undoing a changed key gives an equal version, not the same word.
        const auto same = [](const E& x, const E& y, std::size_t) {
            return x.elem.identical(y.elem) || (x.elem.kind() == y.elem.kind() && x.elem == y.elem);
        };
        return walk_changes(a.entries_begin(), a.entries_end(), b.entries_begin(), b.entries_end(), added, removed,
                            same, out);
    }
    return false;
}

// Positions name keys only where undoing one entry cannot move another's key: every key of
// the level's change is kept (only values changed), or there is one change, an added key.
bool by_position(std::vector<KeyUndo>& undos, std::size_t var, std::size_t var_limit, std::size_t position_limit) {
    if (var >= var_limit || undos.empty()) return false;
    const bool one_added = undos.size() == 1 && undos[0].kind == Undo::KeyAdded;
    for (const KeyUndo& k : undos)
        if (k.position >= position_limit || (!one_added && k.kind != Undo::MapChanged)) return false;
    for (KeyUndo& k : undos) k.kind = k.kind == Undo::KeyAdded ? Undo::KeyAddedAt : Undo::MapChangedAt;
    return true;
}

// Grows a byte buffer to at least `need` bytes (doubling, from `least`), keeping its first
// `size` bytes.
void grow_bytes(std::unique_ptr<char[]>& bytes, std::size_t& cap, std::size_t size, std::size_t need,
                std::size_t least) {
    const std::size_t bigger_cap = std::max<std::size_t>({least, cap * 2, need});
    std::unique_ptr<char[]> bigger(new char[bigger_cap]);
    if (size > 0) std::memcpy(bigger.get(), bytes.get(), size);
    bytes = std::move(bigger);
    cap = bigger_cap;
}

// Collects what the fingerprint hasher would be fed, so that a variable's part can be kept.
class FeedBytes {
public:
    void clear() noexcept { size_ = 0; }
    void truncate(std::size_t n) noexcept { size_ = n; }
    std::size_t size() const noexcept { return size_; }
    const char* data() const noexcept { return bytes_.get(); }

    // Fixed sizes are copied as one store, not through a library call, inlined where called.
    [[gnu::always_inline]] void write_usize(std::uint64_t v) { put<8>(&v); }
    [[gnu::always_inline]] void write_i64(std::int64_t v) { put<8>(&v); }
    [[gnu::always_inline]] void write_u8(std::uint8_t v) { put<1>(&v); }
    void write_bytes(const char* p, std::size_t n) { append(p, n); }
    // The same for an element's fed bytes, most often 8 to 64 of them.
    [[gnu::always_inline]] void write_element(const char* p, std::size_t n) {
        if (cap_ - size_ < n) [[unlikely]]
            grow(n);
        copy_short(bytes_.get() + size_, p, n);
        size_ += n;
    }
    // A writer's own cursor, for a loop that keeps it in a register (stores through a char
    // pointer may alias the buffer's members, which are then read again after each): the
    // bytes go at `end()`, up to `limit()`, and `commit` takes the cursor back.
    char* end() noexcept { return bytes_.get() + size_; }
    const char* limit() const noexcept { return bytes_.get() + cap_; }
    void commit(const char* at) noexcept { size_ = static_cast<std::size_t>(at - bytes_.get()); }
    // Room for n more bytes after the first `size()`.
    [[gnu::noinline]] void reserve_more(std::size_t n) { grow(n); }
    // A text's bytes and 0xff; a short text in two word stores.
    [[gnu::always_inline]] void write_text(const ir::Name& text) {
        if (text.is_inline()) {
            if (cap_ - size_ < 16) [[unlikely]]
                grow(16);
            const std::size_t n = text.size();
            text.copy_inline(bytes_.get() + size_);
            bytes_[size_ + n] = static_cast<char>(0xff);
            size_ += n + 1;
            return;
        }
        append(text.data(), text.size());
        put<1>("\xff");
    }

private:
    // Inlined into every writer (the flat rows' feed adds writers that would stop that).
    template <std::size_t N> [[gnu::always_inline]] void put(const void* p) {
        if (cap_ - size_ < N) [[unlikely]]
            grow(N);
        std::memcpy(bytes_.get() + size_, p, N);
        size_ += N;
    }
    void append(const void* p, std::size_t n) {
        if (cap_ - size_ < n) [[unlikely]]
            grow(n);
        std::memcpy(bytes_.get() + size_, p, n);
        size_ += n;
    }

public:
    // A run of 8 to 64 bytes in overlapping word stores from both ends, not through a library
    // call; a longer or shorter one by memcpy.
    [[gnu::always_inline]] static void copy_short(char* __restrict to, const char* __restrict from, std::size_t n) {
        if (n - 8 > 56) {
            std::memcpy(to, from, n);
        } else if (n < 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n <= 32) {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        } else {
            std::memcpy(to, from, 32);
            std::memcpy(to + n - 32, from + n - 32, 32);
        }
    }

private:
    void grow(std::size_t n) { grow_bytes(bytes_, cap_, size_, size_ + n, 64); }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// Every variable's fed bytes, joined in storage order, as the fingerprint hashes them:
// variable i's part (its name, 0xff, its value's feed; nothing while it has no value) is
// bytes [at, at + length) of one buffer. A part whose length changes moves the parts after it
// along, so no part is copied when another changes.
class JoinedFeed {
public:
    void reset(std::size_t vars) {
        at_.assign(vars, 0);
        length_.assign(vars, 0);
        size_ = 0;
    }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t length(std::size_t i) const noexcept { return length_[i]; }
    char* part(std::size_t i) noexcept { return bytes_.get() + at_[i]; }

    // Makes variable i's part `n` bytes long (the part's first min(n, old length) bytes stay
    // as they were) and gives where it starts.
    [[gnu::always_inline]] char* resize(std::size_t i, std::size_t n) {
        const std::size_t old = length_[i];
        if (n != old) move_after(i, old, n);
        return bytes_.get() + at_[i];
    }

    // Replaces bytes [at, at + old) of variable i's part with the `n` bytes at `p`; the part's
    // later bytes move along.
    void splice(std::size_t i, std::size_t at, std::size_t old, const char* p, std::size_t n) {
        if (n != old) move_from(i, at_[i] + at + old, old, n);
        std::memcpy(bytes_.get() + at_[i] + at, p, n);
    }

    // The bytes from byte `at` of variable i's part on, the part's own and the later parts',
    // move by `by` (modulo 2^64: either way), which the part grows by.
    void shift_from(std::size_t i, std::size_t at, std::size_t by) { move_from(i, at_[i] + at, 0, by); }

private:
    // Variable i's part grows by n - old bytes (modulo 2^64) at byte `from` of the buffer: the
    // bytes from there on, the part's own and the later parts', move along in one go.
    [[gnu::noinline]] void move_from(std::size_t i, std::size_t from, std::size_t old, std::size_t n) {
        const std::size_t size = size_ - old + n;
        if (size > cap_) grow(size);
        char* bytes = bytes_.get();
        std::memmove(bytes + from - old + n, bytes + from, size_ - from);
        std::size_t* starts = at_.data();
        const std::size_t count = at_.size();
        for (std::size_t j = i + 1; j < count; ++j) starts[j] += n - old;
        length_[i] += n - old;
        size_ = size;
    }
    [[gnu::noinline]] void move_after(std::size_t i, std::size_t old, std::size_t n) {
        const std::size_t at = at_[i];
        const std::size_t size = size_ - old + n;
        if (size > cap_) grow(size);
        char* bytes = bytes_.get();
        std::memmove(bytes + at + n, bytes + at + old, size_ - at - old);
        // Unsigned arithmetic: the parts after move by n - old either way.
        std::size_t* starts = at_.data();
        const std::size_t count = at_.size();
        for (std::size_t j = i + 1; j < count; ++j) starts[j] += n - old;
        length_[i] = n;
        size_ = size;
    }
    void grow(std::size_t n) { grow_bytes(bytes_, cap_, size_, n, 256); }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    std::vector<std::size_t> at_;
    std::vector<std::size_t> length_;
};

// What one pass of the search loop ended with: the unit's end (nothing), an evaluation error
// for the recovery to record, or a fatal error.
using LoopEnd = Outcome<std::optional<TavixError>>;

// Where a search unit starts: the initial state, or the state of a stolen level.
struct UnitStart {
    std::uint64_t depth = 0;
    std::shared_ptr<const ChoicePrefix> prefix;
};

// The path is kept as an undo log rather than a state per level: entering a level records
// the old value of each variable the step changed (usually one or two), and stepping back
// puts them back. `mirror_` is the state at the head of the path, so a step is compared with
// it (stutter) and its changes found without copying the state. States of the path are not
// recorded in the environment's trace unless an expression reads it; the evidence's trace
// length is the path's depth either way.
//
// A unit may start below the initial state (stolen work with the state of its level): its
// levels are counted from there, and its evidence is prefixed with the choices of the levels
// above, which the victim handed over.
class Search {
public:
    Search(Env& env, CompiledSpec& spec, WorkerInbox& inbox, Metrics& metrics, fpset::HashTable& table,
           store::StoreMut& errors, store::StoreMut& violations, std::size_t undo_codes)
        : env_(env), spec_(spec), inbox_(inbox), metrics_(metrics), table_(table), errors_(errors),
          violations_(violations), codes_(undo_codes) {
        evaluator::Storage& s = *env_.storage;
        for (auto& [key, reg] : s.vars) {
            current_.push_back(reg.get());
            auto next = s.next_vars.find(key);
            next_.push_back(next == s.next_vars.end() ? nullptr : next->second.get());
        }
        TAVIX_CHECK(current_.size() < kVarMask);
        for (std::size_t i = 0; i < current_.size(); ++i) peek_regs_.push_back(next_[i] ? next_[i] : current_[i]);
        mirror_.resize(current_.size());
        mirror_flat_.assign(current_.size(), false);
        mirror_words_.resize(current_.size());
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
        keep_trace_ = spec_.reads_trace || s.collects_metadata();
        peek_ = runtime::fast_paths().peek;
        peek_stutters_ = runtime::fast_paths().peek_stutters;
        spliced_feed_ = runtime::fast_paths().spliced_feed;
        row_in_place_ = runtime::fast_paths().row_feed_in_place;
        joined_splices_ = runtime::fast_paths().joined_splices;
        queued_splices_ = spliced_feed_ && joined_splices_;
        two_slot_splices_ = runtime::fast_paths().two_slot_splices;
        compact_ = runtime::fast_paths().compact_undo;
        kept_element_feeds_ = runtime::fast_paths().kept_element_feeds;
        kept_row_feeds_ = runtime::fast_paths().kept_row_feeds;
        head_keyed_ = runtime::fast_paths().head_keyed_values;
        popped_restores_ = runtime::fast_paths().popped_restores;
        slot_shifts_ = runtime::fast_paths().slot_shifts;
        kept_memos_ = runtime::fast_paths().kept_memos && !keep_trace_;
        if (runtime::fast_paths().recent_fingerprints) recent_ = std::make_unique<std::uint64_t[]>(kRecent);
    }

    std::vector<evaluator::VariableRegister*>& registers() noexcept { return current_; }
    // The test hook (`ModelCheckConfig::split_at_every_successor`).
    void split_at_every_successor() {
        split_every_ = true;
        inbox_.always_asked();
    }
    // Work the hook split off that no thief has taken.
    std::optional<Work> take_offered() {
        if (offered_.empty()) return std::nullopt;
        Work w = std::move(offered_.front());
        offered_.pop_front();
        return w;
    }
    // Work can start below the initial state only when nothing needs the path's states.
    bool may_start_below() const noexcept { return !keep_trace_; }

    // One search unit under error recovery: every caught evaluation error is recorded and
    // counted, and the search resumes where stepping back leads. The registers hold the
    // unit's first state.
    [[nodiscard]] Outcome<void> run(UnitStart start) {
        start_ = std::move(start);
        // A new path: its first record shares nothing with the files' previous ones.
        prefix_len_ = start_.prefix ? start_.prefix->total : 0;
        prefix_flat_ = false;
        errors_kept_ = violations_kept_ = 0;
        // Emptied but not freed: a thief runs many units.
        olds_.truncate(0);
        vars_.truncate(0);
        checkpoints_.clear();
        snapshots_.clear();
        given_.clear();
        head_lists_.clear();
        head_level_ = 0;
        depth_ = 0;
        for (std::size_t i = 0; i < current_.size(); ++i) take_into_mirror(i);
        current_writes_seen_ = env_.storage->current_writes;
        for (;;) {
            LoopEnd end = loop();
            if (!end) return std::unexpected(std::move(end).error());
            if (!end->has_value()) return {};
            TavixError& e = **end;
            TAVIX_TRY_VOID(record(errors_, errors_kept_, store::ErrorKind{e.code(), e.message()}));
            metrics_.errors.add();
            if (!step_back()) return {};
        }
    }

private:
    // Undo entries: the variable's index, what the entry puts back (`Undo`) and whether it is
    // the first of its level.
    static constexpr std::uint32_t kLevelStart = std::uint32_t{1} << 31;
    static constexpr int kUndoShift = 27;
    static constexpr std::uint32_t kVarMask = (std::uint32_t{1} << kUndoShift) - 1;

    // The `At` forms keep the variable in bits 0-10 and the position in bits 11-26; the
    // `Code` forms the variable in bits 0-10 and the code in bits 11-26, ChangedAtCode the
    // position in bits 11-16 and the code in bits 17-26.
    static constexpr int kPositionShift = 11;
    static constexpr std::size_t kPositionedVars = std::size_t{1} << kPositionShift;
    static constexpr std::size_t kPositions = std::size_t{1} << 16;
    static_assert(kPositionShift + 16 == kUndoShift);
    static constexpr int kSlotCodeShift = kPositionShift + 6;
    static constexpr std::size_t kCodedPositions = std::size_t{1} << 6;
    static_assert(kSlotCodeShift + UndoCodes::kSlotBits == kUndoShift);
    static_assert(kPositionShift + UndoCodes::kWideBits == kUndoShift);

    static Undo undo_of(std::uint32_t entry) noexcept { return static_cast<Undo>((entry >> kUndoShift) & 15); }
    static std::size_t words_of(std::uint32_t entry) noexcept { return undo_words(undo_of(entry)); }
    // The variable in bits 0-10 only.
    static bool short_var(std::uint32_t entry) noexcept {
        const Undo u = undo_of(entry);
        return u == Undo::MapChangedAt || u == Undo::KeyAddedAt || u >= Undo::WholeCode;
    }
    static std::size_t var_of(std::uint32_t entry) noexcept {
        return short_var(entry) ? entry & (kPositionedVars - 1) : entry & kVarMask;
    }
    static std::size_t position_of(std::uint32_t entry) noexcept {
        if (undo_of(entry) == Undo::ChangedAtCode) return (entry >> kPositionShift) & (kCodedPositions - 1);
        return (entry & kVarMask) >> kPositionShift;
    }
    static unsigned code_bits(Undo u) noexcept {
        return u == Undo::ChangedAtCode ? UndoCodes::kSlotBits : UndoCodes::kWideBits;
    }
    static std::uint32_t code_of(std::uint32_t entry) noexcept {
        const Undo u = undo_of(entry);
        const int shift = u == Undo::ChangedAtCode ? kSlotCodeShift : kPositionShift;
        return (entry >> shift) & ((std::uint32_t{1} << code_bits(u)) - 1);
    }
    // An entry with a code; `position` for ChangedAtCode only.
    static std::uint32_t coded_entry(std::size_t var, Undo u, std::size_t position, std::uint32_t code) noexcept {
        const std::uint32_t entry = static_cast<std::uint32_t>(var) | (static_cast<std::uint32_t>(u) << kUndoShift);
        if (u == Undo::ChangedAtCode)
            return entry | static_cast<std::uint32_t>(position) << kPositionShift | code << kSlotCodeShift;
        return entry | code << kPositionShift;
    }
    // The words entry `entry` puts back, the first of them at olds_[o]; an entry's code is
    // read as its word.
    void entry_words(std::uint32_t entry, std::size_t o, Value* words) const {
        const Undo u = undo_of(entry);
        if (u >= Undo::WholeCode) {
            words[0] = codes_.value(code_of(entry), code_bits(u));
            return;
        }
        for (std::size_t w = 0; w < undo_words(u); ++w) words[w] = olds_[o + w];
    }

    // Positions in the two stacks of the undo log.
    struct LogEnd {
        std::size_t vars;
        std::size_t olds;
    };

    // Every this many levels the level's state and the undo log's position of its step are
    // kept, so the state of a level (wanted by a thief) is found without walking the log.
    static constexpr std::size_t kCheckpointEvery = 256;

    std::uint64_t depth() const noexcept { return start_.depth + depth_; }

    // Appends a finding to one evidence file. A record keeps only the choices after those it
    // shares with the file's previous record, and the path's first `kept` choices are known
    // to be unchanged since then: each costs what the search changed in between, not the
    // path's depth.
    [[nodiscard]] Outcome<void> record(store::StoreMut& file, std::size_t& kept, const store::Kind& kind) {
        const auto depth = static_cast<std::uint32_t>(this->depth());
        const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
        if (bt == nullptr) {
            // Not the search's own picker: the whole path, shared with nothing.
            const std::vector<nondet::Indexes>& prefix = prefix_choices();
            own_.assign(prefix.begin(), prefix.end());
            std::vector<nondet::Indexes> choices = env_.picker.get_choices();
            own_.insert(own_.end(), std::make_move_iterator(choices.begin()), std::make_move_iterator(choices.end()));
            kept = 0;
            if (auto w = file.write(kind, depth, 0, own_); !w) return std::unexpected(Error(std::move(w).error()));
            return {};
        }
        const std::size_t total = prefix_len_ + bt->choice_count();
        const std::size_t shared = std::min(kept, total);
        own_.clear();
        if (shared < prefix_len_) {
            const std::vector<nondet::Indexes>& prefix = prefix_choices();
            own_.insert(own_.end(), prefix.begin() + static_cast<std::ptrdiff_t>(shared), prefix.end());
        }
        for (std::size_t i = std::max(shared, prefix_len_) - prefix_len_; i < bt->choice_count(); ++i)
            own_.push_back(bt->indexes(i));
        if (auto w = file.write(kind, depth, static_cast<std::uint32_t>(shared), own_); !w)
            return std::unexpected(Error(std::move(w).error()));
        // The step in progress may still change its points; the committed levels only change
        // when the picker steps back.
        kept = prefix_len_ + bt->base();
        return {};
    }

    // The choices of the levels above the unit's start, flattened once per unit.
    const std::vector<nondet::Indexes>& prefix_choices() {
        if (!prefix_flat_) {
            prefix_ = start_.prefix ? flatten(start_.prefix.get()) : std::vector<nondet::Indexes>{};
            prefix_flat_ = true;
        }
        return prefix_;
    }

    // The picker stepped back: its points from its new base on may change.
    void picker_stepped_back() noexcept {
        if (const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking()) {
            const std::size_t stable = prefix_len_ + bt->base();
            errors_kept_ = std::min(errors_kept_, stable);
            violations_kept_ = std::min(violations_kept_, stable);
        } else {
            errors_kept_ = violations_kept_ = 0;
        }
    }

    [[nodiscard]] LoopEnd loop() {
        for (;;) {
            const CompiledExpr& action = depth() == 0 ? spec_.init : spec_.step;
            auto fired = safe_eval_bool(env_, action);
            if (!fired) return std::optional<TavixError>(std::move(fired).error());
            if (!*fired) {
                if (!step_back()) return std::optional<TavixError>();
                continue;
            }
            fpset::Insert inserted;
            bool stutter = false;
            if (const std::optional<fpset::Insert> peeked = peek(stutter)) {
                inserted = *peeked;
                if (inserted == fpset::Insert::Full) return std::unexpected(Error(FingerprintSetFull{}));
                if (inserted != fpset::Insert::New) {
                    if (!step_back_peeked()) return std::optional<TavixError>();
                    continue;
                }
                // Not a stutter: peek compared it with the head.
                [[maybe_unused]] const bool entered = enter_level(true);
#ifndef NDEBUG
                TAVIX_CHECK(entered);
#endif
            } else if (stutter) {
                // The head again: its level is committed and stepped back from at once, as
                // entering a stutter would.
                env_.picker.step_forward();
                if (!step_back_peeked()) return std::optional<TavixError>();
                continue;
            } else {
                if (!enter_level(false)) {
                    if (!stutter_back()) return std::optional<TavixError>();
                    continue;
                }
                const auto* bt = env_.picker.as_backtracking();
                // Replaying the path of stolen work: the giver checked these states.
                if (bt != nullptr && bt->position() < bt->choice_count()) continue;
                answer_steal_requests();
                metrics_.states.add();

                const std::uint64_t f =
                    spec_.symmetry ? canonical_fingerprint(*env_.storage, *spec_.symmetry) : fingerprint_;
                inserted = insert(f);
                if (inserted == fpset::Insert::Full) return std::unexpected(Error(FingerprintSetFull{}));
            }
            bool keep = inserted == fpset::Insert::New;

            for (std::size_t i = 0; keep && i < spec_.state_constraints.size(); ++i) {
                auto holds = safe_eval_bool(env_, spec_.state_constraints[i]);
                if (!holds) return std::optional<TavixError>(std::move(holds).error());
                keep = *holds;
            }
            if (keep) {
                metrics_.visited.add();
                bool violated = false;
                for (std::size_t i = 0; i < spec_.invariants.size(); ++i) {
                    auto holds = safe_eval_bool(env_, spec_.invariants[i]);
                    if (!holds) return std::optional<TavixError>(std::move(holds).error());
                    if (*holds) continue;
                    if (auto w = record(violations_, violations_kept_, store::Violation{static_cast<std::uint32_t>(i)});
                        !w)
                        return std::unexpected(std::move(w).error());
                    metrics_.invariants.add(i);
                    violated = true;
                }
                keep = !violated;
            }
            if (keep) {
                for (std::size_t j = 0; j < spec_.observations.size(); ++j) {
                    auto holds = safe_eval_bool(env_, spec_.observations[j]);
                    if (!holds) return std::optional<TavixError>(std::move(holds).error());
                    if (*holds) metrics_.observations.add(j);
                }
                continue;
            }
            if (!step_back()) return std::optional<TavixError>();
        }
    }

    // The state a fired action made, before its level is entered: counted and looked up in the
    // fingerprint set as entering it would (the picker's level committed, thieves answered), so
    // that a state seen before is stepped back from without being entered (no shift, no undo
    // entries recorded and popped). Nothing when the level must be entered first: a stutter, a
    // step that replays stolen work's path, symmetry, a kept trace. `stutter`: the state is
    // the head's, and need not be entered to be found a stutter (`peek_stutters`).
    std::optional<fpset::Insert> peek(bool& stutter) {
        if (!peek_ || spec_.symmetry || keep_trace_) return std::nullopt;
        const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
        if (bt == nullptr || bt->position() < bt->choice_count()) return std::nullopt;
        const bool flat = env_.storage->flat_shapes;
        if (!differs_from_head(flat)) {
#ifndef NDEBUG
            // The quick comparisons agree with the general values'.
            for (std::size_t i = 0; i < peek_regs_.size(); ++i)
                TAVIX_CHECK(same_value(peek_regs_[i]->whole(), mirror_value(i)));
#endif
            stutter = peek_stutters_;
            return std::nullopt;
        }
        fingerprint_ = fingerprint(flat, peek_regs_);
#ifndef NDEBUG
        TAVIX_CHECK(fingerprint_ == registers_fingerprint(peek_regs_));
#endif
        // A state this worker found in the set lately is in it: the set's slot (a memory miss)
        // is neither asked for nor read.
        std::uint64_t* const recent = recent_slot(fingerprint_);
        const bool seen = recent != nullptr && *recent == fingerprint_;
        if (!seen) table_.prefetch(fingerprint_);
        env_.picker.step_forward();
        answer_steal_requests();
        metrics_.states.add();
        return seen ? fpset::Insert::Present : insert_at(fingerprint_, recent);
    }

    // Whether fingerprint f is one this worker's lookups found in the set or put there lately
    // (`recent_fingerprints`): the set keeps every fingerprint it was given, so it holds f.
    bool seen_lately(std::uint64_t f) const noexcept {
        return recent_ != nullptr && recent_[f >> kRecentShift] == f;
    }
    // Fingerprint f's slot among the recent ones (null when they are off).
    std::uint64_t* recent_slot(std::uint64_t f) const noexcept {
        return recent_ != nullptr ? recent_.get() + (f >> kRecentShift) : nullptr;
    }

    // The set's answer for fingerprint f, from the recent ones where f is one of them.
    fpset::Insert insert(std::uint64_t f) {
        std::uint64_t* const recent = recent_slot(f);
        if (recent != nullptr && *recent == f) return fpset::Insert::Present;
        return insert_at(f, recent);
    }
    // The set's answer for fingerprint f, which then takes `recent`, its slot (if any).
    fpset::Insert insert_at(std::uint64_t f, std::uint64_t* recent) {
        const fpset::Insert r = table_.insert(f);
        if (recent != nullptr && r != fpset::Insert::Full) *recent = f;
        return r;
    }

    // Whether the next state (next registers, current ones where a variable has none) differs
    // from the head's.
    bool differs_from_head(bool flat) const {
        for (std::size_t i = 0; i < peek_regs_.size(); ++i) {
            const evaluator::VariableRegister& reg = *peek_regs_[i];
            if (flat && (reg.flat_live || mirror_flat_[i])) {
                if (!reg.flat_live || !mirror_flat_[i]) {
                    if (!same_value(reg.whole(), mirror_value(i))) return true;
                    continue;
                }
                const evaluator::FlatWords& head = mirror_words_[i];
                for (std::size_t k = 0; k < reg.flat->shape->size; ++k) {
                    const Value& w = reg.words[k];
                    if (w.identical(head[k])) continue;
                    if (!equal_other_words(w, head[k])) return true;
                }
                continue;
            }
            if (!same_value_quick(reg.value, mirror_[i])) return true;
        }
        return false;
    }

    // A peeked state seen before: the next registers are emptied as entering would, and the
    // picker steps back as from a level entered and stepped back from at once.
    bool step_back_peeked() {
        for (evaluator::VariableRegister* next : next_) {
            if (next == nullptr) continue;
            next->value.reset();
            next->flat_live = false;
        }
        evaluator::Storage& s = *env_.storage;
        s.assigned_sites.clear();
        s.branch_ids.clear();
        s.soft_guard_outcomes.clear();
        env_.pending_diagnostics.clear();
        while (!given_.empty() && given_.back().level_end > depth_) given_.pop_back();
        const bool more = env_.picker.step_back();
        picker_stepped_back();
        if (more) {
            // Unless the step shifted (`expect`, say), it left the current registers alone, and
            // the memo cells hold the head's values (`kept_memos`) unless one made a choice.
            const bool kept = env_.storage->current_writes == current_writes_seen_;
            restore(kept, kept && kept_memos_ && !env_.storage->memo_chose);
            return true;
        }
        return step_back();
    }

    // The action fired: its next state becomes current. A state that differs from the one
    // before makes the path one level deeper (true); a stutter leaves the path as it was
    // (false), with its level still to be stepped back by the picker. `peeked`: the state was
    // fingerprinted and its level committed in the picker already (`peek`).
    bool enter_level(bool peeked) {
        // Until some variable has a flat shape nothing is flat.
        const bool flat = env_.storage->flat_shapes;
        // A peeked successor's rows that the head and the current registers hold flat (the
        // registers holding the head) are shifted slot by slot where they differ from the
        // head's, as their entries are recorded (`slot_shifts`): their next registers stay live
        // until then.
        const bool by_slots = peeked && flat && slot_shifts_ && env_.storage->current_writes == current_writes_seen_;
        if (keep_trace_) {
            env_.shift();
        } else {
            // Env::shift without the trace record (nothing collects step metadata here).
            for (std::size_t i = 0; i < current_.size(); ++i) {
                if (next_[i] == nullptr) continue;
                evaluator::VariableRegister& next = *next_[i];
                evaluator::VariableRegister& current = *current_[i];
                if (flat && next.flat_live) {
                    if (by_slots && current.flat_live && mirror_flat_[i] && i < kPositionedVars) continue;
                    shift_row(current, next);
                    continue;
                }
                current.value = std::move(next.value);
                current.flat_live = false;
                next.value.reset();
            }
            evaluator::Storage& s = *env_.storage;
            for (const evaluator::MemoCellRef& cell : s.caches) cell->reset();
            s.memo_chose = false;
            s.assigned_sites.clear();
            s.branch_ids.clear();
            s.soft_guard_outcomes.clear();
            env_.pending_diagnostics.clear();
        }
        if (!spec_.symmetry && !peeked) {
            // The set's slot is a memory miss: asked for now, it arrives while the level is
            // recorded below.
            fingerprint_ = fingerprint(flat, current_);
            if (!seen_lately(fingerprint_)) table_.prefetch(fingerprint_);
        }
        if (!peeked) env_.picker.step_forward();
        const std::size_t begin = vars_.size();
        const std::size_t olds_begin = olds_.size();
        bool stutters = true;
        for (std::size_t i = 0; i < current_.size(); ++i) {
            const auto push = [&](Undo u, std::size_t position) {
                std::uint32_t entry = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(u) << kUndoShift);
                if (u == Undo::MapChangedAt || u == Undo::KeyAddedAt)
                    entry |= static_cast<std::uint32_t>(position) << kPositionShift;
                if (vars_.size() == begin) entry |= kLevelStart;
                vars_.push_back(entry);
            };
            const evaluator::VariableRegister& reg = *current_[i];
            if (by_slots && next_[i] != nullptr && next_[i]->flat_live) {
                if (!enter_slots(i, begin)) stutters = false;
                continue;
            }
            if (flat && (reg.flat_live || mirror_flat_[i])) {
                if (!enter_flat(i, begin)) stutters = false;
                continue;
            }
            const std::optional<Value>& now = reg.value;
            std::optional<Value>& was = mirror_[i];
            if (same_word(now, was)) continue;
            if (was && now && !was->is_inline() && was->is(runtime::Kind::List) && now->is(runtime::Kind::List)) {
                if (const std::optional<ListChange> c = list_change(was->items(), now->items())) {
                    // A list of another length is another value.
                    stutters = stutters && c->removed && c->appended && *was == *now;
                    push_list_change(i, *was, *now, *c, vars_.size() == begin);
                    was = now;
                    continue;
                }
            }
            bool same = stutters;
            const bool keyed = was && now && key_changes(*was, *now, key_undos_, same);
            // The entries say whether the value is the same; otherwise it is compared whole.
            stutters = stutters && (keyed ? same : same_value_quick(now, was));
            if (keyed) {
                by_position(key_undos_, i, kPositionedVars, kPositions);
                push_key_undos(i, *was, *now, begin);
                // Kept for the head level, as a list's old value is (`head_keyed_values`).
                if (head_keyed_) next_lists_.push_back(HeadList{i, *was, false});
            } else if (!(compact_ && was && push_whole_code(i, *was, begin))) {
                push(was ? Undo::Whole : Undo::Unset, 0);
                olds_.push_back(was.value_or(Value()));
            }
            keep_word(was, now);
        }
#ifndef NDEBUG
        // The kept and patched parts feed what the general values would.
        if (!spec_.symmetry) TAVIX_CHECK(fingerprint_ == registers_fingerprint(current_));
#endif
        if (!stutters) {
            if (depth_ % kCheckpointEvery == 0) {
                // The state of this level, before the step: the head with the step undone,
                // last entry first as stepping back does.
                checkpoints_.push_back(LogEnd{begin, olds_begin});
                const std::size_t at = snapshots_.size();
                for (std::size_t k = 0; k < mirror_.size(); ++k) snapshots_.push_back(mirror_value(k));
                for (std::size_t k = vars_.size(), o = olds_.size(); k > begin;) {
                    --k;
                    o -= words_of(vars_[k]);
                    undo_into(snapshots_.data() + at, k, o);
                }
            }
            ++depth_;
            if (!head_lists_.empty() || !next_lists_.empty()) {
                head_lists_.swap(next_lists_);
                next_lists_.clear();
            }
            head_level_ = depth_;
            current_writes_seen_ = env_.storage->current_writes;
            return true;
        }
        // Every state with a new value has at least one entry, so a level always starts with
        // a marked one; a stutter's entries go at once.
        if (!next_lists_.empty()) next_lists_.clear();
        while (vars_.size() > begin) pop_entry(false);
        return false;
    }

    // The flat parts of enter_level, out of its loop so that the general path stays as small
    // (and as inlined) as it was.
    static void shift_row(evaluator::VariableRegister& current, evaluator::VariableRegister& next) {
        const std::size_t n = current.flat->shape->size;
        evaluator::copy_row(current.words, next.words, n);
        current.value.reset();
        current.flat_live = true;
        next.flat_live = false;
    }

    // The entries of `key_undos_`, the changes that take variable i from `was` to `now`: each
    // with a code where one fits, else with its words.
    void push_key_undos(std::size_t i, [[maybe_unused]] const Value& was, [[maybe_unused]] const Value& now,
                        std::size_t begin) {
#ifndef NDEBUG
        std::optional<Value> undone = now;
        for (const KeyUndo& k : key_undos_) {
            const Value words[2] = {k.kind == Undo::MapChangedAt ? k.old : k.key, k.old};
            apply_undo(undone, k.kind, k.position, words);
        }
        TAVIX_CHECK(*undone == was);
#endif
        for (KeyUndo& k : key_undos_) {
            if (compact_ && push_key_code(i, k, begin)) continue;
            push_entry(i, k.kind, k.position, begin);
            switch (k.kind) {
            case Undo::MapChangedAt:
                if (compact_ && deep()) codes_.share(k.old);
                olds_.push_back(std::move(k.old));
                break;
            case Undo::KeyAddedAt:
                break;
            default:
                // Equal copies of a key or an old value share the table's cell.
                if (compact_ && deep()) codes_.share(k.key);
                olds_.push_back(std::move(k.key));
                if (undo_words(k.kind) == 2) {
                    if (compact_ && deep()) codes_.share(k.old);
                    olds_.push_back(std::move(k.old));
                }
            }
        }
    }

    // Key change `k` of variable i as an entry with a code; false where none fits.
    bool push_key_code(std::size_t i, const KeyUndo& k, std::size_t begin) {
        if (i >= kPositionedVars) return false;
        Undo coded;
        const Value* v = &k.key;
        unsigned bits = UndoCodes::kWideBits;
        switch (k.kind) {
        case Undo::MapChangedAt:
            if (k.position >= kCodedPositions) return false;
            coded = Undo::ChangedAtCode;
            v = &k.old;
            bits = UndoCodes::kSlotBits;
            break;
        case Undo::ElemRemoved:
            coded = Undo::ElemRemovedCode;
            break;
        case Undo::KeyAdded:
            coded = Undo::KeyAddedCode;
            break;
        default:
            return false;
        }
        const std::optional<std::uint32_t> c = codes_.code(*v, bits, deep());
        if (!c) return false;
        push_coded(coded_entry(i, coded, k.position, *c), begin);
        return true;
    }

    // The whole old value of variable i as an entry with a code; false where none fits.
    bool push_whole_code(std::size_t i, const Value& was, std::size_t begin) {
        if (i >= kPositionedVars) return false;
        const std::optional<std::uint32_t> c = codes_.code(was, UndoCodes::kWideBits, deep());
        if (!c) return false;
        push_coded(coded_entry(i, Undo::WholeCode, 0, *c), begin);
        return true;
    }

    // Whether old values in cells are worth the table's lookup (a hash of the value): on a
    // path shorter than this its entries hold little whatever they keep, and a search whose
    // paths stay that short (one that rarely finds a new state deeper down) pays nothing.
    static constexpr std::size_t kCellCodesDepth = 256;
    bool deep() const noexcept {
        return depth_ >= kCellCodesDepth;
    }

    void push_coded(std::uint32_t entry, std::size_t begin) {
        if (vars_.size() == begin) entry |= kLevelStart;
        vars_.push_back(entry);
    }

    void push_entry(std::size_t i, Undo u, std::size_t position, std::size_t begin) {
        std::uint32_t entry = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(u) << kUndoShift);
        if (u == Undo::MapChangedAt || u == Undo::KeyAddedAt)
            entry |= static_cast<std::uint32_t>(position) << kPositionShift;
        if (vars_.size() == begin) entry |= kLevelStart;
        vars_.push_back(entry);
    }

    // Records what undoes variable i, flat now or at the head; false when its value changed.
    [[gnu::noinline]] bool enter_flat(std::size_t i, std::size_t begin) {
        const evaluator::VariableRegister& reg = *current_[i];
        bool same = true;
        if (reg.flat_live && mirror_flat_[i] && i < kPositionedVars) {
            // Flat rows of one shape: an entry with the old word per changed slot.
            evaluator::FlatWords& head = mirror_words_[i];
            const std::size_t n = reg.flat->shape->size;
            for (std::size_t k = 0; k < n; ++k) {
                if (reg.words[k].identical(head[k])) continue;
                same = same && equal_other_words(reg.words[k], head[k]);
                if (compact_ && push_slot_code(i, k, head[k], begin)) {
                    head[k] = reg.words[k];
                    continue;
                }
                push_entry(i, Undo::MapChangedAt, k, begin);
                olds_.push_back(std::exchange(head[k], reg.words[k]));
            }
            return same;
        }
        // The form changed (or the rows cannot be named by slot): the whole old value.
        const std::optional<Value> now = reg.whole();
        std::optional<Value> was = mirror_value(i);
        same = same_value(now, was);
        push_entry(i, was ? Undo::Whole : Undo::Unset, 0, begin);
        olds_.push_back(was.value_or(Value()));
        take_into_mirror(i);
        return same;
    }

    // enter_flat for a row whose shift was left to it (`enter_level`'s `by_slots`): the current
    // register holds the head's row, so only the slots where the next row differs from it are
    // copied into it, as their entries are recorded.
    [[gnu::noinline]] bool enter_slots(std::size_t i, std::size_t begin) {
        evaluator::VariableRegister& next = *next_[i];
        evaluator::VariableRegister& reg = *current_[i];
        evaluator::FlatWords& head = mirror_words_[i];
        bool same = true;
        const std::size_t n = reg.flat->shape->size;
        for (std::size_t k = 0; k < n; ++k) {
            const Value& w = next.words[k];
            if (w.identical(head[k])) continue;
            same = same && equal_other_words(w, head[k]);
            reg.words[k] = w;
            if (compact_ && push_slot_code(i, k, head[k], begin)) {
                head[k] = w;
                continue;
            }
            push_entry(i, Undo::MapChangedAt, k, begin);
            olds_.push_back(std::exchange(head[k], w));
        }
        reg.value.reset();
        next.flat_live = false;
        return same;
    }

    // Slot k's old word `old` of variable i's flat row as an entry with a code; false where
    // none fits.
    bool push_slot_code(std::size_t i, std::size_t k, const Value& old, std::size_t begin) {
        if (k >= kCodedPositions) return false;
        const std::optional<std::uint32_t> c = codes_.code(old, UndoCodes::kSlotBits, deep());
        if (!c) return false;
        push_coded(coded_entry(i, Undo::ChangedAtCode, k, *c), begin);
        return true;
    }

    // Pops an entry of a variable the head holds flat: a slot's old word goes back into the
    // row (true); any other entry finds the head in the general form (false).
    [[gnu::noinline]] bool pop_flat(std::uint32_t entry) {
        const std::size_t var = var_of(entry);
        if (undo_of(entry) == Undo::MapChangedAt) {
            mirror_words_[var][position_of(entry)] = std::move(olds_.back());
            olds_.pop_back();
            vars_.pop_back();
            return true;
        }
        if (undo_of(entry) == Undo::ChangedAtCode) {
            mirror_words_[var][position_of(entry)] = codes_.value(code_of(entry), UndoCodes::kSlotBits);
            vars_.pop_back();
            return true;
        }
        mirror_[var] = mirror_value(var);
        mirror_flat_[var] = false;
        return false;
    }

    // Pops a slot's entry of a variable that the head and the current register hold flat, the
    // register holding the head's row (flat shapes met): the old word goes back into both
    // (true). Any other entry is left to pop_entry and restore_var (false).
    bool pop_slot_into_registers(std::uint32_t entry) {
        const Undo u = undo_of(entry);
        if (u != Undo::MapChangedAt && u != Undo::ChangedAtCode) return false;
        const std::size_t var = var_of(entry);
        evaluator::VariableRegister& reg = *current_[var];
        if (!mirror_flat_[var] || !reg.flat_live) return false;
        const std::size_t k = position_of(entry);
        Value& head = mirror_words_[var][k];
        if (u == Undo::MapChangedAt) {
            head = std::move(olds_.back());
            olds_.pop_back();
        } else {
            head = codes_.value(code_of(entry), UndoCodes::kSlotBits);
        }
        if (!reg.words[k].identical(head)) reg.words[k] = head;
        vars_.pop_back();
        return true;
    }

    // The undo entries of a list the step appended to or took the first element from, with
    // the old value kept for the head level.
    [[gnu::noinline]] void push_list_change(std::size_t i, Value& was, [[maybe_unused]] const Value& now, ListChange c,
                                            bool level_start) {
#ifndef NDEBUG
        std::optional<Value> undone = now;
        if (c.appended) apply_undo(undone, Undo::Appended, 0, nullptr);
        const Value first[1] = {c.removed ? was.items().front() : Value()};
        if (c.removed) apply_undo(undone, Undo::FrontRemoved, 0, first);
        TAVIX_CHECK(*undone == was);
#endif
        std::uint32_t entry = static_cast<std::uint32_t>(i) | (level_start ? kLevelStart : 0);
        // Undone last first: the appended element goes, then the first one comes back.
        if (c.removed) {
            vars_.push_back(entry | (static_cast<std::uint32_t>(Undo::FrontRemoved) << kUndoShift));
            olds_.push_back(was.items().front());
            entry &= ~kLevelStart;
        }
        if (c.appended) vars_.push_back(entry | (static_cast<std::uint32_t>(Undo::Appended) << kUndoShift));
        next_lists_.push_back(HeadList{i, std::move(was), false});
    }

    // Undoes the last entry of the log; `head`: it is of the head level, whose lists' old
    // values are still at hand.
    void pop_entry(bool head) {
        const std::uint32_t entry = vars_.back();
        const std::size_t var = var_of(entry);
        const Undo u = undo_of(entry);
        if (env_.storage->flat_shapes && mirror_flat_[var] && pop_flat(entry)) return;
        std::optional<Value>& slot = mirror_[var];
        if (u == Undo::Whole) [[likely]] {
            slot = std::move(olds_.back());
            olds_.pop_back();
            vars_.pop_back();
            return;
        }
        pop_change(entry, slot, u, head);
    }

    [[gnu::noinline]] void pop_change(std::uint32_t entry, std::optional<Value>& slot, Undo u, bool head) {
        if (u == Undo::WholeCode) {
            slot = codes_.value(code_of(entry), UndoCodes::kWideBits);
            vars_.pop_back();
            return;
        }
        if (head && (u == Undo::Appended || u == Undo::FrontRemoved || (head_keyed_ && keyed_undo(u)))) {
            for (HeadList& h : head_lists_) {
                if (h.var != var_of(entry)) continue;
                // The variable's first entry of the level puts the old value back; its other
                // entries (an append after a removal, the other keys the step changed) then
                // have nothing left to do.
                if (!h.done) slot = std::move(h.old);
                h.done = true;
                olds_.truncate(olds_.size() - undo_words(u));
                vars_.pop_back();
                return;
            }
        }
        const std::size_t n = undo_words(u);
        Value words[2];
        if (u >= Undo::WholeCode) words[0] = codes_.value(code_of(entry), code_bits(u));
        for (std::size_t w = 0; w < n; ++w) words[w] = std::move(olds_[olds_.size() - n + w]);
        for (std::size_t w = 0; w < n; ++w) olds_.pop_back();
        apply_undo(slot, u, position_of(entry), words);
        vars_.pop_back();
    }

    // An entry of a set's or map's change by keys.
    static constexpr bool keyed_undo(Undo u) noexcept {
        switch (u) {
        case Undo::MapChanged:
        case Undo::MapRemoved:
        case Undo::KeyAdded:
        case Undo::ElemRemoved:
        case Undo::MapChangedAt:
        case Undo::KeyAddedAt:
        case Undo::ChangedAtCode:
        case Undo::ElemRemovedCode:
        case Undo::KeyAddedCode:
            return true;
        default:
            return false;
        }
    }

    // The stuttering step's level, committed in the picker only: its next combination, or on
    // to the levels of the path.
    bool stutter_back() {
        const bool more = env_.picker.step_back();
        picker_stepped_back();
        if (more) {
            restore();
            return true;
        }
        // The registers hold the stutter's words, not the head's.
        return step_back(false);
    }

    // Back to the deepest state on the path whose level still has an untried combination.
    // `at_head`: the registers held the head's state when they were last written by the
    // search (not a stutter's, which enter_level shifts in).
    bool step_back(bool at_head = true) {
        // Where nothing wrote the current registers since they last held the head, only the
        // variables the popped levels changed differ from the new head's (`popped_restores`).
        bool popped_only = at_head && popped_restores_ && env_.storage->current_writes == current_writes_seen_;
        const bool flat = env_.storage->flat_shapes;
        popped_count_ = 0;
        while (depth_ > 0) {
            const bool head = depth_ == head_level_;
            --depth_;
            for (;;) {
                const std::uint32_t entry = vars_.back();
                const bool first = (entry & kLevelStart) != 0;
                if (!(popped_only && flat && pop_slot_into_registers(entry))) {
                    if (popped_only) {
                        const auto var = static_cast<std::uint32_t>(var_of(entry));
                        // (A variable's entries of one level come together: each once, mostly.)
                        if (popped_count_ == 0 || popped_[popped_count_ - 1] != var) {
                            if (popped_count_ < popped_.size()) {
                                popped_[popped_count_++] = var;
                            } else {
                                popped_only = false; // more than it holds: every variable restored
                            }
                        }
                    }
                    pop_entry(head);
                }
                if (first) break;
            }
            if (head && !head_lists_.empty()) head_lists_.clear();
            if (depth_ % kCheckpointEvery == 0) {
                checkpoints_.pop_back();
                snapshots_.resize(snapshots_.size() - mirror_.size());
            }
            // The choices of this level change now: a prefix handed out from below it is stale.
            while (!given_.empty() && given_.back().level_end > depth_) given_.pop_back();
            const bool more = env_.picker.step_back();
            picker_stepped_back();
            if (more) {
                if (popped_only) {
                    restore_popped();
                } else {
                    restore();
                }
                return true;
            }
        }
        return false;
    }

    // The storage takes the state at the head of the path (an action may have left other
    // current values behind, as `expect` does). `kept`: the registers still hold it, as they
    // did when the head was last entered or restored.
    void restore(bool kept = false, bool memos_kept = false) {
        const bool flat = env_.storage->flat_shapes;
        for (std::size_t i = 0; !kept && i < current_.size(); ++i) restore_var(i, flat);
        restored(memos_kept);
    }

    // The same after popping levels whose entries changed the variables in `popped_` only, the
    // registers holding the popped head's state before: those variables take the new head's
    // values, the others hold them already.
    void restore_popped() {
        const bool flat = env_.storage->flat_shapes;
        for (std::size_t p = 0; p < popped_count_; ++p) restore_var(popped_[p], flat);
#ifndef NDEBUG
        // Every register holds the head's words, as restoring each variable would leave it.
        for (std::size_t i = 0; i < current_.size(); ++i) {
            const evaluator::VariableRegister& reg = *current_[i];
            if (flat && mirror_flat_[i]) {
                TAVIX_CHECK(reg.flat_live && !reg.value && same_row(reg, mirror_words_[i]));
            } else {
                TAVIX_CHECK(!(flat && reg.flat_live) && same_word(reg.value, mirror_[i]));
            }
        }
#endif
        restored();
    }

    // Variable i's current register takes the head's value (unless it holds it).
    void restore_var(std::size_t i, bool flat) {
        evaluator::VariableRegister& reg = *current_[i];
        if (flat && mirror_flat_[i]) {
            // Most steps leave the current row as it was.
            if (reg.flat_live && same_row(reg, mirror_words_[i])) return;
            const std::size_t n = reg.flat->shape->size;
            for (std::size_t k = 0; k < n; ++k)
                if (!reg.words[k].identical(mirror_words_[i][k])) reg.words[k] = mirror_words_[i][k];
            reg.value.reset();
            reg.flat_live = true;
        } else if ((flat && reg.flat_live) || !same_word(reg.value, mirror_[i])) {
            reg.set_general(mirror_[i]);
        }
    }

    // What every restore ends with: the memo cells emptied (unless `memos_kept`: they hold the
    // head's values), the trace cut to the path.
    void restored(bool memos_kept = false) {
        if (!memos_kept) {
            for (const evaluator::MemoCellRef& cell : env_.storage->caches) cell->reset();
            env_.storage->memo_chose = false;
        }
        if (env_.trace.size() >= depth()) env_.trace.resize(depth());
        env_.pending_diagnostics.clear();
        current_writes_seen_ = env_.storage->current_writes;
    }

    // The registers' fingerprint (fingerprint.hpp), with each variable's part of the hashed
    // bytes kept while the variable holds the same value: a step changes one or two variables,
    // so only their parts are fed again, in place. A kept part holds its value, so the same
    // word is the same, unchanged value.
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

    static void put_word(char* at, std::uint64_t w) noexcept {
        std::memcpy(at, &w, 8);
    }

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
        runtime::hash_feed(now, scratch_);
        std::memcpy(value_bytes(i, scratch_.size()), scratch_.data(), scratch_.size());
    }

    // A list whose elements are all inline integers: false (with the part to be written again)
    // for any other.
    bool feed_int_list(std::size_t i, const runtime::ValueVector& items) {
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

    // Undoes undo entry `k`, whose words start at `o`, in the state at `state`.
    void undo_into(std::optional<Value>* state, std::size_t k, std::size_t o) const {
        const std::uint32_t entry = vars_[k];
        Value words[2];
        entry_words(entry, o, words);
        apply_undo(state[var_of(entry)], undo_of(entry), position_of(entry), words);
    }

    // The state at local level `level`: the state of the next checkpoint above it (or the
    // head's) with the levels between undone, which is at most kCheckpointEvery levels of
    // entries however deep the path is.
    std::vector<std::optional<Value>> state_at(std::size_t level) const {
        const std::size_t n = mirror_.size();
        std::vector<std::optional<Value>> head;
        head.reserve(n);
        for (std::size_t k = 0; k < n; ++k) head.push_back(mirror_value(k));
        const std::size_t j = level / kCheckpointEvery;
        if (level < depth_ && level % kCheckpointEvery == 0)
            return {snapshots_.begin() + static_cast<std::ptrdiff_t>(j * n),
                    snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 1) * n)};
        std::vector<std::optional<Value>> state;
        LogEnd end{vars_.size(), olds_.size()};
        std::size_t levels = depth_ - level;
        if (j + 1 < checkpoints_.size()) {
            state.assign(snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 1) * n),
                         snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 2) * n));
            end = checkpoints_[j + 1];
            levels = (j + 1) * kCheckpointEvery - level;
        } else {
            state = std::move(head);
        }
        for (std::size_t k = end.vars, o = end.olds; levels > 0;) {
            --k;
            o -= words_of(vars_[k]);
            undo_into(state.data(), k, o);
            if ((vars_[k] & kLevelStart) != 0) --levels;
        }
        return state;
    }

    // The head's value of variable i in its general form.
    std::optional<Value> mirror_value(std::size_t i) const {
        if (mirror_flat_[i]) return evaluator::materialize(*current_[i]->flat->shape, mirror_words_[i]);
        return mirror_[i];
    }

    // The head takes variable i's current value, in the register's form.
    void take_into_mirror(std::size_t i) {
        const evaluator::VariableRegister& reg = *current_[i];
        mirror_flat_[i] = reg.flat_live;
        if (reg.flat_live) {
            const std::size_t n = reg.flat->shape->size;
            for (std::size_t k = 0; k < n; ++k) mirror_words_[i][k] = reg.words[k];
            mirror_[i].reset();
        } else {
            mirror_[i] = reg.value;
        }
    }

    static bool inline_int(const Value& v) noexcept {
        return (v.word() & 7) == 1;
    }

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

    static bool same_row(const evaluator::VariableRegister& reg, const evaluator::FlatWords& words) noexcept {
        const std::size_t n = reg.flat->shape->size;
        for (std::size_t k = 0; k < n; ++k)
            if (!reg.words[k].identical(words[k])) return false;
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

    void answer_steal_requests() {
        if (!inbox_.asked()) [[likely]]
            return;
        answer_waiting_requests();
    }
    [[gnu::noinline]] void answer_waiting_requests() {
        if (split_every_) {
            if (Answer work = give_work()) offered_.push_back(std::move(*work));
        }
        while (auto request = inbox_.recv()) {
            if (offered_.empty()) {
                inbox_.reply(std::move(*request), give_work());
                continue;
            }
            inbox_.reply(std::move(*request), std::move(offered_.front()));
            offered_.pop_front();
        }
    }

    // The untried alternatives of the shallowest choice point that has any. With the state of
    // its level when the state can be carried to another thread, else as a path to replay.
    Answer give_work() {
        nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
        if (bt == nullptr) return std::nullopt;
        if (may_start_below()) {
            std::optional<nondet::PickerSplit> split = bt->split();
            if (!split) return std::nullopt;
            StolenStart start;
            start.depth = start_.depth + split->level;
            bool portable = true;
            for (const std::optional<Value>& v : state_at(split->level)) {
                if (!v) {
                    start.state.emplace_back();
                    continue;
                }
                std::optional<runtime::PortableValue> p = runtime::to_portable(*v);
                portable = portable && p.has_value();
                start.state.push_back(std::move(p));
            }
            // The choices above the split level, shared with earlier thieves where they agree.
            Given below = given_.empty() ? Given{0, 0, start_.prefix} : given_.back();
            std::shared_ptr<const ChoicePrefix> prefix = below.node;
            if (split->level > below.level_end) {
                auto node = std::make_shared<ChoicePrefix>();
                node->parent = below.node;
                node->points.reserve(split->first_point - below.point_end);
                for (std::size_t i = below.point_end; i < split->first_point; ++i)
                    node->points.emplace_back(nondet::Choice{bt->indexes(i), false});
                node->total = (below.node ? below.node->total : 0) + node->points.size();
                prefix = node;
                given_.push_back(Given{split->level, split->first_point, prefix});
            }
            if (portable) return Work{evaluator::Picker(std::move(split->work)), std::move(start), std::move(prefix)};
            // The state cannot travel (it never holds a lambda once fingerprinted, but to be
            // safe): the thief replays the path, the levels above the split point included.
            std::vector<nondet::Indexes> path = flatten(prefix.get());
            return Work{evaluator::Picker(nondet::BacktrackingPicker::after_prefix(path, split->work)), std::nullopt,
                        nullptr};
        }
        std::optional<nondet::BacktrackingPicker> stolen = bt->steal();
        if (!stolen) return std::nullopt;
        return Work{evaluator::Picker(std::move(*stolen)), std::nullopt, start_.prefix};
    }

    Env& env_;
    CompiledSpec& spec_;
    WorkerInbox& inbox_;
    Metrics& metrics_;
    fpset::HashTable& table_;
    store::StoreMut& errors_;
    store::StoreMut& violations_;
    std::vector<evaluator::VariableRegister*> current_;   // storage order
    std::vector<evaluator::VariableRegister*> next_;      // null where a variable has no next register
    std::vector<evaluator::VariableRegister*> peek_regs_; // the next state's: next_, else current_
    std::vector<std::optional<Value>> mirror_;
    // Per variable: the head holds a flat row (`mirror_words_`) instead of `mirror_`.
    std::vector<char> mirror_flat_;
    std::vector<evaluator::FlatWords> mirror_words_;
    // The undo log: per level, an entry per changed variable, or per changed key of a
    // collection, with its one or two words in `olds_`.
    runtime::ChunkedStack<Value> olds_;
    runtime::ChunkedStack<std::uint32_t> vars_;
    std::vector<KeyUndo> key_undos_; // scratch of enter_level
    // The old values of the lists the head level changed (and of its sets and maps changed by
    // keys, `head_keyed_`): a successor seen before is stepped back from at once, and gets the
    // old word back instead of a value rebuilt from the entries. Dropped once the path goes
    // deeper, so no level below holds an old version.
    struct HeadList {
        std::size_t var;
        Value old;
        bool done; // put back already
    };
    std::vector<HeadList> head_lists_;
    std::vector<HeadList> next_lists_; // of the level enter_level is recording
    std::size_t head_level_ = 0;       // the depth head_lists_ belongs to; 0: none
    std::uint64_t fingerprint_ = 0;    // of the state enter_level made current (no symmetry)
    std::size_t depth_ = 0;            // levels of this unit's path
    UnitStart start_;
    std::size_t prefix_len_ = 0; // choices in start_.prefix
    bool prefix_flat_ = false;
    std::vector<nondet::Indexes> prefix_;
    // Per evidence file: how many leading choices of the path are unchanged since its
    // previous record.
    std::size_t errors_kept_ = 0;
    std::size_t violations_kept_ = 0;
    std::vector<nondet::Indexes> own_;
    bool keep_trace_ = false;
    // The storage's count of writes to current registers when they last held the head's
    // state.
    std::uint64_t current_writes_seen_ = 0;
    bool peek_ = true; // successors are looked up before their level is entered (`peek`)
    // Stepping back puts back the popped levels' variables only (`popped_restores`); the
    // variables of the entries popped (other than slots put back into the rows at once), in
    // the first `popped_count_` of `popped_`.
    bool popped_restores_ = true;
    std::array<std::uint32_t, 64> popped_{};
    std::size_t popped_count_ = 0;
    // A peeked successor's flat rows are shifted slot by slot where they differ from the
    // head's (`slot_shifts`).
    bool slot_shifts_ = true;
    // The head's memo cells are kept across a successor that left the registers alone
    // (`kept_memos`); never while the path's states are kept.
    bool kept_memos_ = true;
    bool peek_stutters_ = true;    // a stutter peek found is stepped back from without entering it
    bool spliced_feed_ = true;     // a changed element of another length is spliced into its part
    bool joined_splices_ = true;   // a row's spliced slots in one splice (`joined_splices`)
    bool queued_splices_ = true;   // both: a row's changed records go to the splice at once
    bool two_slot_splices_ = true; // a splice of two slots in place (`two_slot_splices`)
    // The slots of the row `patch_row` walks that wait for `splice_slots`.
    std::array<std::uint8_t, evaluator::kFlatSlots> spliced_{};
    std::size_t spliced_count_ = 0;
    bool row_in_place_ = true; // a row's changed Boolean or text of the same length in place
    // Undo entries name small and repeated old values by a code (`compact_undo`).
    bool compact_ = true;
    // The head level keeps the old values of the sets and maps it changed by keys too
    // (`head_keyed_values`), in `head_lists_`.
    bool head_keyed_ = true;
    // The fingerprints the set answered this worker for lately, one per slot by their top bits
    // (0: none; no fingerprint is 0): 64 KiB, the successors a search meets again within a few
    // levels of the path (`recent_fingerprints`). Null when off.
    static constexpr unsigned kRecentBits = 13;
    static constexpr std::size_t kRecent = std::size_t{1} << kRecentBits;
    static constexpr unsigned kRecentShift = 64 - kRecentBits;
    std::unique_ptr<std::uint64_t[]> recent_;
    UndoCodes codes_;
    // Of level k * kCheckpointEvery: the undo position of the step from it, and its state
    // (`snapshots_`, a state per checkpoint in storage order).
    std::vector<LogEnd> checkpoints_;
    std::vector<std::optional<Value>> snapshots_;
    // Prefixes handed to thieves: the choices of the levels below `level_end` (the first
    // `point_end` of the picker's), valid while the path does not step back above it.
    struct Given {
        std::size_t level_end;
        std::size_t point_end;
        std::shared_ptr<const ChoicePrefix> node;
    };
    std::vector<Given> given_;
    // The test hook: work is split off at every successor where there is some to split, and
    // kept here until a thief asks or the unit ends.
    bool split_every_ = false;
    std::deque<Work> offered_;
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
    bool kept_row_feeds_ = true; // a flat row's containers too (`kept_row_feeds`)
    std::vector<std::uint32_t> places_;
    std::vector<std::uint64_t> elements_;
    std::vector<evaluator::FlatWords> feed_words_;
    JoinedFeed feed_;
    FeedBytes scratch_; // a part fed through hash_feed before it goes into `feed_`
};

struct InboxCloser {
    WorkerInbox& inbox;
    ~InboxCloser() { inbox.close(); }
};

} // namespace

Outcome<WorkerOutput> run_worker(WorkerInputs in) {
    Shared& shared = *in.shared;
    WorkerInbox inbox(shared, in.index);
    InboxCloser closer{inbox};

    Env env = Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    // Bounded containers may be held flat in this run's registers (set before compiling).
    env.storage->flat_state = runtime::fast_paths().flat_state;
    std::expected<CompiledSpec, TavixError> compiled = [&]() -> std::expected<CompiledSpec, TavixError> {
        try {
            return CompiledSpec::compile(env, std::move(in.parsed));
        } catch (...) {
            return std::unexpected(cast_panic_to_tavix_error(std::current_exception()));
        }
    }();
    if (!compiled) return std::unexpected(Error(std::move(compiled).error()));

    auto errors = store::StoreMut::create(in.dir / "errors.bin");
    if (!errors) return std::unexpected(Error(std::move(errors).error()));
    auto violations = store::StoreMut::create(in.dir / "violations.bin");
    if (!violations) return std::unexpected(Error(std::move(violations).error()));

    Search search(env, *compiled, inbox, in.metrics, *in.table, *errors, *violations, in.undo_codes);
    if (in.split_at_every_successor) search.split_at_every_successor();
    // A unit of stolen work: the picker installed, the registers at the unit's first state.
    const auto run_stolen = [&](Work& work) -> Outcome<void> {
        env.shift();
        env.trace.clear();
        env.pending_diagnostics.clear();
        for (auto& [key, reg] : env.storage->next_vars) reg->set_general(std::nullopt);
        UnitStart start;
        if (work.start) {
            // The split level's state, rebuilt on this thread.
            std::vector<evaluator::VariableRegister*>& regs = search.registers();
            for (std::size_t i = 0; i < regs.size(); ++i) {
                const std::optional<runtime::PortableValue>& v = work.start->state[i];
                if (v)
                    regs[i]->set_general(runtime::from_portable(*v));
                else
                    regs[i]->set_general(std::nullopt);
            }
            start.depth = work.start->depth;
            start.prefix = std::move(work.prefix);
            env.picker = std::move(work.picker);
        } else {
            // The stolen unit starts before init, like the first one: every variable unset,
            // so that no initial state can look like a stutter of this worker's last state.
            for (auto& [key, reg] : env.storage->vars) reg->set_general(std::nullopt);
            if (work.prefix) {
                const std::vector<nondet::Indexes> path = flatten(work.prefix.get());
                env.picker =
                    evaluator::Picker(nondet::BacktrackingPicker::after_prefix(path, *work.picker.as_backtracking()));
            } else {
                env.picker = std::move(work.picker);
            }
        }
        for (const evaluator::MemoCellRef& cell : env.storage->caches) cell->reset();
        env.storage->memo_chose = false;
        return search.run(std::move(start));
    };
    // Then the work the test hook split off and no thief took.
    const auto run_offered = [&]() -> Outcome<void> {
        while (std::optional<Work> w = search.take_offered()) TAVIX_TRY_VOID(run_stolen(*w));
        return {};
    };
    StealChannel& mine = *shared.channels[in.index];
    if (in.index == 0) {
        mine.set_working(true);
        TAVIX_TRY_VOID(search.run(UnitStart{}));
        TAVIX_TRY_VOID(run_offered());
        mine.set_working(false);
    }

    const std::uint16_t n = shared.workers;
    const std::uint16_t victim = static_cast<std::uint16_t>((in.index + 1) % n);
    if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 != n) {
        while (shared.idle.load(std::memory_order_seq_cst) < n) {
            auto slot = std::make_shared<ReplySlot>();
            if (!shared.channels[victim]->send(StealRequest(slot))) break;
            std::optional<Answer> answer = slot->wait(*shared.channels[victim]);
            if (!answer) break; // the victim finished with the request unanswered
            if (!answer->has_value()) {
                std::this_thread::sleep_for(kRefusedPause);
                continue;
            }
            mine.set_working(true);
            TAVIX_TRY_VOID(run_stolen(**answer));
            TAVIX_TRY_VOID(run_offered());
            mine.set_working(false);
            if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 == n) break;
        }
    }

    auto errors_store = std::move(*errors).close();
    if (!errors_store) return std::unexpected(Error(std::move(errors_store).error()));
    auto violations_store = std::move(*violations).close();
    if (!violations_store) return std::unexpected(Error(std::move(violations_store).error()));
    return WorkerOutput{std::move(*errors_store), std::move(*violations_store), in.metrics.statistics()};
}

} // namespace tavix::engine::checker::search
