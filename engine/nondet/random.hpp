#pragma once
// The random picker: one Rng and a per-pick attempt budget.
#include "engine/nondet/bounds.hpp"
#include "engine/nondet/rng.hpp"
#include "engine/nondet/settings.hpp"

#include <cstdint>
#include <optional>

namespace tavix::engine::nondet {

struct RandomSelection {
    Indexes indexes;
    std::uint16_t attempts = 0; // attempts left, this candidate included
    bool sequential = false;
};

class RandomPicker {
public:
    explicit RandomPicker(std::uint64_t seed = 0) noexcept : rng(seed) {}

    // No selection for an empty domain (the counter does not move); a bounds failure is
    // returned unchanged.
    [[nodiscard]] Outcome<std::optional<RandomSelection>> pick(Domain domain) {
        return pick(domain, PickSettings::process());
    }
    [[nodiscard]] Outcome<std::optional<RandomSelection>> pick(Domain domain, PickSettings settings);
    // The body failed with this candidate: the next one, or none when the budget is spent.
    std::optional<RandomSelection> retry(RandomSelection selection);

    std::uint64_t state() const noexcept { return rng.counter; }

    Rng rng;
};

} // namespace tavix::engine::nondet
