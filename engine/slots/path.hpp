#pragma once
// The depth-first path of a search over slots (doc/slot-tier.md, "The search over slots"): the
// head state, and per level the old words of what its step changed, so that stepping back puts
// them back. Every `kCheckpointEvery` levels the state is kept whole, so the state of any level
// (wanted by a thief) is rebuilt by undoing at most that many levels. A widening that moved words
// carries the head, the checkpoints and every entry to the new layout version (`relayout`).
#include "engine/runtime/chunked_stack.hpp"
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavix::engine::slots {

class SlotPath {
public:
    static constexpr std::size_t kCheckpointEvery = 256;

    // Level 0 is `start` (a unit's first state).
    explicit SlotPath(SlotState start);

    const SlotState& head() const noexcept { return head_; }
    const LayoutRef& layout() const noexcept { return head_.layout_ref(); }
    std::size_t depth() const noexcept { return levels_.size(); }

    // `next` (of the head's layout version) becomes the head one level deeper: an entry per word
    // that differs from the head's.
    void enter(const SlotState& next);
    // The same where `next` differs from the head only in the words of `vars` (each once) and
    // the words `words` (offsets, repeats allowed).
    void enter(const SlotState& next, std::span<const std::uint32_t> vars, std::span<const std::uint32_t> words = {});
    // Back to the level before; false at level 0. `also`, a state with the head's words, has
    // the same words put back.
    bool step_back();
    bool step_back(SlotState& also) { return step_back_into(&also); }
    // The variables whose words the last `enter` or `step_back` changed, ascending.
    std::span<const std::uint32_t> changed() const {
        if (changed_pending_ != Pending::None) settle_changed();
        return {changed_.data(), changed_n_};
    }
    // The words the last `step_back` put back.
    std::span<const std::uint32_t> changed_words() const noexcept { return {changed_words_.data(), changed_words_n_}; }

    // The state at a level of the path (0 to `depth()`).
    SlotState state_at(std::size_t level) const;

    // Carries the path to `r.to()`: the head and checkpoints through their values, each entry by
    // the new offset of its word, and the entries of a variable whose words lost their meaning
    // (`Relayout::rewritten`) made again from its values level by level. The path's length once.
    void relayout(const Relayout& r);

private:
    // An undo entry in 8 bytes: the word's offset with its kind in the top bits, and a code.
    // Most changed words are a small step from their new value (a counter, a program counter, an
    // element id, a mask gaining a bit), so the old word is kept as its difference from the new
    // one where that fits 32 bits (`kDelta`), else whole in `wides_` (`kWide`); a general word's
    // old value is the next of `olds_` (`kGeneral`). Undoing an entry always finds the word at
    // its new value (a level names a word once, and levels are undone deepest first).
    struct Entry {
        std::uint32_t at;   // offset | kind << kKindShift
        std::uint32_t code; // kDelta: old - new, as a 32-bit signed number
    };
    static constexpr std::uint32_t kKindShift = 30;
    static constexpr std::uint32_t kOffsetMask = (1U << kKindShift) - 1;
    static constexpr std::uint32_t kDelta = 0;
    static constexpr std::uint32_t kWide = 1;
    static constexpr std::uint32_t kGeneral = 2;
    static std::uint32_t offset_of(Entry e) noexcept { return e.at & kOffsetMask; }
    static std::uint32_t kind_of(Entry e) noexcept { return e.at >> kKindShift; }
    // Where the entries, wide old words and general old values end: kept with each checkpoint,
    // so that `state_at` finds a level's entries from the nearest kept state.
    struct Ends {
        std::size_t entries = 0;
        std::size_t wides = 0;
        std::size_t olds = 0;
    };
    struct Checkpoint {
        SlotState state;
        Ends ends;
    };
    // Pushes the entry of a plain word at `offset` whose old word is `old` and new word `now`:
    // true where it is not a `kDelta` (its old word kept whole).
    static bool push_word(runtime::ChunkedStack<Entry>& entries, runtime::ChunkedStack<Word>& wides,
                          std::uint32_t offset, Word old, Word now);
    // The old word of a plain entry, whose word in the state being undone is `now`; a wide one
    // takes the last of `wides` before `w`.
    static Word old_word(Entry e, Word now, const runtime::ChunkedStack<Word>& wides, std::size_t& w) noexcept;
    // Undoes the entries [from, to) into `state`, last first; the wide old words and general old
    // values of those entries end at `ends.wides`, `ends.olds`.
    void undo(SlotState& state, std::size_t from, std::size_t to, Ends ends) const;
    // Level entries [from, to), every one a `kDelta`, undone into the head (and `also`),
    // deepest first, noting the words and variables: false, having done nothing, where they
    // cross a chunk.
    bool undo_plain_level(SlotState* also, std::size_t from, std::size_t to);
    void tables_of(const Layout& layout);
    // Both `step_back`s: `also` (when given) has the same words put back as the head.
    bool step_back_into(SlotState* also);
    Ends ends() const noexcept { return Ends{entries_.size(), wides_.size(), olds_.size()}; }
    void enter_word(const SlotState& next, std::uint32_t i);
    void end_level(std::size_t entries_before);
    [[gnu::noinline]] void keep_checkpoint();
    // Out of line, as `keep_checkpoint`: in line, a `SlotState`'s destruction would have the
    // compiler split `step_back_into` into a shell and a body, a call and its registers' saving
    // more per level stepped back.
    [[gnu::noinline]] void drop_checkpoint();
    // `changed_` made when asked (a search asks only while today's closures read the registers):
    // after an `enter`, the variables of the last level's entries; after a `step_back`, those of
    // the words it put back.
    void settle_changed() const;
    // Sorts `changed_` and keeps each variable once.
    void unique_changed() const;
    // Room in `changed_` and `changed_words_` for `n` each.
    void changed_room(std::size_t n) const {
        if (changed_.size() < n || changed_words_.size() < n) [[unlikely]]
            grow_changed(n);
    }
    void grow_changed(std::size_t n) const;

    SlotState head_;
    runtime::ChunkedStack<Entry> entries_;
    runtime::ChunkedStack<Word> wides_;
    runtime::ChunkedStack<Value> olds_;
    // Per level: how many entries it has (its wide and general old values are counted by its
    // entries' kinds), with `kMixed` where one of them is not a `kDelta` (stepping back past a
    // level of small steps alone then looks at no entry's kind).
    runtime::ChunkedStack<std::uint32_t> levels_;
    static constexpr std::uint32_t kMixed = 1U << 31;
    static std::uint32_t count_of(std::uint32_t level) noexcept { return level & ~kMixed; }
    bool mixed_ = false;                  // the level being entered has an entry that is not a `kDelta`
    std::vector<Checkpoint> checkpoints_; // checkpoints_[k]: the state at level (k + 1) * kCheckpointEvery
    // The first `changed_n_` and `changed_words_n_` of these (their storage only grows).
    mutable std::vector<std::uint32_t> changed_;
    mutable std::size_t changed_n_ = 0;
    enum class Pending : std::uint8_t { None, Entered, SteppedBack };
    mutable Pending changed_pending_ = Pending::None;
    mutable std::vector<std::uint32_t> changed_words_;
    std::size_t changed_words_n_ = 0;
    std::vector<std::uint32_t> variable_of_; // per word of the layout: its variable
    std::vector<char> general_;              // per word of the layout: it is general
    bool any_general_ = false;
};

// The fingerprint feed of a search's head, kept per variable: each variable's part of the joined
// bytes, fed again only for the variables a step changed (`SlotPath::changed`); the hash is
// `slot_hash`'s.
class KeptSlotFeed {
public:
    // Feeds every variable of `state`.
    void reset(const SlotState& state);
    // Feeds again the variables `changed` of `state` (a state of the same layout version as the
    // last `reset`).
    void update(const SlotState& state, std::span<const std::uint32_t> changed);
    std::uint64_t hash() const;
    const std::string& bytes() const noexcept { return joined_; }

private:
    std::vector<std::string> parts_;
    std::string joined_;
};

} // namespace tavix::engine::slots
