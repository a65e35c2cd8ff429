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
    bool step_back(SlotState& also);
    // The variables whose words the last `enter` or `step_back` changed, ascending.
    std::span<const std::uint32_t> changed() const noexcept { return changed_; }
    // The words the last `step_back(also)` put back.
    std::span<const std::uint32_t> changed_words() const noexcept { return changed_words_; }

    // The state at a level of the path (0 to `depth()`).
    SlotState state_at(std::size_t level) const;

    // Carries the path to `r.to()`: the head and checkpoints through their values, each entry by
    // the new offset of its word, and the entries of a variable whose words lost their meaning
    // (`Relayout::rewritten`) made again from its values level by level. The path's length once.
    void relayout(const Relayout& r);

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t general; // 1: the old value is the next of `olds_`
        Word old;
    };
    // Undoes the entries [from, to) of `entries` into `state`, last first, with the general old
    // values ending at `olds_end`.
    void undo(SlotState& state, std::size_t from, std::size_t to, std::size_t olds_end) const;
    void note_changed(std::uint32_t offset);
    void enter_word(const SlotState& next, std::uint32_t i);

    SlotState head_;
    runtime::ChunkedStack<Entry> entries_;
    std::vector<Value> olds_;
    // Per level: where its entries and general old values start.
    struct Level {
        std::size_t entries;
        std::size_t olds;
    };
    std::vector<Level> levels_;
    std::vector<SlotState> checkpoints_; // checkpoints_[k]: the state at level (k + 1) * kCheckpointEvery
    std::vector<std::uint32_t> changed_;
    std::vector<std::uint32_t> changed_words_;
    std::vector<std::uint32_t> variable_of_; // per word of the layout: its variable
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
