#pragma once
// The backtracking picker: enumerates every combination of positions of the choice points of
// a path depth-first, as one mixed-radix counter whose last-asked point varies fastest, and
// splits its remaining work with `steal`.
//
// A model checker's path can be millions of levels deep, with a choice point or two per
// level, so the picker stores a choice point in 4 bytes when it is a plain position below
// 2^15 of a bound below 2^15 (`ChoiceStack`; anything else in a word, or on the heap behind
// that word), and a level mark in one byte.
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
// A choice point's position when it is a small scalar held in its word (nearly every one).
struct PlainPosition {
    std::uint64_t index = 0;
    std::uint64_t bound = 0;
};

class PackedChoice {
public:
    explicit PackedChoice(const Choice& c);
    // A small scalar position that is not exhausted.
    PackedChoice(std::uint64_t index, std::uint64_t bound);
    PackedChoice(const PackedChoice& other);
    PackedChoice(PackedChoice&& other) noexcept : w_(std::exchange(other.w_, 1)) {}
    PackedChoice& operator=(const PackedChoice&) = delete;
    ~PackedChoice() {
        if (!is_inline()) free_heap();
    }

    Choice unpack() const;
    Indexes indexes() const;
    std::optional<PlainPosition> plain() const noexcept {
        if (!is_inline()) return std::nullopt;
        return PlainPosition{index(), bound()};
    }
    bool exhausted() const noexcept { return is_inline() ? (w_ & 2) != 0 : heap_exhausted(); }
    void set_exhausted() noexcept {
        if (is_inline())
            w_ |= 2;
        else
            set_heap_exhausted();
    }
    // `wrapped_increment` of the position (clearing nothing else); true when it wrapped.
    bool increment() {
        if (!is_inline()) return increment_heap();
        // As `wrapped_increment` of a plain position: a bound of 0 or 1 always wraps.
        const std::uint64_t next = index() + 1 >= bound() ? 0 : index() + 1;
        w_ = (next << 33) | (w_ & ((std::uint64_t{1} << 33) - 1));
        return next == 0;
    }
    bool at_max() const;

private:
    bool is_inline() const noexcept { return (w_ & 1) != 0; }
    std::uint64_t index() const noexcept { return w_ >> 33; }
    std::uint64_t bound() const noexcept { return (w_ >> 2) & kMask31; }
    Choice& heap() const noexcept { return *reinterpret_cast<Choice*>(w_); }
    void free_heap() noexcept;
    bool heap_exhausted() const noexcept;
    void set_heap_exhausted() noexcept;
    bool increment_heap();

    static constexpr std::uint64_t kMask31 = (std::uint64_t{1} << 31) - 1;
    std::uintptr_t w_;
};
static_assert(sizeof(PackedChoice) == 8);

// The picker's choice points as a stack of 4-byte records: a plain position of index and
// bound below 2^15, not given away or given away, is its own record (nearly every one); any
// other names its `PackedChoice` on a second stack, which holds them in the same order, so
// both grow and shrink together.
class ChoiceStack {
public:
    std::size_t size() const noexcept { return small_.size(); }

    void push(PackedChoice c) {
        if (const std::optional<PlainPosition> p = c.plain(); p && p->index < kLimit && p->bound < kLimit) {
            small_.push_back(small_record(p->index, p->bound) | (c.exhausted() ? 2u : 0u));
            return;
        }
        small_.push_back(static_cast<std::uint32_t>(wide_.size()) << 1);
        wide_.push_back(std::move(c));
    }
    // A plain position that is not given away.
    [[gnu::always_inline]] void push_plain(std::uint64_t index, std::uint64_t bound) {
        if (index < kLimit && bound < kLimit) {
            small_.push_back(small_record(index, bound));
            return;
        }
        push(PackedChoice(index, bound));
    }
    // A new point of bound `bound` that is its own record (below 2^15), at index `to`: at 0, or
    // where `advance_record_to` takes it from 0 (`to` above 0; past the last value for `bound`
    // and over). What that call answers: `to`, -1 or -3.
    [[gnu::always_inline]] std::int64_t push_small_at(std::uint64_t bound, std::uint64_t to) {
        std::uint32_t r = small_record(0, bound);
        const std::int64_t at = to == 0 ? 0 : advance_record_to(r, to);
        small_.push_back(r);
        return at;
    }
    static constexpr bool fits_small(std::uint64_t bound) noexcept { return bound < kLimit; }
    [[gnu::always_inline]] void pop_back() noexcept {
        if ((small_.back() & 1) == 0) wide_.pop_back();
        small_.pop_back();
    }
    // The last point's next combination where it is its own record: 1 where it took its next
    // value, 0 where it was given away or at its last value and is popped (as `increment` would
    // wrap it before the pop); -1, having done nothing, for a point on the second stack.
    [[gnu::always_inline]] int advance_or_pop_last() noexcept {
        std::uint32_t& r = small_.back();
        if ((r & 1) == 0) [[unlikely]]
            return -1;
        if ((r & 2) == 0) {
            const std::uint32_t next = index_of(r) + 1;
            if (next < bound_of(r)) {
                r = (next << kIndexShift) | (r & ((1u << kIndexShift) - 1));
                return 1;
            }
        }
        small_.pop_back();
        return 0;
    }
    [[gnu::always_inline]] void truncate(std::size_t n) noexcept {
        // Nearly always every point is its own record: nothing on the second stack to pop.
        if (wide_.empty()) [[likely]] {
            small_.truncate(n);
            return;
        }
        truncate_wide(n);
    }
    [[gnu::noinline]] void truncate_wide(std::size_t n) noexcept {
        while (size() > n) pop_back();
    }

    [[gnu::always_inline]] bool exhausted(std::size_t p) const noexcept {
        const std::uint32_t r = small_[p];
        return (r & 1) != 0 ? (r & 2) != 0 : wide(r).exhausted();
    }
    [[gnu::always_inline]] void set_exhausted(std::size_t p) noexcept {
        std::uint32_t& r = small_[p];
        if ((r & 1) != 0)
            r |= 2;
        else
            wide(r).set_exhausted();
    }
    // `wrapped_increment` of the position (clearing nothing else); true when it wrapped.
    [[gnu::always_inline]] bool increment(std::size_t p) {
        std::uint32_t& r = small_[p];
        if ((r & 1) == 0) [[unlikely]]
            return wide_increment(r);
        // As `wrapped_increment` of a plain position: a bound of 0 or 1 always wraps.
        const std::uint32_t next = index_of(r) + 1 >= bound_of(r) ? 0 : index_of(r) + 1;
        r = (next << kIndexShift) | (r & ((1u << kIndexShift) - 1));
        return next == 0;
    }
    // `increment` where the position is not at its last value; true, the position left at its
    // last value, where it is.
    [[gnu::always_inline]] bool increment_unless_last(std::size_t p) {
        std::uint32_t& r = small_[p];
        if ((r & 1) == 0) [[unlikely]]
            return wide_increment_unless_last(r);
        const std::uint32_t next = index_of(r) + 1;
        if (next >= bound_of(r)) return true;
        r = (next << kIndexShift) | (r & ((1u << kIndexShift) - 1));
        return false;
    }
    // `increment_unless_last` taken `steps` times (at least once), stopping at the one that gives
    // true, for a point that is its own record: the increments made, the one at the last value
    // counted (`wrapped`, the point left at that value); 0 for a point on the second stack, left
    // as it was.
    [[gnu::always_inline]] std::uint64_t increment_by(std::size_t p, std::uint64_t steps, bool& wrapped) noexcept {
        std::uint32_t& r = small_[p];
        if ((r & 1) == 0) [[unlikely]]
            return 0;
        const std::uint64_t index = index_of(r);
        const std::uint64_t bound = bound_of(r);
        const std::uint32_t rest = r & ((1u << kIndexShift) - 1);
        if (index + steps < bound) {
            r = static_cast<std::uint32_t>((index + steps) << kIndexShift) | rest;
            wrapped = false;
            return steps;
        }
        r = static_cast<std::uint32_t>((bound == 0 ? 0 : bound - 1) << kIndexShift) | rest;
        wrapped = true;
        return bound > index + 1 ? bound - index : 1;
    }
    // For a point that is its own record: whether `increment` would not wrap and it is not
    // given away; nothing for a point on the second stack.
    [[gnu::always_inline]] std::optional<bool> small_advances(std::size_t p) const noexcept {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) [[unlikely]]
            return std::nullopt;
        return (r & 2) == 0 && index_of(r) + 1 < bound_of(r);
    }
    // Point p's record, for `BacktrackingPicker::advance_small`.
    [[gnu::always_inline]] std::uint32_t& record(std::size_t p) noexcept { return small_[p]; }
    static bool is_small(std::uint32_t r) noexcept { return (r & 1) != 0; }
    static bool given_away(std::uint32_t r) noexcept { return (r & 2) != 0; }
    // `increment_unless_last` then, where it gave true, `set_exhausted` of a small record: the
    // new index, or -1 where it was at its last value.
    [[gnu::always_inline]] static std::int64_t advance_record(std::uint32_t& r) noexcept {
        const std::uint32_t next = index_of(r) + 1;
        if (next >= bound_of(r)) {
            r |= 2;
            return -1;
        }
        r = (next << kIndexShift) | (r & ((1u << kIndexShift) - 1));
        return next;
    }
    // `advance_record` taken until the index is `to` (above it), stopping where one gives -1: `to`,
    // -1 where the first gives it (the record set as it sets it), or -3 where a later one does
    // (`to` is past the last value; the record left at that value, as those calls leave it).
    [[gnu::always_inline]] static std::int64_t advance_record_to(std::uint32_t& r, std::uint64_t to) noexcept {
        const std::uint32_t index = index_of(r), bound = bound_of(r);
        if (index + 1 >= bound) {
            r |= 2;
            return -1;
        }
        const std::uint32_t rest = r & ((1u << kIndexShift) - 1);
        if (to >= bound) {
            r = ((bound - 1) << kIndexShift) | rest | 2u;
            return -3;
        }
        r = (static_cast<std::uint32_t>(to) << kIndexShift) | rest;
        return static_cast<std::int64_t>(to);
    }
    bool at_max(std::size_t p) const {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) return wide(r).at_max();
        return bound_of(r) == 0 || index_of(r) == bound_of(r) - 1;
    }
    [[gnu::always_inline]] std::optional<PlainPosition> plain(std::size_t p) const noexcept {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) [[unlikely]]
            return wide(r).plain();
        return PlainPosition{index_of(r), bound_of(r)};
    }
    Choice unpack(std::size_t p) const {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) return wide(r).unpack();
        return Choice{Indexes::normal(index_of(r), bound_of(r)), (r & 2) != 0};
    }
    Indexes indexes(std::size_t p) const {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) return wide(r).indexes();
        return Indexes::normal(index_of(r), bound_of(r));
    }
    // A copy of point p, for another picker.
    PackedChoice packed(std::size_t p) const {
        const std::uint32_t r = small_[p];
        if ((r & 1) == 0) return PackedChoice(wide(r));
        PackedChoice c(index_of(r), bound_of(r));
        if ((r & 2) != 0) c.set_exhausted();
        return c;
    }

private:
    // (index << 17) | (bound << 2) | (given away << 1) | 1, or the position on `wide_` << 1.
    static constexpr std::uint64_t kLimit = std::uint64_t{1} << 15;
    static constexpr int kIndexShift = 17;
    static std::uint32_t small_record(std::uint64_t index, std::uint64_t bound) noexcept {
        return static_cast<std::uint32_t>((index << kIndexShift) | (bound << 2) | 1u);
    }
    static std::uint32_t index_of(std::uint32_t r) noexcept { return r >> kIndexShift; }
    static std::uint32_t bound_of(std::uint32_t r) noexcept { return (r >> 2) & (kLimit - 1); }
    PackedChoice& wide(std::uint32_t r) noexcept { return wide_[r >> 1]; }
    const PackedChoice& wide(std::uint32_t r) const noexcept { return wide_[r >> 1]; }
    [[gnu::noinline]] bool wide_increment(std::uint32_t r) { return wide(r).increment(); }
    [[gnu::noinline]] bool wide_increment_unless_last(std::uint32_t r) {
        if (wide(r).at_max()) return true;
        return wide(r).increment();
    }

    runtime::ChunkedStack<std::uint32_t> small_;
    runtime::ChunkedStack<PackedChoice> wide_;
};

struct PickerSplit;

class BacktrackingPicker {
public:
    BacktrackingPicker() = default;

    // A new choice point asks the domain for its bounds; a recorded one is answered as recorded.
    [[nodiscard]] Outcome<std::optional<BacktrackingSelection>> pick(Domain domain);
    // Panics when the selection's choice point no longer exists.
    std::optional<BacktrackingSelection> retry(BacktrackingSelection selection);

    // `pick` and `retry` for a caller that tries the values of a choice point in a loop (the
    // evaluator's choices): `pick_point` answers with the choice point's index only, whose
    // position `plain` (or `indexes`) then reads, and `advance` is `retry` without building a
    // selection: true when the point took its next value.
    // Inlined into the evaluator's choices, which replay recorded points for every successor.
    [[nodiscard, gnu::always_inline]] Outcome<std::optional<std::size_t>> pick_point(Domain domain) {
        if (position_ == choices_.size()) return new_point(domain);
        // An empty domain asked no point when the path was first evaluated, so it takes none
        // when the path is replayed: the recorded point is a later choice's. (Its count only:
        // a recorded point is answered without asking the domain for its bounds.) Only a picker
        // that has met an empty domain can hold such a path, so the others skip the question.
        if (asked_empty_ && domain.normal_count() == std::optional<std::uint64_t>{0}) return std::nullopt;
        return position_++;
    }
    // `pick_point` of a domain whose bounds are the one normal count `count`, told by the caller.
    // Inlined into the slot closures, which ask it for every choice they make.
    [[gnu::always_inline]] std::optional<std::size_t> pick_point(std::uint64_t count) {
        // As above: an empty domain takes no point, also when the path is replayed.
        if (count == 0) [[unlikely]] {
            asked_empty_ = true;
            return std::nullopt;
        }
        if (position_ == choices_.size()) choices_.push_plain(0, count);
        return position_++;
    }
    // `pick_point(count)` of a new point (`position() == choice_count()`, a count above 0 that
    // `ChoiceStack::fits_small`) followed, where `to` is above 0, by `advance_small_to(point, to)`,
    // for a loop that knows the first value it takes: the point's record made where those calls
    // leave it. What `advance_small_to` answers (`to`, -1 or -3), or 0 for `to` 0.
    [[gnu::always_inline]] std::int64_t pick_new_small_at(std::uint64_t count, std::uint64_t to) {
        const std::size_t p = position_;
        const std::int64_t at = choices_.push_small_at(count, to);
        if (to != 0 && hint_ > p) lower_hint(p);
        position_ = p + 1;
        return at;
    }
    [[gnu::always_inline]] std::optional<PlainPosition> plain(std::size_t p) const noexcept {
        return choices_.plain(p);
    }
    // Panics when the choice point no longer exists.
    [[gnu::always_inline]] bool advance(std::size_t p) {
        const std::size_t count = choices_.size();
        if (p >= count) [[unlikely]]
            missing_point();
        // Its later values were given to a thief: trying them here would explore them twice.
        if (choices_.exhausted(p)) return false;
        // The levels are as they were after the last operation, which left the hint valid.
        if (hint_ > p) lower_hint(p);
        // A point past its last value stays at it: evaluated again from its level's top (after a
        // later point of the level advanced), it answers that value, whose alternative fails
        // again, instead of its first one, which held and would end an `or` before the choices
        // after it.
        if (choices_.increment_unless_last(p)) {
            choices_.set_exhausted(p);
            return false;
        }
        // Usually the point was the last one asked, and there is nothing after it.
        if (count != p + 1) drop_after(p);
        position_ = p + 1;
        return true;
    }

    // `advance` taken `steps` times (at least once) with nothing asked in between, stopping
    // where one gives false: the point as those calls leave it, and what the last one gave.
    [[gnu::noinline]] bool advance_by(std::size_t p, std::uint64_t steps) {
        const std::size_t count = choices_.size();
        if (p >= count) [[unlikely]]
            missing_point();
        if (choices_.exhausted(p)) return false;
        if (hint_ > p) lower_hint(p);
        bool wrapped = false;
        const std::uint64_t made = choices_.increment_by(p, steps, wrapped);
        if (made == 0) [[unlikely]] {
            for (std::uint64_t s = 0; s < steps; ++s)
                if (!advance(p)) return false;
            return true;
        }
        // Each increment before the one that wrapped was an advance that gave true.
        if (!wrapped || made > 1) {
            if (count != p + 1) drop_after(p);
            position_ = p + 1;
        }
        if (wrapped) {
            choices_.set_exhausted(p);
            return false;
        }
        return true;
    }
    // `advance(p)` followed by `plain(p)`'s index for a loop over the point's values: the new
    // index, -1 where `advance` gives false, or -2, having done nothing, where the point is not
    // a small plain record (the caller then asks `advance` and `plain`).
    [[gnu::always_inline]] std::int64_t advance_small(std::size_t p) {
        const std::size_t count = choices_.size();
        if (p >= count) [[unlikely]]
            missing_point();
        std::uint32_t& r = choices_.record(p);
        if (!ChoiceStack::is_small(r)) [[unlikely]]
            return -2;
        // As in `advance`.
        if (ChoiceStack::given_away(r)) return -1;
        if (hint_ > p) lower_hint(p);
        const std::int64_t next = ChoiceStack::advance_record(r);
        if (next < 0) return next;
        if (count != p + 1) drop_after(p);
        position_ = p + 1;
        return next;
    }

    // `advance_small(p)` taken until the point's index is `to` (above its index) with nothing asked
    // in between, stopping where one gives -1: `to`; -1 where the first gives it; -3 where a
    // later one does (`to` is past the point's last value, at which it is left, the points after
    // it dropped, as those calls leave them); or -2, having done nothing, as `advance_small`.
    [[gnu::always_inline]] std::int64_t advance_small_to(std::size_t p, std::uint64_t to) {
        const std::size_t count = choices_.size();
        if (p >= count) [[unlikely]]
            missing_point();
        std::uint32_t& r = choices_.record(p);
        if (!ChoiceStack::is_small(r)) [[unlikely]]
            return -2;
        if (ChoiceStack::given_away(r)) return -1;
        if (hint_ > p) lower_hint(p);
        const std::int64_t next = ChoiceStack::advance_record_to(r, to);
        if (next == -1) return next;
        if (count != p + 1) drop_after(p);
        position_ = p + 1;
        return next;
    }

    // What `advance(p)` does to a small point at its last value (it gives false): the point given
    // away where it was not, for a loop that left its last advance to the caller (which takes it
    // only where no advance of an earlier point drops this one first).
    [[gnu::always_inline]] void advance_past_last(std::size_t p) {
        std::uint32_t& r = choices_.record(p);
        if (ChoiceStack::given_away(r)) return;
        if (hint_ > p) lower_hint(p);
        ChoiceStack::advance_record(r);
    }

    // `advance(p)` would give true: the point is neither given away nor at its last value.
    [[gnu::always_inline]] bool advances(std::size_t p) const {
        if (p >= choices_.size()) [[unlikely]]
            return false;
        if (const std::optional<bool> small = choices_.small_advances(p)) [[likely]]
            return *small;
        return !choices_.exhausted(p) && !choices_.at_max(p);
    }

    // Commits the step in progress.
    [[gnu::always_inline]] void step_forward() {
        const std::size_t count = position_ - base_;
        // Nearly every level has a handful of points: its mark is one byte.
        if (count < kWideMark)
            marks_.push_back(static_cast<std::uint8_t>(count));
        else
            push_wide_mark(count);
        base_ = position_;
    }
    // Undoes the last `step_forward`: that level is in progress again, its points and the
    // position as they were before it (a successor cursor goes on from the deepest point that
    // advances, as `step_back` and the step from its top would; doc/slot-tier.md).
    [[gnu::always_inline]] void uncommit() {
        base_ -= pop_mark();
        lower_hint(base_);
    }
    // The level in progress is evaluated again from its top: its recorded points replay, in
    // order, before new ones are asked (a step that leaves the slot tier; doc/slot-tier.md).
    void rewind() noexcept { position_ = base_; }
    // The points of the level in progress as they are now, into `out`; and those points put
    // back, the level rewound: an evaluation that left after advancing a point is replayed from
    // where it began (doc/slot-tier.md, "Leaving the tier and coming back").
    void save_level(std::vector<PackedChoice>& out) const {
        out.clear();
        for (std::size_t p = base_; p < choices_.size(); ++p) out.push_back(choices_.packed(p));
    }
    void restore_level(const std::vector<PackedChoice>& points) {
        choices_.truncate(base_);
        for (const PackedChoice& c : points) choices_.push(PackedChoice(c));
        position_ = base_;
        lower_hint(base_);
    }
    // Returns to the state before the last committed step, with the next combination of its
    // choice points; false when there is none (or nothing was committed).
    bool step_back();
    // Hands the rest of the shallowest committed level that has any to a new picker, which
    // replays the path to it: the level's combinations after the current one, in the order
    // stepping back would try them. Every point of that level is given away here, so this
    // picker never tries the level again: a level is one state's step, and the first
    // evaluation error of a step ends all of it, which only a step kept on one picker can do.
    // A level in progress is never split (its current combination is not evaluated yet).
    std::optional<BacktrackingPicker> steal();

    // `steal` for a thief that starts from the state in which the split level was evaluated
    // instead of replaying the path to it: the new picker holds only that level's points, at
    // the combination after the current one, so its first step evaluates that level.
    std::optional<PickerSplit> split();
    // The points of `prefix`, each given away, then those of `rest`, with no committed level:
    // a picker that replays a path from its start (for work taken from a picker that did not
    // start there itself).
    static BacktrackingPicker after_prefix(const std::vector<Indexes>& prefix, const BacktrackingPicker& rest);

    std::size_t choice_count() const noexcept { return choices_.size(); }
    Choice choice(std::size_t i) const { return choices_.unpack(i); }
    Indexes indexes(std::size_t i) const { return choices_.indexes(i); }
    // Committed levels.
    std::size_t level_count() const noexcept { return marks_.size(); }
    std::size_t position() const noexcept { return position_; }
    std::size_t base() const noexcept { return base_; }

private:
    // The first choice point of the committed levels that is neither given away nor at its
    // maximum, with its level, that level's first point and the end of its points.
    struct Found {
        std::size_t point, level, first_point, end_point;
    };
    std::optional<Found> splittable();
    // The thief's copy of the level of `found` (its points from `first` on) takes the
    // combination after the current one, and every point of the level is given away here.
    void hand_over_level(ChoiceStack& thief, std::size_t first, const Found& found);
    // The points from `first` on take the next combination, the last point varying fastest; a
    // point given away or wrapping goes. False when there is none.
    [[gnu::always_inline]] static inline bool next_combination(ChoiceStack& choices, std::size_t first);
    // A point before `at` may be able to advance again.
    void lower_hint(std::size_t at) noexcept {
        if (hint_ > at) hint_ = at;
        // The level found last must still start at or before the hint and still exist.
        if (hint_first_ > hint_ || hint_level_ > marks_.size()) hint_level_ = hint_first_ = hint_wide_ = 0;
    }
    // The choice point at `position_` is asked for the first time.
    [[nodiscard]] Outcome<std::optional<std::size_t>> new_point(Domain domain);
    [[noreturn]] static void missing_point();
    [[gnu::always_inline]] void drop_after(std::size_t p) noexcept { choices_.truncate(p + 1); }
    void push_wide_mark(std::size_t count);
    std::size_t pop_mark() {
        const std::uint8_t m = marks_.back();
        marks_.pop_back();
        if (m != kWideMark) return m;
        return pop_wide_mark();
    }
    std::size_t pop_wide_mark();
    static constexpr std::uint8_t kWideMark = 255;

    ChoiceStack choices_;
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
    // An empty domain was asked (here, or by the picker whose points these are): a recorded
    // path may have skipped a choice, so a replayed choice asks its domain whether it is empty.
    bool asked_empty_ = false;
};

struct PickerSplit {
    BacktrackingPicker work;
    std::size_t level = 0;       // the split level (0 = the first committed one)
    std::size_t first_point = 0; // index of that level's first choice point in the victim
};

} // namespace tavix::engine::nondet
