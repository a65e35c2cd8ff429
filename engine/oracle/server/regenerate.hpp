#pragma once
// The regeneration of one simulated run from its recorded seed: the simulation of a validate
// request, rerun for that one sample.
#include "common/expected.hpp"
#include "engine/io/validate_records.hpp"
#include "engine/ktf/trace.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavix::engine::oracle::regenerate {

// The trace the sample kept under `track`, none when it kept none. Error: "replay failed: "
// and the simulator's message.
[[nodiscard]] Result<std::optional<ktf::trace::Trace>> replay_seed(const io::ValidateInput& request, std::uint64_t seed,
                                                                   std::size_t steps,
                                                                   const std::vector<std::uint32_t>& track);

} // namespace tavix::engine::oracle::regenerate
