#pragma once
// The oracle daemon's validate operation: keeps the raw logged traces on disk, simulates the
// specification (unless told not to), replays every completed logged run against it within
// budgets, turns each outcome into a per-test verdict, probes the guard scenarios and
// assembles the report. Progress goes out as "[oracle]" diagnostic lines.
#include "common/expected.hpp"
#include "engine/io/validate_records.hpp"
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/report/report.hpp"
#include "engine/oracle/store/run_id.hpp"
#include "engine/oracle/store/test_trace_store.hpp"
#include "engine/oracle/validate/event_scope.hpp"
#include "engine/oracle/validate/guard_scenarios.hpp"
#include "engine/oracle/validate/verdicts.hpp"

#include <functional>
#include <unordered_set>

namespace tavix::engine::oracle::validate {

using RunSet = std::unordered_set<store::RunId>;

// Replays the runs with the request's specification, action-taken path, action-name map and
// budgets; runs in `first` start first. One outcome per replayed run (one may be missing).
// Fails only when the replay itself breaks down (a worker that cannot start).
using ReplayFn = std::function<Result<Outcomes>(const io::ValidateInput& request, const FilteredTraces& runs,
                                                const ScopeDomains& domains, bool eager, const RunSet& first)>;
ReplayFn default_replay();

// The simulator and the replay a validation uses; tests and benchmarks may stand in for them.
struct ValidateServices {
    SimulateFn simulate = default_simulate();
    ReplayFn replay = default_replay();
};

// One report per invariant name, in request order, with the simulation's violation count and
// evidence (an evidence family index past the observation names is named "observation{i}").
std::vector<report::InvariantReport> invariant_reports(const io::ValidateInput& request,
                                                       const simulator::SimulationStatistics& stats);

// The runs that an earlier report in `dir` ("report.json", compact or pretty) marks as not
// matched; empty when there is none or it cannot be read.
RunSet prior_failures(const std::filesystem::path& dir);

// The whole operation. Errors end the run: "failed to create trace dir: {}", "failed to
// create temp dir: {}", "simulation failed: {}" and those of the guard scenarios.
[[nodiscard]] Result<report::OracleReport> run_validate(io::ValidateInput request, const store::TestTraceStore& store,
                                                        const ValidateServices& services = {});

} // namespace tavix::engine::oracle::validate
