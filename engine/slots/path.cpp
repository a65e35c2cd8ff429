/*
 * Records a search's descent as undo entries, so that the head state can be moved one level down
 * or up in place. Entering a level compares words with the head, pushes the old value of each that
 * differs, then closes the level with its entry count and at times a whole copy of the state.
 * Stepping back reads the same stacks from their ends, so old values must be pushed in entry order
 * and taken in reverse. Rebuilding a level applies that undoing to a copy, and a relayout replays
 * it to code the path anew. The kept feed at the end joins bytes per variable and hashes them.
 */
#include "engine/slots/path.hpp"

#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/feed.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tavix::engine::slots {
namespace {

std::vector<std::uint32_t> variables_of_words(const Layout& layout) {
    std::vector<std::uint32_t> out(layout.words(), 0);
    for (std::uint32_t i = 0; i < layout.variables().size(); ++i) {
        const Variable& v = layout.variables()[i];
        std::fill(out.begin() + v.offset, out.begin() + v.offset + v.words, i);
    }
    return out;
}

bool is_general(const Layout& layout, std::uint32_t offset) {
    return layout.general_index(offset) != Layout::kNotGeneral;
}

} // namespace

SlotPath::SlotPath(SlotState start) : head_(std::move(start)) {
    // An entry keeps its offset in 30 bits below a two-bit kind; a wider layout would let an
    // offset spill into the kind.
    if (head_.layout().words() > kOffsetMask) runtime::panic("A layout too wide for the search's path");
    tables_of(head_.layout());
}

// Must run again whenever the head's layout changes, since both tables are indexed by word offset.
void SlotPath::tables_of(const Layout& layout) {
    variable_of_ = variables_of_words(layout);
    general_.assign(layout.words(), 0);
    for (std::uint32_t i = 0; i < layout.words(); ++i) general_[i] = is_general(layout, i) ? 1 : 0;
    any_general_ = std::find(general_.begin(), general_.end(), 1) != general_.end();
}

[[gnu::always_inline]] inline bool SlotPath::push_word(runtime::ChunkedStack<Entry>& entries,
                                                       runtime::ChunkedStack<Word>& wides, std::uint32_t offset,
                                                       Word old, Word now) {
    // The subtraction wraps and is then read as signed: old 5 and new 7 give -2, stored as
    // 0xFFFFFFFE.
    const auto delta = static_cast<std::int64_t>(old - now);
    if (delta >= INT32_MIN && delta <= INT32_MAX) [[likely]] {
        entries.push_back(Entry{offset, static_cast<std::uint32_t>(static_cast<std::int32_t>(delta))});
        return false;
    }
    // The entry holds no index into `wides`: it is matched by order alone, so each wide entry must
    // push exactly one word here.
    wides.push_back(old);
    entries.push_back(Entry{offset | (kWide << kKindShift), 0});
    return true;
}

// Not for a `kGeneral` entry: anything but a `kDelta` moves `w` down, which would take another
// entry's wide word.
[[gnu::always_inline]] inline Word SlotPath::old_word(Entry e, Word now, const runtime::ChunkedStack<Word>& wides,
                                                      std::size_t& w) noexcept {
    // The code is widened through the signed type so that a negative difference keeps its sign:
    // new 7 with code 0xFFFFFFFE gives 7 - 2 = 5, not 7 + 4294967294.
    if (kind_of(e) == kDelta)
        return now + static_cast<Word>(static_cast<std::int64_t>(static_cast<std::int32_t>(e.code)));
    return wides[--w];
}

void SlotPath::grow_changed(std::size_t n) const {
    if (changed_.size() < n) changed_.resize(std::max(n, changed_.size() * 2));
    if (changed_words_.size() < n) changed_words_.resize(std::max(n, changed_words_.size() * 2));
}

void SlotPath::unique_changed() const {
    const std::size_t n = changed_n_;
    if (n <= 1) return;
    std::uint32_t* const v = changed_.data();
    if (n > 16) {
        std::sort(v, v + n);
    } else {
        // A level changes a few variables.
        for (std::size_t i = 1; i < n; ++i) {
            // Insertion sort: 3, 1, 3 becomes 1, 3, 3, and the `unique` below then leaves two
            // variables.
            const std::uint32_t x = v[i];
            std::size_t j = i;
            for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
            v[j] = x;
        }
    }
    changed_n_ = static_cast<std::size_t>(std::unique(v, v + n) - v);
}

// Works from what the last move left behind, so it answers for that move only until the next one.
// After an `enter` the level's entries are still on the stack; after a step back they are gone,
// and the offsets noted in `changed_words_` stand in for them.
void SlotPath::settle_changed() const {
    const Pending pending = changed_pending_;
    changed_pending_ = Pending::None;
    changed_n_ = 0;
    if (pending == Pending::SteppedBack) {
        for (std::size_t j = 0; j < changed_words_n_; ++j) {
            const std::uint32_t var = variable_of_[changed_words_[j]];
            // Drops only neighbouring repeats, which keeps the list short for a variable of
            // several words; `unique_changed` removes the rest. The step back already made room in
            // `changed_` for one variable a word.
            if (changed_n_ == 0 || changed_[changed_n_ - 1] != var) changed_[changed_n_++] = var;
        }
        unique_changed();
        return;
    }
    if (levels_.empty()) return;
    changed_room(count_of(levels_.back()));
    for (std::size_t k = entries_.size() - count_of(levels_.back()); k < entries_.size(); ++k) {
        const std::uint32_t var = variable_of_[offset_of(entries_[k])];
        if (changed_n_ == 0 || changed_[changed_n_ - 1] != var) changed_[changed_n_++] = var;
    }
    unique_changed();
}

[[gnu::always_inline]] inline void SlotPath::enter_word(const SlotState& next, std::uint32_t i) {
    const Word w = next.data()[i];
    const Word h = head_.data()[i];
    if (h == w) return;
    if (general_[i] != 0) [[unlikely]] {
        // The old value is saved before `set_general` replaces it in the head.
        olds_.push_back(head_.general(i));
        entries_.push_back(Entry{i | (kGeneral << kKindShift), 0});
        head_.set_general(i, next.general(i));
        mixed_ = true;
    } else {
        if (push_word(entries_, wides_, i, h, w)) [[unlikely]]
            mixed_ = true;
        head_.set_word(i, w);
    }
}

void SlotPath::keep_checkpoint() {
    // Taken once the level is closed, so the ends take in all its entries and the copy is the
    // state they lead to.
    checkpoints_.push_back(Checkpoint{head_, ends()});
}

void SlotPath::drop_checkpoint() {
    checkpoints_.pop_back();
}

// Closes a level even where no word changed: its count is then 0 and the depth still grows by one.
// `mixed_` is moved into the level's top bit and cleared, ready for the next level.
[[gnu::always_inline]] inline void SlotPath::end_level(std::size_t entries_before) {
    levels_.push_back(static_cast<std::uint32_t>(entries_.size() - entries_before));
    if (mixed_) [[unlikely]] {
        levels_.back() |= kMixed;
        mixed_ = false;
    }
    if (levels_.size() % kCheckpointEvery == 0) [[unlikely]]
        keep_checkpoint();
}

// Looks at every word of the layout, for callers that don't know which words may differ.
void SlotPath::enter(const SlotState& next) {
    const std::size_t before = entries_.size();
    const auto words = static_cast<std::uint32_t>(next.words().size());
    for (std::uint32_t i = 0; i < words; ++i) enter_word(next, i);
    end_level(before);
    changed_pending_ = Pending::Entered;
}

void SlotPath::enter(const SlotState& next, std::span<const std::uint32_t> vars, std::span<const std::uint32_t> words) {
    const std::size_t before = entries_.size();
    const std::span<const Variable> all = head_.layout().variables();
    for (const std::uint32_t v : vars)
        for (std::uint32_t i = all[v].offset; i < all[v].offset + all[v].words; ++i) enter_word(next, i);
    // (A word named twice has the head's word the second time: no second entry.) The words are
    // a step's writes, nearly all plain: read and written through pointers held here, which a
    // store of a word would otherwise make the compiler load again for each.
    const Word* const to = next.data();
    Word* const head = head_.data();
    const char* const general = general_.data();
    // Room is asked for `words.size()` entries, the most the loop can write; words equal to the
    // head's use none. The entries of `vars` are already on the stack by now.
    if (Entry* const room = any_general_ ? nullptr : entries_.room_in_top(words.size())) [[likely]] {
        // Every word plain and room for an entry each in the top chunk: written in place, the
        // stack's bounds moved once.
        std::size_t k = 0;
        for (const std::uint32_t i : words) {
            const Word w = to[i];
            const Word h = head[i];
            if (h == w) continue;
            const auto delta = static_cast<std::int64_t>(h - w);
            if (delta >= INT32_MIN && delta <= INT32_MAX) [[likely]] {
                room[k++] = Entry{i, static_cast<std::uint32_t>(static_cast<std::int32_t>(delta))};
            } else {
                wides_.push_back(h);
                room[k++] = Entry{i | (kWide << kKindShift), 0};
                mixed_ = true;
            }
            // Written inside the loop, not after it: with offsets 4, 4 the second visit must find
            // the new word and skip, or the level would hold two entries for one word.
            head[i] = w;
        }
        // Until this call the entries written in place are not counted by the stack, and
        // `end_level` takes the level's count from its size.
        entries_.pushed(k);
        end_level(before);
        changed_pending_ = Pending::Entered;
        return;
    }
    for (const std::uint32_t i : words) {
        const Word w = to[i];
        const Word h = head[i];
        if (h == w) continue;
        // A general word needs its old `Value` kept, not just its word, so it takes the longer
        // way.
        if (general[i] != 0) [[unlikely]] {
            enter_word(next, i);
            continue;
        }
        if (push_word(entries_, wides_, i, h, w)) [[unlikely]]
            mixed_ = true;
        head[i] = w;
    }
    end_level(before);
    changed_pending_ = Pending::Entered;
}

// Leaves the path's own stacks as they are and copies general values out of them. The order
// matters across levels: a word that went 5, 7, 10 has differences -2 and -3, and only from the
// last back does 10 give 7 and then 5.
void SlotPath::undo(SlotState& state, std::size_t from, std::size_t to, Ends ends) const {
    std::size_t o = ends.olds;
    std::size_t w = ends.wides;
    for (std::size_t k = to; k-- > from;) {
        const Entry e = entries_[k];
        const std::uint32_t at = offset_of(e);
        if (kind_of(e) == kGeneral)
            state.set_general(at, olds_[--o]);
        else
            state.set_word(at, old_word(e, state.data()[at], wides_, w));
    }
}

bool SlotPath::step_back() {
    return step_back_into(nullptr);
}

// Only for a level without `kMixed`: it reads no entry's kind and leaves `wides_` and `olds_`
// alone.
[[gnu::always_inline]] inline bool SlotPath::undo_plain_level(SlotState* also, std::size_t from, std::size_t to) {
    // Null sends the caller to the general loop, so nothing may be changed before this test.
    const Entry* const level = entries_.contiguous(from, to);
    if (level == nullptr) return false;
    const std::size_t n = to - from;
    // Comes before the pointer below is taken, as growing the vector can move its storage.
    changed_room(n);
    std::uint32_t* const words = changed_words_.data();
    Word* const head = &head_.word_at(0);
    Word* const other = also != nullptr ? &also->word_at(0) : nullptr;
    for (std::size_t j = 0; j < n; ++j) {
        const Entry e = level[n - 1 - j];
        const std::uint32_t at = offset_of(e);
        words[j] = at;
        const Word old = head[at] + static_cast<Word>(static_cast<std::int64_t>(static_cast<std::int32_t>(e.code)));
        if (other != nullptr) other[at] = old;
        head[at] = old;
    }
    changed_words_n_ = n;
    changed_pending_ = Pending::SteppedBack;
    entries_.truncate(from);
    return true;
}

// At level 0 nothing is touched, and `changed` still answers for the move before.
bool SlotPath::step_back_into(SlotState* also) {
    if (levels_.empty()) return false;
    // Tested before the level is popped: leaving level 256 must drop the checkpoint made on
    // entering it, and after the pop the size would be 255.
    if (levels_.size() % kCheckpointEvery == 0) [[unlikely]]
        drop_checkpoint();
    const std::uint32_t level = levels_.back();
    const std::size_t from = entries_.size() - count_of(level);
    levels_.pop_back();
    // Most levels changed plain words by small steps alone.
    if ((level & kMixed) == 0 && undo_plain_level(also, from, entries_.size())) return true;
    const std::size_t n = entries_.size() - from;
    changed_room(n);
    std::uint32_t* const words = changed_words_.data();
    std::size_t o = olds_.size();
    std::size_t w = wides_.size();
    for (std::size_t k = entries_.size(), j = 0; k-- > from; ++j) {
        const Entry e = entries_[k];
        const std::uint32_t at = offset_of(e);
        words[j] = at;
        if (kind_of(e) == kGeneral) {
            --o;
            // `also` takes its copy first, because the next line moves the value out of the stack.
            if (also != nullptr) also->set_general(at, olds_[o]);
            head_.set_general(at, std::move(olds_[o]));
        } else {
            // The old word is worked out from the head alone and given to both, which is why
            // `also` must have held the same words.
            const Word old = old_word(e, head_.data()[at], wides_, w);
            if (also != nullptr) also->set_word(at, old);
            head_.set_word(at, old);
        }
    }
    changed_words_n_ = n;
    changed_pending_ = Pending::SteppedBack;
    entries_.truncate(from);
    // The cursors have moved down past just this level's wide words and general values, so they
    // are the new ends.
    wides_.truncate(w);
    olds_.truncate(o);
    return true;
}

SlotState SlotPath::state_at(std::size_t level) const {
    if (level > depth()) runtime::panic("A level below the path's head");
    // The nearest kept state at or above the level: a checkpoint, or the head.
    const std::size_t k = (level + kCheckpointEvery - 1) / kCheckpointEvery; // checkpoint k at level k * every
    // With depth 600, level 300 gives k = 2, so the walk starts from the checkpoint at level 512;
    // with depth 400 that one does not exist yet and the head is used.
    std::size_t from_level = depth();
    const SlotState* from = &head_;
    Ends end = ends();
    if (k >= 1 && k <= checkpoints_.size()) {
        from_level = k * kCheckpointEvery;
        from = &checkpoints_[k - 1].state;
        end = checkpoints_[k - 1].ends;
    }
    SlotState out = *from;
    if (from_level == level) return out;
    // Levels from_level down to level + 1 (fewer than kCheckpointEvery of them): their entries
    // end where the kept state's do.
    std::size_t begin = end.entries;
    // `levels_[l]` counts the entries that lead from level l to l + 1, so going from 512 to 300
    // sums indices 300 to 511.
    for (std::size_t l = level; l < from_level; ++l) begin -= count_of(levels_[l]);
    undo(out, begin, end.entries, end);
    return out;
}

// Goes down the path from the head to decode each level in both layouts, then up again to code it,
// since differences and stack positions depend on the order of pushing. The members are replaced
// only at the end, as both passes read the old ones.
void SlotPath::relayout(const Relayout& r) {
    const Layout& to = *r.to();
    if (to.words() > kOffsetMask) runtime::panic("A layout too wide for the search's path");
    const auto rewritten = [&r](std::uint32_t var) {
        return std::find(r.rewritten().begin(), r.rewritten().end(), var) != r.rewritten().end();
    };

    // Walking down from the head: `old` is the state at the level being rebuilt in the old
    // version, `now` the same state in the new one; each new entry keeps the word of the level
    // below, as the old one did.
    SlotState old = head_;
    SlotState now = relay_state(r, head_);
    // The levels' new entries, deepest first, decoded; coded in path order afterwards.
    struct Item {
        std::uint32_t offset;
        bool general;
        Word old; // a plain word's old and new words
        Word now;
    };
    struct Built {
        std::vector<Item> items;
        std::vector<Value> olds;
    };
    std::vector<Built> built(levels_.size());
    std::vector<std::uint32_t> rewritten_changed;
    Ends end = ends();
    for (std::size_t l = levels_.size(); l-- > 0;) {
        const std::size_t begin = end.entries - count_of(levels_[l]);
        std::size_t wide_count = 0;
        std::size_t general_count = 0;
        // A level records only how many entries it has, so its share of the wide words and general
        // values is found by counting kinds.
        for (std::size_t k = begin; k < end.entries; ++k) {
            wide_count += kind_of(entries_[k]) == kWide ? 1 : 0;
            general_count += kind_of(entries_[k]) == kGeneral ? 1 : 0;
        }
        const Ends start{begin, end.wides - wide_count, end.olds - general_count};
        Built& b = built[l];
        rewritten_changed.clear();
        // Runs forwards although undoing runs backwards: a level names a word once, so `old` still
        // has every word's new value for the differences. It is undone only after this loop.
        for (std::size_t k = begin, o = start.olds, w = start.wides; k < end.entries; ++k) {
            const Entry e = entries_[k];
            const std::uint32_t offset = offset_of(e);
            const std::uint32_t var = variable_of_[offset];
            const Value* general = kind_of(e) == kGeneral ? &olds_[o++] : nullptr;
            Word old_w = 0;
            if (kind_of(e) == kWide)
                old_w = wides_[w++];
            else if (kind_of(e) == kDelta)
                old_w = old.data()[offset] +
                        static_cast<Word>(static_cast<std::int64_t>(static_cast<std::int32_t>(e.code)));
            // Skipped only after the cursors `o` and `w` have moved past the entry's old value;
            // skipping earlier would pair later entries with the wrong ones.
            if (rewritten(var)) {
                if (std::find(rewritten_changed.begin(), rewritten_changed.end(), var) == rewritten_changed.end())
                    rewritten_changed.push_back(var);
                continue;
            }
            const std::optional<std::uint32_t> at = r.word(offset);
            if (!at) runtime::panic("A word of a variable kept by a widening has no place in the new layout");
            if (general != nullptr) {
                b.olds.push_back(*general);
                b.items.push_back(Item{*at, true, 0, 0});
                now.set_general(*at, *general);
            } else {
                // The word at this level is read from `now` before the next line puts the old one
                // there.
                b.items.push_back(Item{*at, false, old_w, now.data()[*at]});
                now.set_word(*at, old_w);
            }
        }
        // From here `old` is the state one level up the path, which the decoding below needs.
        undo(old, begin, end.entries, end);
        end = start;
        // The rewritten variables this level changed: their words at the level before, from their
        // values, against the words they have at this level.
        for (const std::uint32_t var : rewritten_changed) {
            // Encoded into a copy, so that `now` still has this level's words to compare with.
            // Only words that differ become entries, so a level's count may change in the new
            // layout.
            SlotState scratch = now;
            if (encode(scratch, var, decode(old, var)))
                runtime::panic("A state of a layout does not fit the layout widened from it");
            const Variable& v = to.variables()[var];
            for (std::uint32_t i = v.offset; i < v.offset + v.words; ++i) {
                if (scratch.words()[i] == now.words()[i]) continue;
                if (is_general(to, i)) {
                    b.olds.push_back(scratch.general(i));
                    b.items.push_back(Item{i, true, 0, 0});
                    now.set_general(i, scratch.general(i));
                } else {
                    b.items.push_back(Item{i, false, scratch.words()[i], now.words()[i]});
                    now.set_word(i, scratch.words()[i]);
                }
            }
        }
    }
    // In path order; a level's general old values in the order of its entries that have one.
    runtime::ChunkedStack<Entry> entries;
    runtime::ChunkedStack<Word> wides;
    runtime::ChunkedStack<Value> olds;
    runtime::ChunkedStack<std::uint32_t> levels;
    std::vector<Checkpoint> checkpoints;
    checkpoints.reserve(checkpoints_.size());
    for (std::size_t l = 0; l < built.size(); ++l) {
        std::size_t g = 0;
        bool mixed = false;
        for (const Item& item : built[l].items) {
            if (item.general) {
                olds.push_back(std::move(built[l].olds[g++]));
                entries.push_back(Entry{item.offset | (kGeneral << kKindShift), 0});
                mixed = true;
            } else {
                // The call stands left of `||` on purpose: the other way round, once `mixed` is
                // true the entry would not be pushed at all. Its kind is chosen afresh, from the
                // new layout's words.
                mixed = push_word(entries, wides, item.offset, item.old, item.now) || mixed;
            }
        }
        levels.push_back(static_cast<std::uint32_t>(built[l].items.size()) | (mixed ? kMixed : 0));
        built[l] = Built{};
        // At l = 255 the new stacks hold exactly the first 256 levels, so their sizes are the ends
        // of `checkpoints_[0]`.
        if ((l + 1) % kCheckpointEvery == 0) {
            const Checkpoint& c = checkpoints_[(l + 1) / kCheckpointEvery - 1];
            checkpoints.push_back(Checkpoint{relay_state(r, c.state), Ends{entries.size(), wides.size(), olds.size()}});
        }
    }

    head_ = relay_state(r, head_);
    entries_ = std::move(entries);
    wides_ = std::move(wides);
    olds_ = std::move(olds);
    levels_ = std::move(levels);
    checkpoints_ = std::move(checkpoints);
    // Left until now because the walk above looks up `variable_of_` by old offsets.
    tables_of(to);
    // The last move's variables are forgotten: `changed` is empty until the next `enter` or step
    // back.
    changed_n_ = 0;
    changed_pending_ = Pending::None;
}

void KeptSlotFeed::reset(const SlotState& state) {
    const std::size_t n = state.layout().variables().size();
    parts_.assign(n, std::string());
    joined_.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        feed_variable(state, i, parts_[i]);
        joined_ += parts_[i];
    }
}

// Relies on `parts_` from a `reset` with the same variables, as it indexes them directly. With
// nothing changed the joined bytes stay as they were.
void KeptSlotFeed::update(const SlotState& state, std::span<const std::uint32_t> changed) {
    if (changed.empty()) return;
    for (const std::uint32_t i : changed) {
        parts_[i].clear();
        feed_variable(state, i, parts_[i]);
    }
    // Joined again in full, in variable order, because a part fed again may differ in length and
    // shift those after it.
    joined_.clear();
    for (const std::string& p : parts_) joined_ += p;
}

std::uint64_t KeptSlotFeed::hash() const {
    return runtime::FingerprintHasher::of_bytes(joined_.data(), joined_.size());
}

} // namespace tavix::engine::slots
