#pragma once
// The outcome of replaying one logged run against the specification: whether and how it
// matched, why not, what the branch search cost, what guidance the logged arguments gave,
// and evidence of transitions the specification's contract forbids. Outcomes are plain owned
// values, built whole on a replay worker and moved into the per-run result map; the only
// later change is `truncated_from`, which the replay of all runs sets.
//
// Step indexes count the logged steps of a run from 0.
#include "common/json/json.hpp"
#include "engine/oracle/replay/resolved_path.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::engine::oracle::replay {

// ---- failures -----------------------------------------------------------------------------
// `action` is always the logged action text, `step` the logged step's index.

struct ActionUnresolved {
    std::string action;
    std::vector<std::string> candidates;    // from the action-name map
    std::vector<std::string> known_actions; // every action definition, sorted by bytes
    std::size_t step = 0;
    bool operator==(const ActionUnresolved&) const = default;
};

// No path continues through this logged step.
struct ActionUnmatched {
    std::string action;
    std::size_t step = 0;
    bool operator==(const ActionUnmatched&) const = default;
};

struct MissingPickBudgetExceeded {
    std::string action;
    std::string pick;
    std::size_t step = 0;
    std::uint64_t budget = 0; // the unguided step budget
    bool operator==(const MissingPickBudgetExceeded&) const = default;
};

struct StepReplayBudgetExceeded {
    std::string action;
    std::size_t step = 0;
    std::uint64_t budget = 0; // the step replay budget
    bool operator==(const StepReplayBudgetExceeded&) const = default;
};

struct AssertionMismatch {
    std::string action;
    std::vector<std::string> path; // segments as logged
    json::Json logged;
    std::optional<json::Json> spec; // trace-value form; none when the path does not resolve
    std::size_t step = 0;
    bool operator==(const AssertionMismatch&) const = default;
};

// A ceiling stopped the search before any path matched; the fields copy the search figures.
struct ExplorationBudgetExceeded {
    std::string action; // the hotspot action
    std::uint64_t budget = 0;
    std::uint64_t branches = 0;
    std::size_t step = 0; // the hotspot step
    std::uint64_t branching = 0;
    std::size_t deepest_step = 0;
    bool operator==(const ExplorationBudgetExceeded&) const = default;
};

// The alternative's index is the failure's code (0 to 5).
using ReplayFailure = std::variant<ActionUnresolved, ActionUnmatched, MissingPickBudgetExceeded,
                                   StepReplayBudgetExceeded, AssertionMismatch, ExplorationBudgetExceeded>;

inline std::size_t failure_code(const ReplayFailure& failure) {
    return failure.index();
}
std::size_t failure_step(const ReplayFailure& failure);
const std::string& failure_action(const ReplayFailure& failure);

// The one failure kept while steps are matched: `candidate` replaces `kept` when its step is
// deeper, or when the steps are equal and it is an assertion mismatch and the kept one is not.
void keep_best_failure(std::optional<ReplayFailure>& kept, ReplayFailure candidate);

// ---- evidence, guidance, search figures -----------------------------------------------------

struct GuardEvidence {
    std::string action;                   // the logged action of the probed step
    std::string rule_id;                  // the transition rule the probe fired
    std::vector<std::uint64_t> conjuncts; // ascending, distinct: droppable conjuncts that were false
    std::size_t step = 0;
    // True for an unmatched, non-rejected step (a candidate contract violation), false for a
    // step the test logged as rejected.
    bool contract_violation = false;
    bool operator==(const GuardEvidence&) const = default;
};

// A rejected logged step that the specification would have accepted: a probe with the
// droppable guard conjuncts stripped fired the logged action with no conjunct false.
struct AllowedRejection {
    std::size_t step = 0;
    std::string action;
    bool operator==(const AllowedRejection&) const = default;
};

struct StepGuidanceSummary {
    std::string logged_action;
    std::vector<std::string> candidates;  // spec actions the logged action may stand for
    std::vector<std::string> logged_args; // argument names, in logged order
    std::vector<std::string> pinned;
    std::vector<std::string> rejected;
    std::vector<std::pair<std::string, std::string>> rejected_in; // (pick, domain description)
    std::vector<std::string> unsupported;
    std::vector<std::string> missing;
    std::vector<std::string> budget_exceeded;
    std::vector<std::string> wildcards; // arguments whose values did not convert, logged order
    std::size_t step = 0;
    std::uint64_t explored = 0; // the guidance statistics' body evaluations on missing picks
    bool step_budget_exceeded = false;
    bool operator==(const StepGuidanceSummary&) const = default;
};

struct GuidanceReport {
    std::vector<StepGuidanceSummary> steps; // one per logged step, in step order
    std::uint64_t logged_args = 0;          // every argument of every step
    std::uint64_t pinned_names = 0;         // distinct names per step's pick table, summed
    // Totals of the guidance statistics' counters over all steps, in the counters' order.
    std::uint64_t picks_pinned = 0;
    std::uint64_t picks_rejected = 0;
    std::uint64_t picks_unsupported = 0;
    std::uint64_t picks_missing = 0;
    std::uint64_t explored = 0;
    std::uint64_t actions_pruned = 0;
    bool operator==(const GuidanceReport&) const = default;
};

// Which limit stopped the search; the value is the code reports carry.
enum class Ceiling : std::uint8_t { BranchBudget = 0, TimeBudget = 1, None = 2 };

struct SearchStats {
    std::string hotspot_action; // the step with the highest branching seen; empty when none
    std::uint64_t branches = 0;
    std::uint64_t budget = 0;
    std::size_t hotspot_step = 0;
    std::uint64_t hotspot_branching = 0; // pick combinations that matched and passed the assertions
    std::size_t deepest_step = 0;
    Ceiling ceiling = Ceiling::None;
    bool operator==(const SearchStats&) const = default;
};

// ---- the outcome ------------------------------------------------------------------------------

struct TraceOutcome {
    std::optional<std::size_t> truncated_from; // the logged step count, when only a prefix was replayed
    // One entry per matching path: the observations that fired along it, first firing first;
    // equal consecutive entries are collapsed to one (`add_matched_family`).
    std::vector<std::vector<std::uint32_t>> matched_families;
    std::vector<ResolvedPath> resolved_paths; // full validation only, never in the eager check
    std::vector<GuardEvidence> guard_evidence;
    std::vector<AllowedRejection> allowed_rejections;
    std::optional<GuidanceReport> guidance; // none when replayed without guidance
    SearchStats search;
    std::optional<ReplayFailure> failure; // none when matched

    bool matched() const { return !matched_families.empty(); }
};

// Appends a matching path's family unless it equals the last entry.
void add_matched_family(std::vector<std::vector<std::uint32_t>>& families, std::vector<std::uint32_t> family);

} // namespace tavix::engine::oracle::replay
