#pragma once
// The replaying picker: answers from a recorded list of positions, each only when the
// domain's bounds match the recorded ones.
#include "engine/nondet/bounds.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tavix::engine::nondet {

struct ReplayingSelection {
    Indexes indexes;
};

class ReplayingPicker {
public:
    explicit ReplayingPicker(std::vector<Indexes> recording = {}) noexcept : recording_(std::move(recording)) {}

    [[nodiscard]] Outcome<std::optional<ReplayingSelection>> pick(Domain domain);
    // A recording has one value per choice: never a further selection.
    std::optional<ReplayingSelection> retry(ReplayingSelection selection);

    // The recorded positions answered so far.
    std::span<const Indexes> answered() const noexcept { return std::span(recording_).first(position_); }
    const std::vector<Indexes>& recording() const noexcept { return recording_; }
    std::size_t position() const noexcept { return position_; }

private:
    std::vector<Indexes> recording_;
    std::size_t position_ = 0;
};

} // namespace tavix::engine::nondet
