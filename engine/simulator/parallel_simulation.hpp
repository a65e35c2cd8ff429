#pragma once
// The entry of the observation-aware random simulator: the worker pool with optional live
// progress, then the kept traces of every track family as "<label>__<i>.ktf.json" files with
// an "index.json" in the trace directory. `replay` reruns one sample from its seed.
#include "engine/checker/error.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/sim_worker.hpp"

#include <cstddef>
#include <optional>

namespace tavix::engine::simulator {

[[nodiscard]] Outcome<SimulationOutcome> simulate(SimulateConfig config, ktf::Output* progress = nullptr);

[[nodiscard]] Outcome<std::optional<ktf::trace::Trace>> replay(const SimulateConfig& config, std::uint64_t seed,
                                                               std::size_t length, const Family& family);

// The members "families", "ruleFamilies" and "guardCounts" of a result object, each with a
// "," before it unless it is the object's first member.
[[nodiscard]] Status write_families(ktf::Output& out, const std::vector<TrackCount>& families, bool first);
[[nodiscard]] Status write_rule_families(ktf::Output& out, const std::vector<RuleTrackCount>& families, bool first);
[[nodiscard]] Status write_guard_counts(ktf::Output& out, const std::vector<GuardValuationCount>& counts, bool first);

} // namespace tavix::engine::simulator
