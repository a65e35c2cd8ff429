/*
 * Judges one logged run from its replay outcome and fills a test report. The outcome is taken out
 * of the shared context, the match is decided, and warnings are gathered. Every unmatched run then
 * gets exactly one failure, picked from a fixed order of causes. The helpers build that failure as
 * one value holding text, kind, code and diagnostics, which is moved into the report at the end.
 * Because the outcome is taken out, a run can be judged only once: a second call would find no
 * outcome for it.
 */
#include "engine/oracle/validate/verdicts.hpp"

#include "engine/oracle/validate/diagnosis.hpp"
#include "engine/oracle/validate/simulation_config.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::engine::oracle::validate {

namespace {

namespace d = report::diagnostics;
using report::FailureCode;
using report::FailureKind;

// The four parts of a failed verdict travel together, so a cause cannot set the text and forget
// its kind, code or diagnostics.
struct Failure {
    std::string text;
    FailureKind kind;
    FailureCode code;
    report::FailureDiagnostics diagnostics;
};

bool at_ceiling(const replay::SearchStats& s) {
    return s.ceiling != replay::Ceiling::None;
}

// Warns when the search stopped at a ceiling, or when it used more than a tenth of its budget and
// its worst step really forked. With a budget of 1000, 100 branches stay silent, while 101
// branches with a hotspot branching of 2 give the warning. A long but unforked search stays
// silent, since there is no ambiguity to reduce.
std::optional<report::ReplayWarning> expensive_replay(const replay::SearchStats& s) {
    std::string suffix;
    if (at_ceiling(s))
        suffix = " (aborted at a replay ceiling)";
    else if (!(s.branches > s.budget / 10 && s.hotspot_branching > 1))
        return std::nullopt;
    // Doubled braces are fmt's escape for literal ones, so the reader sees single braces around
    // the two dots. The suffix stays empty unless a ceiling was hit.
    std::string text = fmt::format(
        "Replay matched but explored {} search branches{} \u2014 action '{}' forks into ~{} spec paths at step {}, so "
        "the search grows exponentially with trace length. Reduce the ambiguity (a guard `A or B` where both hold, or "
        "overlapping `any {{ .. }}` alternatives) or raise the replay branch budget.",
        s.branches, suffix, s.hotspot_action, s.hotspot_branching, s.hotspot_step);
    return report::ReplayWarning{
        report::ReplayWarningCode::ExpensiveReplay, std::move(text),
        report::warning::ExpensiveReplay{s.branches, s.budget, s.hotspot_step, s.hotspot_action, s.hotspot_branching}};
}

// Scans the rules in order and returns the text of the first conjunct with this id. An unknown id
// gives an empty text, which the caller still lists, so the ids in the diagnostics stay complete.
std::string conjunct_text(const io::ParsedTavix& spec, std::uint64_t id) {
    for (const io::TransitionRule& r : spec.transition_rules)
        for (const io::GuardConjunct& c : r.guard_conjuncts)
            if (static_cast<std::uint64_t>(c.id) == id) return c.text;
    return {};
}

// Builds the message and the structured list from the same ids in the same order, so the nth
// quoted conjunct in the text is the nth entry of the diagnostics.
Failure contract_violation(const io::ParsedTavix& spec, const replay::GuardEvidence& e) {
    std::vector<report::ViolatedConjunct> conjuncts;
    std::vector<std::string> quoted;
    for (std::uint64_t id : e.conjuncts) {
        std::string text = conjunct_text(spec, id);
        // The quoted copy has to be made first, because the next statement moves the text away.
        quoted.push_back("`" + text + "`");
        conjuncts.push_back({static_cast<std::int64_t>(id), std::move(text)});
    }
    std::string text = fmt::format(
        "Action '{}' at step {} only replays with contract guard conjunct(s) {} soft-stripped: the code performed a "
        "transition the contract forbids. This is a candidate product bug \u2014 the code lacks or misimplements the "
        "check the contract requires. Never loosen the guard to make the trace pass.",
        e.action, e.step, fmt::join(quoted, ", "));
    return {std::move(text), FailureKind::ContractViolation, FailureCode::GuardContractViolation,
            d::GuardContractViolation{e.step, e.action, e.rule_id, std::move(conjuncts)}};
}

// The cause the replay named (cases 6 to 11 of the verdict).
Failure from_replay_failure(const replay::ReplayFailure& failure, const std::vector<store::LoggedStep>& filtered,
                            const std::optional<std::vector<std::string>>& action_taken_path,
                            const GuidanceSummaries* summaries) {
    const std::string mode(replay_mode(action_taken_path));
    // Each alternative of the failure variant is handled in its own compile-time branch, so a
    // branch may use fields that only its type has.
    return std::visit(
        [&](const auto& f) -> Failure {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, replay::ActionUnresolved>) {
                std::vector<std::string> scopes;
                // The step comes from the replay and is checked against the filtered trace before
                // indexing. With three filtered steps, step 3 leaves the scopes empty instead of
                // reading past the end.
                if (f.step < filtered.size()) scopes = filtered[f.step].scopes;
                return {fmt::format("Logged action '{}' resolves to no Tavix action at step {}: no actionNameMap route "
                                    "and no spec action of that name. See diagnostics for the event's declared "
                                    "scopes, candidates, and the spec's known actions.",
                                    f.action, f.step),
                        FailureKind::InstrumentationMismatch, FailureCode::ActionUnresolved,
                        d::ActionUnresolved{f.step, f.action, std::move(scopes), f.candidates, f.known_actions, mode}};
            } else if constexpr (std::is_same_v<F, replay::ActionUnmatched>) {
                // Here the diagnosis chooses the code as well as the text and diagnostics; only
                // the kind is fixed. The other branches fix both kind and code themselves.
                Diagnosis dx = unmatched_diagnosis(filtered, f.step, f.action, action_taken_path, summaries);
                return {std::move(dx.failure), FailureKind::SpecGap, dx.code, std::move(dx.diagnostics)};
            } else if constexpr (std::is_same_v<F, replay::MissingPickBudgetExceeded>) {
                // The cause is joined on directly after the full stop, so any separating space has
                // to come from the cause text itself.
                return {fmt::format("Missing replay pick '{}' exceeded its per-pick budget at step {} while replaying "
                                    "action '{}'. Budget: {} alternative(s).{}",
                                    f.pick, f.step, f.action, f.budget, unpinned_pick_cause(summaries, f.step)),
                        FailureKind::ReplayBudget, FailureCode::MissingPickBudgetExceeded,
                        d::MissingPickBudgetExceeded{f.step, f.action, f.pick, f.budget}};
            } else if constexpr (std::is_same_v<F, replay::StepReplayBudgetExceeded>) {
                // This budget belongs to the step as a whole, so unlike the per-pick case there is
                // no single pick to name.
                return {fmt::format("Missing-pick replay exceeded the step budget at step {} while replaying action "
                                    "'{}'. Budget: {} alternative(s).{}",
                                    f.step, f.action, f.budget, unpinned_pick_cause(summaries, f.step)),
                        FailureKind::ReplayBudget, FailureCode::StepReplayBudgetExceeded,
                        d::StepReplayBudgetExceeded{f.step, f.action, f.budget}};
            } else if constexpr (std::is_same_v<F, replay::AssertionMismatch>) {
                // A missing spec value is shown as the unresolved placeholder in the text, while
                // the diagnostics keep it as absent. A consumer can thus tell it from a real
                // string with the same spelling. Path parts a and b are printed as a.b.
                return {
                    fmt::format("Action '{}' replayed at step {}, but the spec post-state disagreed with the logged "
                                "assertion at {}: expected {}, got {}. Treat this as product/model divergence, not "
                                "an automatic spec relaxation.",
                                f.action, f.step, fmt::join(f.path, "."), render_json(f.logged),
                                f.spec ? render_json(*f.spec) : std::string(kUnresolved)),
                    FailureKind::Assertion, FailureCode::AssertionMismatch,
                    d::AssertionMismatch{f.step, f.action, f.path, f.logged, f.spec}};
            } else {
                // Guards the final branch: a new alternative added to the variant stops the build
                // here instead of being reported as an exhausted branch budget.
                static_assert(std::is_same_v<F, replay::ExplorationBudgetExceeded>);
                return {
                    fmt::format(
                        "Replay search hit its branch budget ({}) after {} branches without proving a match. The "
                        "spec admits too many satisfying paths per logged step, so the search grows "
                        "exponentially. Worst fork: action '{}' matched ~{} spec paths at step {} (search reached "
                        "step {}). This is a spec/oracle inefficiency \u2014 e.g. an action guard `A or B` where "
                        "both hold, or overlapping `any {{ .. }}` alternatives, that pinning cannot prune \u2014 "
                        "not a problem with the test.",
                        f.budget, f.branches, f.action, f.branching, f.step, f.deepest_step),
                    FailureKind::ReplayBudget, FailureCode::ExplorationBudgetExceeded,
                    d::ExplorationBudgetExceeded{f.budget, f.branches, f.step, f.action, f.branching, f.deepest_step}};
            }
        },
        failure);
}

} // namespace

std::string render_json(const json::Json& value) {
    return json::to_compact(value);
}

// The order of the steps matters: the match decision controls which warnings are added and whether
// a failure is sought, and the guard candidate must be known before the causes are tried.
report::TestReport report_for_run(VerdictContext& ctx, const store::TestRunSnapshot& run) {
    const store::RunId id = run.id();
    report::TestReport r;
    r.name = run.test_name;
    r.run = run.run;

    replay::TraceOutcome outcome;
    // Extracting the map node lets the outcome be moved rather than copied. Without an entry the
    // default outcome stays, with no matched families and no named failure.
    if (auto node = ctx.outcomes.extract(id)) outcome = std::move(node.mapped());
    r.replay_truncated_from = outcome.truncated_from;

    // Shared empty values let the two references below bind to something that outlives the call
    // when the run has no entry, without copying the vector or set when it has one.
    static const ScopeExclusions kNone;
    static const std::vector<store::LoggedStep> kEmpty;
    auto ex = ctx.exclusions.find(id);
    const ScopeExclusions& excluded = ex == ctx.exclusions.end() ? kNone : ex->second;
    auto ft = ctx.filtered.find(id);
    const std::vector<store::LoggedStep>& filtered = ft == ctx.filtered.end() ? kEmpty : ft->second;
    // True when steps were logged but all of them were dropped as foreign, for example four
    // logged, four excluded and none left. The count must be nonzero, otherwise a run that merely
    // has no filtered trace would pass as covered.
    const bool wholly_excluded = !run.steps.empty() && filtered.empty() && excluded.count != 0;

    // The replay matches zero steps with one empty path; a test that logged nothing at all must
    // not read as covered, so only a run with logged steps can match.
    const bool logged_something = !run.steps.empty();
    // Unscoped events veto the match even when the replay found a path, since the trace it
    // followed was incomplete. A wholly excluded run matches without any family, as nothing in it
    // was left to contradict the specification.
    r.matched = !run.unscoped && logged_something && (!outcome.matched_families.empty() || wholly_excluded);
    // Points into the local outcome, so the guidance must not be moved out while the warnings and
    // the failure text are still being built.
    const GuidanceSummaries* summaries = outcome.guidance ? &outcome.guidance->steps : nullptr;

    // Paths, families and replay cost describe a successful match, so they are reported only for
    // one. The warnings further down are added for failed runs too.
    if (r.matched) {
        r.matched_families = distinct_tracks(outcome.matched_families);
        r.resolved_paths = outcome.resolved_paths;
        r.agent_warnings = replay_warnings(summaries);
        if (auto w = expensive_replay(outcome.search)) r.agent_warnings.push_back(std::move(*w));
    }
    // Independent of the verdict, so a reader of a failed run also learns that part of its log was
    // left out. Without a configured scope the text shows an empty pair of quotes.
    if (excluded.count != 0) {
        const std::string scope = ctx.event_scope.value_or("");
        std::vector<std::string> names(excluded.actions.begin(), excluded.actions.end());
        r.agent_warnings.push_back({report::ReplayWarningCode::ForeignActionExcluded,
                                    fmt::format("Excluded {} event(s) scoped to other components while replaying "
                                                "'{}': {}.",
                                                excluded.count, scope, fmt::join(names, ", ")),
                                    report::warning::ForeignActionExcluded{scope, names, excluded.count}});
    }
    // These rejections only add warnings; they neither undo a match nor become the failure.
    for (const replay::AllowedRejection& a : outcome.allowed_rejections)
        r.agent_warnings.push_back(
            {report::ReplayWarningCode::ModelAllowsRejectedInput,
             fmt::format(
                 "Rejected attempt of '{}' at step {} fires in the model with no guard conjunct false \u2014 the "
                 "model would allow an input the code rejects, so the model's guard is weaker than the code's "
                 "check.",
                 a.action, a.step),
             report::warning::ModelAllowsRejectedInput{a.step, a.action}});

    // Chooses whether a contract violation may replace the replay's own cause. Only the first
    // flagged evidence is considered, and it counts if no cause was named or if an action went
    // unmatched at or before its step. With an unmatched action at step 4, evidence at step 4 or 6
    // qualifies and evidence at step 2 does not. Any other cause, such as an exhausted budget,
    // keeps precedence.
    const replay::GuardEvidence* candidate = nullptr;
    auto flagged = std::find_if(outcome.guard_evidence.begin(), outcome.guard_evidence.end(),
                                [](const replay::GuardEvidence& e) { return e.contract_violation; });
    if (flagged != outcome.guard_evidence.end()) {
        const bool no_failure = !outcome.failure;
        const auto* unmatched = outcome.failure ? std::get_if<replay::ActionUnmatched>(&*outcome.failure) : nullptr;
        if (no_failure || (unmatched != nullptr && flagged->step >= unmatched->step)) candidate = &*flagged;
    }

    // The first condition that holds decides, so the order is the precedence: incomplete capture,
    // match, empty trace, contract violation, no named cause, named cause. A candidate on a
    // matched run is therefore ignored.
    std::optional<Failure> failure;
    if (run.unscoped) {
        failure = Failure{fmt::format("The oracle rejected {} unscoped event(s) from this test: {}. The captured trace "
                                      "is incomplete and cannot be used for coverage.",
                                      run.unscoped->count, fmt::join(run.unscoped->actions, ", ")),
                          FailureKind::InstrumentationMismatch, FailureCode::EventUnscoped,
                          d::EventUnscoped{run.unscoped->count, run.unscoped->actions, filtered.size()}};
    } else if (r.matched) {
        // no failure
    } else if (filtered.empty()) {
        failure = Failure{"No actions were logged for this test. Check that the test registers itself with the oracle, "
                          "the oracle spawned the test command, TAVIX_ORACLE_URL is visible to the app, and the "
                          "instrumented code path is exercised.",
                          FailureKind::NoLogs, FailureCode::TraceEmpty, d::TraceEmpty{0, {}}};
    } else if (candidate != nullptr) {
        failure = contract_violation(ctx.spec, *candidate);
    } else if (!outcome.failure) {
        // Reading the front step relies on the empty-trace branch above. The replay gave no
        // position here, so the diagnostics point at step 0 and its action.
        failure = Failure{
            "Action replay failed: no spec path matches the logged trace.", FailureKind::SpecGap,
            FailureCode::ActionNotReplayable,
            d::ActionNotReplayable{0, filtered.front().action, std::string(replay_mode(ctx.action_taken_path)), {}}};
    } else {
        failure = from_replay_failure(*outcome.failure, filtered, ctx.action_taken_path, summaries);
    }

    if (failure) {
        r.failure = std::move(failure->text);
        r.failure_kind = failure->kind;
        r.failure_code = failure->code;
        r.diagnostics = std::move(failure->diagnostics);
        // Keeps the leading steps: 2500 filtered steps are cut to the first 1000, while 3 are kept
        // whole. Steps excluded as foreign do not appear, so positions here agree with the
        // filtered trace.
        const std::size_t kept = std::min(filtered.size(), kLoggedTraceCap);
        r.logged_trace.assign(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    return r;
}

} // namespace tavix::engine::oracle::validate
