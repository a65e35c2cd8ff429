/*
 * Hands out recorded positions in order, moving on only after a match.
 */
#include "engine/nondet/replaying.hpp"

namespace tavix::engine::nondet {

Outcome<std::optional<ReplayingSelection>> ReplayingPicker::pick(Domain domain) {
    if (position_ >= recording_.size()) return std::nullopt;
    const Bounds bounds = TAVIX_TRY(domain.bounds());
    // A mismatch leaves position_ unchanged, so the next pick compares the same entry again.
    if (!same_bounds(recording_[position_], bounds)) return std::nullopt;
    return ReplayingSelection{recording_[position_++]};
}

std::optional<ReplayingSelection> ReplayingPicker::retry(ReplayingSelection) {
    return std::nullopt;
}

} // namespace tavix::engine::nondet
