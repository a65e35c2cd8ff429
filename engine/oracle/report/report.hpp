#pragma once
// The oracle's report document: for every logged test run whether it matched the
// specification and, if not, why; the behaviour classes (families) simulation found; the
// specification's transition rules with whether simulation reached them; the rule families;
// the invariants; the guard scenarios; and the event log of simulated actions.
//
// Plain data in the document's member order; report_writer.hpp writes it. The Parts of the
// validation that compute the members fill them in.
#include "common/json/json.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ktf/value.hpp"
#include "engine/oracle/replay/resolved_path.hpp"
#include "engine/oracle/store/logged_step.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::engine::oracle::report {

using Family = std::vector<std::uint32_t>;

inline constexpr std::string_view kReportFormat = "tavix-oracle-report";
inline constexpr std::uint32_t kReportVersion = 11;

// One behaviour class found by simulation.
struct TrackReport {
    Family family;
    std::vector<std::string> track_names;
    std::uint64_t sample_count = 0;
    std::vector<std::string> state_paths_written;
    std::vector<std::vector<std::string>> step_diffs;
    std::optional<std::vector<std::string>> step_actions;
    std::optional<std::vector<std::string>> step_transition_rules;
    std::optional<std::uint64_t> rule_sequence_count;

    bool operator==(const TrackReport&) const = default;
};

enum class FailureKind { NoLogs, SpecGap, Assertion, InstrumentationMismatch, ReplayBudget, ContractViolation };

enum class FailureCode {
    TraceEmpty,
    EventUnscoped,
    ActionUnresolved,
    ActionNotReplayable,
    ArgumentNotPinned,
    ArgumentValueRejected,
    ArgumentValueUnsupported,
    MissingPickBudgetExceeded,
    StepReplayBudgetExceeded,
    AssertionMismatch,
    ExplorationBudgetExceeded,
    GuardContractViolation,
};

enum class ReplayWarningCode { MissingReplayPick, ForeignActionExcluded, ExpensiveReplay, ModelAllowsRejectedInput };

std::string_view word(FailureKind kind);
std::string_view word(FailureCode code);
std::string_view word(ReplayWarningCode code);

// ---- failure diagnostics: one variant per failure code, in the codes' order ----------------

namespace diagnostics {

struct TraceEmpty {
    std::uint64_t steps_dropped_no_active_test = 0;
    std::vector<std::string> dropped_actions;
    bool operator==(const TraceEmpty&) const = default;
};
struct EventUnscoped {
    std::uint64_t count = 0;
    std::vector<std::string> actions;
    std::uint64_t accepted_steps = 0;
    bool operator==(const EventUnscoped&) const = default;
};
struct ActionUnresolved {
    std::uint64_t step = 0;
    std::string logged_action;
    std::vector<std::string> event_scopes; // left out when empty
    std::vector<std::string> candidates;
    std::vector<std::string> known_actions; // left out when empty
    std::string mode;
    bool operator==(const ActionUnresolved&) const = default;
};
struct ActionNotReplayable {
    std::uint64_t step = 0;
    std::string action;
    std::string mode;
    std::vector<std::string> previous_actions;
    bool operator==(const ActionNotReplayable&) const = default;
};
struct ArgumentNotPinned {
    std::uint64_t step = 0;
    std::string action;
    std::vector<std::string> logged_args;
    std::vector<std::string> pinned_args;
    bool operator==(const ArgumentNotPinned&) const = default;
};
struct ArgumentValueRejected {
    std::uint64_t step = 0;
    std::string action;
    std::string arg;
    json::Json value;
    bool operator==(const ArgumentValueRejected&) const = default;
};
struct ArgumentValueUnsupported {
    std::uint64_t step = 0;
    std::string action;
    std::string arg;
    std::string reason;
    bool operator==(const ArgumentValueUnsupported&) const = default;
};
struct MissingPickBudgetExceeded {
    std::uint64_t step = 0;
    std::string action;
    std::string pick;
    std::uint64_t budget = 0;
    bool operator==(const MissingPickBudgetExceeded&) const = default;
};
struct StepReplayBudgetExceeded {
    std::uint64_t step = 0;
    std::string action;
    std::uint64_t budget = 0;
    bool operator==(const StepReplayBudgetExceeded&) const = default;
};
struct AssertionMismatch {
    std::uint64_t step = 0;
    std::string action;
    std::vector<std::string> path;
    json::Json expected;
    std::optional<json::Json> actual; // null when none
    bool operator==(const AssertionMismatch&) const = default;
};
struct ExplorationBudgetExceeded {
    std::uint64_t budget = 0;
    std::uint64_t branches = 0;
    std::uint64_t hotspot_step = 0;
    std::string hotspot_action;
    std::uint64_t hotspot_branching = 0;
    std::uint64_t deepest_step = 0;
    bool operator==(const ExplorationBudgetExceeded&) const = default;
};
struct ViolatedConjunct {
    std::int64_t guard_id = 0;
    std::string text;
    bool operator==(const ViolatedConjunct&) const = default;
};
struct GuardContractViolation {
    std::uint64_t step = 0;
    std::string action;
    std::string rule_id;
    std::vector<ViolatedConjunct> violated_conjuncts;
    bool operator==(const GuardContractViolation&) const = default;
};

} // namespace diagnostics

using diagnostics::ViolatedConjunct;

// The alternative's index is its FailureCode.
using FailureDiagnostics =
    std::variant<diagnostics::TraceEmpty, diagnostics::EventUnscoped, diagnostics::ActionUnresolved,
                 diagnostics::ActionNotReplayable, diagnostics::ArgumentNotPinned, diagnostics::ArgumentValueRejected,
                 diagnostics::ArgumentValueUnsupported, diagnostics::MissingPickBudgetExceeded,
                 diagnostics::StepReplayBudgetExceeded, diagnostics::AssertionMismatch,
                 diagnostics::ExplorationBudgetExceeded, diagnostics::GuardContractViolation>;

inline FailureCode code_of(const FailureDiagnostics& d) {
    return static_cast<FailureCode>(d.index());
}

// ---- agent warnings ---------------------------------------------------------------------------

namespace warning {

struct MissingReplayPick {
    std::uint64_t step = 0;
    std::string action;
    std::vector<std::string> picks;
    std::uint64_t attempts = 0;
    bool operator==(const MissingReplayPick&) const = default;
};
struct ForeignActionExcluded {
    std::string active_scope;
    std::vector<std::string> actions;
    std::uint64_t count = 0;
    bool operator==(const ForeignActionExcluded&) const = default;
};
struct ExpensiveReplay {
    std::uint64_t branches = 0;
    std::uint64_t budget = 0;
    std::uint64_t hotspot_step = 0;
    std::string hotspot_action;
    std::uint64_t hotspot_branching = 0;
    bool operator==(const ExpensiveReplay&) const = default;
};
struct ModelAllowsRejectedInput {
    std::uint64_t step = 0;
    std::string action;
    bool operator==(const ModelAllowsRejectedInput&) const = default;
};

} // namespace warning

// The alternative's index is its ReplayWarningCode.
using ReplayWarningDiagnostics = std::variant<warning::MissingReplayPick, warning::ForeignActionExcluded,
                                              warning::ExpensiveReplay, warning::ModelAllowsRejectedInput>;

struct ReplayWarning {
    ReplayWarningCode code = ReplayWarningCode::MissingReplayPick;
    std::string description;
    ReplayWarningDiagnostics diagnostics;
    bool operator==(const ReplayWarning&) const = default;
};

// ---- per-test verdicts --------------------------------------------------------------------------

struct TestReport {
    std::string name;
    std::uint32_t run = 1;
    std::vector<Family> matched_families;
    bool matched = false;
    std::optional<std::string> failure;
    std::optional<FailureKind> failure_kind;
    std::optional<FailureCode> failure_code;
    std::optional<FailureDiagnostics> diagnostics;
    std::vector<ReplayWarning> agent_warnings;
    std::vector<store::LoggedStep> logged_trace;
    std::vector<replay::ResolvedPath> resolved_paths;
    std::optional<std::uint64_t> replay_truncated_from;

    bool operator==(const TestReport&) const = default;
};

// ---- simulation sections --------------------------------------------------------------------------

// One executed action of a simulated sample: its name and its picks by name.
struct EventRecord {
    std::string action;
    std::map<std::string, ktf::value::Value> picks;
    bool operator==(const EventRecord&) const = default;
};

// The specification's transition rule (as the compiled specification gives it) with whether
// simulated samples fired it.
struct TransitionRule : io::TransitionRule {
    bool reached = true;
    bool operator==(const TransitionRule&) const = default;
};

// The report form of a specification rule: `reached` true (report assembly corrects it when
// rule tracks exist).
TransitionRule from_spec_rule(io::TransitionRule rule);

// One way, as a sequence of fired transition rules, in which samples moved through the
// observations; segment k goes with family entry k.
struct RuleTrack {
    std::vector<std::string> sequence;
    std::uint64_t sample_count = 0;
    std::optional<Family> family;
    std::optional<std::vector<std::vector<std::string>>> segments;
    bool operator==(const RuleTrack&) const = default;
};

struct InvariantEvidence {
    std::uint64_t seed = 0;
    Family family;
    std::vector<std::string> track_names;
    std::vector<std::string> rule_sequence;
    std::uint64_t steps = 0;
    bool operator==(const InvariantEvidence&) const = default;
};

struct InvariantReport {
    std::string name;
    std::uint64_t violations = 0;
    std::optional<InvariantEvidence> evidence;
    bool operator==(const InvariantReport&) const = default;
};

struct GuardScenario {
    std::string rule_id;
    std::int64_t guard_id = 0;
    std::string action;
    std::string guard_text;
    bool negated = false;
    bool probed = false;
    std::string falsifiable; // "yes", "no", "unknown"
    std::string confirmed;   // "single-conjunct", "all-off-only", "none"
    json::Json witness;      // null here
    std::uint64_t fired_true = 0;
    std::uint64_t fired_false = 0;
    std::vector<std::string> tested_by;
    std::vector<std::string> violated_by;
    std::string status; // "violated", "tested", "untested", "unfalsifiable", "not-probed"
    bool operator==(const GuardScenario&) const = default;
};

struct GuardScenarioMeta {
    std::uint64_t soft_samples = 0;
    std::uint64_t errored_samples = 0;
    std::uint64_t confirm_runs = 0;
    std::uint64_t confirm_cap = 0;
    bool operator==(const GuardScenarioMeta&) const = default;
};

// ---- the document ---------------------------------------------------------------------------------

struct OracleReport {
    std::string format{kReportFormat};
    std::uint32_t version = kReportVersion;
    std::vector<std::string> track_names;
    std::vector<TrackReport> families;
    std::vector<TestReport> tests;
    std::vector<std::string> unmatched_tests;
    std::vector<std::vector<EventRecord>> event_log;
    std::vector<TransitionRule> transition_rules;
    std::vector<RuleTrack> rule_families;
    std::vector<InvariantReport> invariants;
    std::vector<GuardScenario> guard_scenarios;
    std::optional<GuardScenarioMeta> guard_scenario_meta;

    bool operator==(const OracleReport&) const = default;
};

} // namespace tavix::engine::oracle::report
