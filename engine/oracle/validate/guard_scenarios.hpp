#pragma once
// Guard scenarios: for each conjunct of each transition rule's guard, whether it can be false
// while the rule still fires, and whether the logged tests ever drove the system through that
// case. One all-soft simulation switches every droppable conjunct off at once; up to a capped
// number of single-conjunct simulations confirm the candidates no test exercised.
#include "common/expected.hpp"
#include "engine/checker/error.hpp"
#include "engine/io/validate_records.hpp"
#include "engine/oracle/report/report.hpp"
#include "engine/simulator/sim_worker.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavix::engine::oracle::validate {

inline constexpr std::uint64_t kDefaultGuardScenarioSamples = 500;
inline constexpr std::uint64_t kDefaultGuardScenarioConfirmCap = 8;

// Guard id to the test names whose replay exercised it, and to those whose replay violated it.
struct GuardEvidenceIndex {
    std::map<std::uint64_t, std::set<std::string>> exercised;
    std::map<std::uint64_t, std::set<std::string>> violated;
};

struct GuardScenarioResult {
    std::vector<report::GuardScenario> scenarios;
    std::optional<report::GuardScenarioMeta> meta; // none when no conjunct is droppable
};

// The simulator the phase runs (the parallel simulator; benchmarks and tests may stand in).
using SimulateFn = std::function<checker::Outcome<simulator::SimulationOutcome>(simulator::SimulateConfig)>;
SimulateFn default_simulate();

// Errors end the validation run: "failed to create temp dir: {}", "soft-guard simulation
// failed: {}", "single-conjunct confirm simulation failed: {}".
[[nodiscard]] Result<GuardScenarioResult>
run_guard_scenarios(const io::ValidateInput& request, const GuardEvidenceIndex& evidence, const SimulateFn& simulate);

} // namespace tavix::engine::oracle::validate
