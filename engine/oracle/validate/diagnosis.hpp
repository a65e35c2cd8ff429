#pragma once
// What guided replay recorded about the step at which a run stopped, turned into a cause the
// test's author can act on: an argument whose value shape cannot be used, an argument whose
// value lies outside the specification's pick domain, logged arguments that pinned nothing,
// or a plain step that no specification path can take. Also the two texts that explain
// missing picks: the blind-pick hint of budget failures and the warnings of matched runs.
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/report/report.hpp"
#include "engine/oracle/store/logged_step.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::oracle::validate {

using GuidanceSummaries = std::vector<replay::StepGuidanceSummary>;

struct Diagnosis {
    std::string failure;
    report::FailureCode code = report::FailureCode::ActionNotReplayable;
    report::FailureDiagnostics diagnostics;
};

// The diagnosis of a not-replayable step. `summaries` is null when the run was replayed
// without guidance.
Diagnosis unmatched_diagnosis(const std::vector<store::LoggedStep>& filtered, std::uint64_t step,
                              const std::string& action,
                              const std::optional<std::vector<std::string>>& action_taken_path,
                              const GuidanceSummaries* summaries);

// " Pick(s) [\"a\", \"b\"] were searched blind: ..." for the step's blind picks; empty when
// the step has no summary or no blind picks. Begins with a space, to follow a full stop.
std::string unpinned_pick_cause(const GuidanceSummaries* summaries, std::uint64_t step);

// One missing-replay-pick warning per summary with blind picks, in summary order.
std::vector<report::ReplayWarning> replay_warnings(const GuidanceSummaries* summaries);

// The names as a list in debug form: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& names);

} // namespace tavix::engine::oracle::validate
