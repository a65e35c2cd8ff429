/*
 * Keeps the path's choice points on one stack and moves through their combinations depth-first.
 * Points below `base_` belong to committed levels, those from `base_` on to the level in progress,
 * and `position_` is the next to answer: below the stack's size a point is replayed, at its size a
 * new one is made. step_back drops the level in progress and advances the one before it. steal and
 * split copy a committed level to another picker and mark it given away here, so that the two do
 * not explore the same combinations.
 */
#include "engine/nondet/backtracking.hpp"

#include "engine/runtime/panic.hpp"

namespace tavix::engine::nondet {

namespace {

// Index and bound get 31 bits each, at bits 33 and 2 of the word, so both must stay below 2^31.
constexpr std::uint64_t kInlineLimit = std::uint64_t{1} << 31;

} // namespace

PackedChoice::PackedChoice(const Choice& c) {
    const Indexes& i = c.indexes;
    if (i.shape() == Indexes::Shape::Normal && i.normal_index() < kInlineLimit && i.normal_bound() < kInlineLimit) {
        // Index 3 of bound 5, exhausted, packs as (3 << 33) | 20 | 2 | 1.
        w_ = (i.normal_index() << 33) | (i.normal_bound() << 2) | (c.exhausted ? 2u : 0u) | 1u;
    } else {
        // The word owns this allocation. Its address is even through alignment, so bit 0 tells it
        // from an inline value.
        w_ = reinterpret_cast<std::uintptr_t>(new Choice(c));
    }
}

PackedChoice::PackedChoice(std::uint64_t index, std::uint64_t bound) {
    if (index < kInlineLimit && bound < kInlineLimit)
        w_ = (index << 33) | (bound << 2) | 1u;
    else
        w_ = reinterpret_cast<std::uintptr_t>(new Choice{Indexes::normal(index, bound), false});
}

PackedChoice::PackedChoice(const PackedChoice& other) : w_(other.w_) {
    // A heap choice is cloned, since two words holding one address would both delete it.
    if (!is_inline()) w_ = reinterpret_cast<std::uintptr_t>(new Choice(other.heap()));
}

// Valid only for a word that is not inline, which the destructor checks first.
void PackedChoice::free_heap() noexcept {
    delete &heap();
}

Choice PackedChoice::unpack() const {
    if (is_inline()) return Choice{Indexes::normal(index(), bound()), exhausted()};
    return heap();
}

Indexes PackedChoice::indexes() const {
    if (is_inline()) return Indexes::normal(index(), bound());
    return heap().indexes;
}

bool PackedChoice::heap_exhausted() const noexcept {
    return heap().exhausted;
}

void PackedChoice::set_heap_exhausted() noexcept {
    heap().exhausted = true;
}

bool PackedChoice::increment_heap() {
    return wrapped_increment(heap().indexes);
}

bool PackedChoice::at_max() const {
    if (!is_inline()) return is_max(heap().indexes);
    // Bound 0 is tested first because bound() - 1 would wrap around; such a point counts as at its
    // maximum.
    return bound() == 0 || index() == bound() - 1;
}

// Expects `position_` at the end of the stack, so the pushed point is the one whose index is
// returned. An empty domain records nothing but the flag, which makes later replays ask for
// emptiness again.
Outcome<std::optional<std::size_t>> BacktrackingPicker::new_point(Domain domain) {
    // A single count needs no `Bounds`: its zero is position 0 of that bound.
    if (const std::optional<std::uint64_t> count = domain.normal_count()) {
        if (*count == 0) {
            asked_empty_ = true;
            return std::nullopt;
        }
        choices_.push_plain(0, *count);
    } else {
        const Bounds bounds = TAVIX_TRY(domain.bounds());
        if (cardinality(bounds) == std::optional<std::uint64_t>{0}) {
            asked_empty_ = true;
            return std::nullopt;
        }
        choices_.push(PackedChoice(Choice{zero(bounds), false}));
    }
    return position_++;
}

void BacktrackingPicker::missing_point() {
    runtime::panic("Cannot retry a choice point that no longer exists");
}

Outcome<std::optional<BacktrackingSelection>> BacktrackingPicker::pick(Domain domain) {
    // A recorded point on a picker that never met an empty domain, the commonest case, answers
    // without the domain.
    if (position_ < choices_.size() && !asked_empty_) {
        const std::size_t p = position_++;
        return BacktrackingSelection{choices_.indexes(p), p};
    }
    auto point = pick_point(domain);
    if (!point) return std::unexpected(std::move(point).error());
    if (!*point) return std::nullopt;
    return BacktrackingSelection{choices_.indexes(**point), **point};
}

std::optional<BacktrackingSelection> BacktrackingPicker::retry(BacktrackingSelection selection) {
    const std::size_t p = selection.choice;
    if (!advance(p)) return std::nullopt;
    return BacktrackingSelection{choices_.indexes(p), p};
}

void BacktrackingPicker::push_wide_mark(std::size_t count) {
    // Each 255 on `marks_` pairs with one entry of `wide_marks_` in the same order, so both are
    // pushed and popped together.
    marks_.push_back(kWideMark);
    wide_marks_.push_back(count);
}

std::size_t BacktrackingPicker::pop_wide_mark() {
    const std::size_t count = wide_marks_.back();
    wide_marks_.pop_back();
    return count;
}

// Works like an odometer: with points at 0 of 2 and 2 of 3, the last is popped and the first moves
// to 1. Popped points are asked afresh when the level is evaluated again.
inline bool BacktrackingPicker::next_combination(ChoiceStack& choices, std::size_t first) {
    while (choices.size() > first) {
        if (const int a = choices.advance_or_pop_last(); a >= 0) [[likely]] {
            if (a > 0) return true;
            continue;
        }
        const std::size_t last = choices.size() - 1;
        // increment gives true on a wrap; the wrapped value does not matter, as the point is
        // popped next.
        if (!choices.exhausted(last) && !choices.increment(last)) return true;
        choices.pop_back();
    }
    return false;
}

bool BacktrackingPicker::step_back() {
    if (marks_.empty()) return false;
    const std::size_t k = pop_mark();
    // Truncating comes before `base_` moves: with `base_` 5 and a mark of 2, points from 5 on go,
    // then `base_` is 3 and points 3 and 4 are advanced. On false the level is left without
    // points, and a caller may step back again while marks remain.
    choices_.truncate(base_);
    base_ -= k;
    position_ = base_;
    // The level's points may change from here on, and its mark is gone.
    lower_hint(base_);
    return next_combination(choices_, base_);
}

std::optional<BacktrackingPicker::Found> BacktrackingPicker::splittable() {
    // Committed levels only: the current combination of a level in progress (or of one being
    // replayed) is not evaluated yet, so the level's later ones must stay behind it.
    std::size_t i = hint_;
    while (i < base_ && (choices_.exhausted(i) || choices_.at_max(i))) ++i;
    hint_ = i;
    if (i >= base_) return std::nullopt;
    // Walks on from the level remembered last time. With marks 2, 0, 3 and i = 3, it passes points
    // 0 to 1 and the empty level, then finds level 2 with points 2 up to 5.
    while (hint_level_ < marks_.size()) {
        const std::uint8_t m = marks_[hint_level_];
        const std::size_t count = m == kWideMark ? wide_marks_[hint_wide_] : m;
        if (hint_first_ + count > i) return Found{i, hint_level_, hint_first_, hint_first_ + count};
        hint_first_ += count;
        ++hint_level_;
        if (m == kWideMark) ++hint_wide_;
    }
    runtime::panic("A committed choice point outside the committed levels");
}

void BacktrackingPicker::hand_over_level(ChoiceStack& thief, std::size_t first, const Found& found) {
    for (std::size_t i = found.first_point; i < found.end_point; ++i) thief.push(choices_.packed(i));
    // The found point can advance, so the level has a next combination.
    if (!next_combination(thief, first)) runtime::panic("A level with a point to split has no next combination");
    // Must follow the copying above, since packed() carries the given-away flag and the thief
    // would get points it may not advance.
    for (std::size_t i = found.first_point; i < found.end_point; ++i) choices_.set_exhausted(i);
    hint_ = found.end_point;
}

std::optional<BacktrackingPicker> BacktrackingPicker::steal() {
    const std::optional<Found> found = splittable();
    if (!found) return std::nullopt;
    // The thief starts with no committed level and position 0, so it replays the pushed points
    // from the start.
    BacktrackingPicker thief;
    thief.asked_empty_ = asked_empty_;
    // The path to the level: each point given away or at its maximum, so replayed, never advanced.
    for (std::size_t i = 0; i < found->first_point; ++i) thief.choices_.push(choices_.packed(i));
    hand_over_level(thief.choices_, found->first_point, *found);
    return thief;
}

std::optional<PickerSplit> BacktrackingPicker::split() {
    const std::optional<Found> found = splittable();
    if (!found) return std::nullopt;
    PickerSplit out;
    out.level = found->level;
    out.first_point = found->first_point;
    out.work.asked_empty_ = asked_empty_;
    // Only the split level is copied, so it starts at 0 in the new picker; `first_point` keeps its
    // place in this one.
    hand_over_level(out.work.choices_, 0, *found);
    return out;
}

BacktrackingPicker BacktrackingPicker::after_prefix(const std::vector<Indexes>& prefix,
                                                    const BacktrackingPicker& rest) {
    BacktrackingPicker out;
    // The prefix was recorded elsewhere: it may have skipped an empty domain.
    out.asked_empty_ = true;
    // Marked exhausted so that the new picker replays the prefix without trying its other values.
    // The points of `rest` keep their own flags.
    for (const Indexes& i : prefix) out.choices_.push(PackedChoice(Choice{i, true}));
    for (std::size_t i = 0; i < rest.choices_.size(); ++i) out.choices_.push(rest.choices_.packed(i));
    return out;
}

} // namespace tavix::engine::nondet
