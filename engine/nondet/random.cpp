/*
 * Draws a random starting position, then answers each failure with either the next position in
 * order or a fresh draw, until the budget carried in the selection is spent.
 */
#include "engine/nondet/random.hpp"

#include <algorithm>

namespace tavix::engine::nondet {

Outcome<std::optional<RandomSelection>> RandomPicker::pick(Domain domain, PickSettings settings) {
    const Bounds bounds = TAVIX_TRY(domain.bounds());
    // A count beyond 64 bits becomes the maximum, so it is not mistaken for an empty domain.
    const std::uint64_t n = cardinality(bounds).value_or(UINT64_MAX);
    if (n == 0) return std::nullopt;
    RandomSelection selection{rng.choose_indexes(bounds), 0, false};
    selection.attempts = static_cast<std::uint16_t>(std::min<std::uint64_t>(n, settings.max_attempts));
    // Small domains are walked completely: five positions starting at 3 give 3, 4, 0, 1, 2,
    // without repeats.
    if (n <= settings.sequential_threshold) {
        selection.attempts = static_cast<std::uint16_t>(n);
        selection.sequential = true;
    }
    return selection;
}

std::optional<RandomSelection> RandomPicker::retry(RandomSelection selection) {
    const std::uint16_t left = selection.attempts;
    selection.attempts = left > 0 ? static_cast<std::uint16_t>(left - 1) : 0;
    if (left <= 1) return std::nullopt;
    if (selection.sequential)
        wrapped_increment(selection.indexes);
    else
        rng.redraw(selection.indexes);
    return selection;
}

} // namespace tavix::engine::nondet
