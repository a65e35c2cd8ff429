#pragma once
// The backtracking picker: enumerates every combination of positions of the choice points of
// a path depth-first, as one mixed-radix counter whose last-asked point varies fastest, and
// splits its remaining work with `steal`.
//
// A model checker's path can be millions of levels deep, with a choice point or two per
// level, so the picker stores a choice point in one word when it is a plain position below
// 2^31 of a bound below 2^31 (anything else goes to the heap behind that word), and a level
// mark in one byte.
#include "engine/nondet/bounds.hpp"
#include "engine/runtime/chunked_stack.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::nondet {

struct Choice {
    Indexes indexes;
    bool exhausted = false; // this picker will not try further values here

    friend bool operator==(const Choice&, const Choice&) = default;
};

struct BacktrackingSelection {
    Indexes indexes;
    std::size_t choice = 0; // its choice point in the picker's list
};

// One choice point in one word: (index << 33) | (bound << 2) | (exhausted << 1) | 1 for a
// plain position with index and bound below 2^31; otherwise the address of a heap Choice.
class PackedChoice {
public:
    explicit PackedChoice(const Choice& c);
    PackedChoice(const PackedChoice& other);
    PackedChoice(PackedChoice&& other) noexcept : w_(std::exchange(other.w_, 1)) {}
    PackedChoice& operator=(const PackedChoice&) = delete;
    ~PackedChoice();

    Choice unpack() const;
    Indexes indexes() const;
    bool exhausted() const noexcept;
    void set_exhausted() noexcept;
    // `wrapped_increment` of the position (clearing nothing else); true when it wrapped.
    bool increment();
    bool at_max() const;

private:
    bool is_inline() const noexcept { return (w_ & 1) != 0; }
    std::uint64_t index() const noexcept { return w_ >> 33; }
    std::uint64_t bound() const noexcept { return (w_ >> 2) & kMask31; }
    Choice& heap() const noexcept { return *reinterpret_cast<Choice*>(w_); }

    static constexpr std::uint64_t kMask31 = (std::uint64_t{1} << 31) - 1;
    std::uintptr_t w_;
};
static_assert(sizeof(PackedChoice) == 8);

struct PickerSplit;

class BacktrackingPicker {
public:
    BacktrackingPicker() = default;

    // A new choice point asks the domain for its bounds; a recorded one is answered as recorded.
    [[nodiscard]] Outcome<std::optional<BacktrackingSelection>> pick(Domain domain);
    // Panics when the selection's choice point no longer exists.
    std::optional<BacktrackingSelection> retry(BacktrackingSelection selection);

    // Commits the step in progress.
    void step_forward();
    // Returns to the state before the last committed step, with the next combination of its
    // choice points; false when there is none (or nothing was committed).
    bool step_back();
    // Hands the remaining values of the first splittable choice point to a new picker.
    std::optional<BacktrackingPicker> steal();

    // `steal` for a thief that starts from the state in which the split point's level was
    // evaluated instead of replaying the path to it: the new picker holds only that level's
    // points up to the split one (the last advanced), so its first step evaluates that level.
    std::optional<PickerSplit> split();
    // The points of `prefix`, each given away, then those of `rest`, with no committed level:
    // a picker that replays a path from its start (for work taken from a picker that did not
    // start there itself).
    static BacktrackingPicker after_prefix(const std::vector<Indexes>& prefix, const BacktrackingPicker& rest);

    std::size_t choice_count() const noexcept { return choices_.size(); }
    Choice choice(std::size_t i) const { return choices_[i].unpack(); }
    Indexes indexes(std::size_t i) const { return choices_[i].indexes(); }
    // Committed levels.
    std::size_t level_count() const noexcept { return marks_.size(); }
    std::size_t position() const noexcept { return position_; }
    std::size_t base() const noexcept { return base_; }

private:
    // The first choice point that is neither given away nor at its maximum, with its level
    // and that level's first point.
    struct Found {
        std::size_t point, level, first_point;
    };
    std::optional<Found> splittable();
    // A point before `at` may be able to advance again.
    void lower_hint(std::size_t at) noexcept;
    void push_mark(std::size_t count);
    std::size_t pop_mark();

    runtime::ChunkedStack<PackedChoice> choices_;
    // Choice points per committed level; 255 means "see wide_marks_".
    runtime::ChunkedStack<std::uint8_t> marks_;
    std::vector<std::size_t> wide_marks_;
    std::size_t position_ = 0;
    std::size_t base_ = 0;
    // Every point before `hint_` is given away or at its maximum (they only change by being
    // removed), so a search for work starts there; `hint_level_` is the level whose first
    // point is `hint_first_`, at or before `hint_`, and `hint_wide_` the wide marks before it.
    std::size_t hint_ = 0;
    std::size_t hint_level_ = 0;
    std::size_t hint_first_ = 0;
    std::size_t hint_wide_ = 0;
};

struct PickerSplit {
    BacktrackingPicker work;
    std::size_t level = 0;       // the split point's level (0 = the first committed one)
    std::size_t first_point = 0; // index of that level's first choice point in the victim
};

} // namespace tavix::engine::nondet
