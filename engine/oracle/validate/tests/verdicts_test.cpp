// The per-test verdicts and the mismatch diagnosis: one row per failure branch with its exact
// sentence, the matched-run warnings, the logged trace cap, and runs the replay left out.
#include "engine/oracle/validate/diagnosis.hpp"
#include "engine/oracle/validate/verdicts.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate::verdicts_test {
namespace {

namespace d = report::diagnostics;
using report::FailureCode;
using report::FailureKind;
using Strings = std::vector<std::string>;

// The default scope "s" spares most tests from naming one; those about declared scopes or foreign
// components pass their own list.
store::LoggedStep step(std::string action, std::vector<store::NamedArg> args = {}, Strings scopes = {"s"}) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = std::move(scopes);
    s.arguments = std::move(args);
    return s;
}

// The snapshot is marked completed and carries no unscoped events, so a test that wants the
// unscoped verdict has to set that field itself. The run number is fixed at 1.
store::TestRunSnapshot snapshot(std::vector<store::LoggedStep> steps) {
    store::TestRunSnapshot s;
    s.test_name = "t";
    s.run = 1;
    s.steps = std::move(steps);
    s.completed = true;
    return s;
}

// The action is fixed at "pay" and everything but the step keeps its default, so the single field
// a test fills in afterwards is what selects the branch under test.
replay::StepGuidanceSummary summary(std::size_t at) {
    replay::StepGuidanceSummary s;
    s.logged_action = "pay";
    s.step = at;
    return s;
}

// One rule "r" with one guard conjunct, numbered 5. Guard evidence in the tests refers to
// conjuncts by that number, so evidence naming 5 yields the text `balance >= amount`, while a
// number not listed here yields an empty text.
io::ParsedTavix spec_with_conjunct() {
    io::ParsedTavix p;
    io::TransitionRule r;
    r.id = "r";
    r.guard_conjuncts = {{5, "balance >= amount", false, true}};
    p.transition_rules = {r};
    return p;
}

// One run judged alone.
report::TestReport judge(const store::TestRunSnapshot& run, std::optional<replay::TraceOutcome> outcome,
                         const std::vector<store::LoggedStep>& filtered, ScopeExclusions excluded = {},
                         std::optional<Strings> path = std::nullopt, std::optional<std::string> scope = std::nullopt) {
    // An empty optional leaves the map without an entry for the run, which is how a test expresses
    // that the replay never covered it. That differs from a default TraceOutcome, which is present
    // but names no failure and no matched family.
    Outcomes outcomes;
    if (outcome) outcomes.emplace(run.id(), std::move(*outcome));
    Exclusions exclusions{{run.id(), std::move(excluded)}};
    // The filtered trace is passed separately from the snapshot's own steps, so a test can give
    // the two different lengths and see which one a verdict reads.
    FilteredTraces traces{{run.id(), filtered}};
    const io::ParsedTavix spec = spec_with_conjunct();
    // The context is built from the locals above, which therefore have to stay in scope until
    // report_for_run has returned its report.
    VerdictContext ctx{outcomes, exclusions, traces, spec, path, scope};
    return report_for_run(ctx, run);
}

// An empty guidance list leaves the outcome's guidance unset instead of storing a report with no
// entries, so by default the verdict is reached without any per-step summary.
replay::TraceOutcome failed(replay::ReplayFailure f, std::vector<replay::StepGuidanceSummary> guidance = {}) {
    replay::TraceOutcome o;
    o.failure = std::move(f);
    if (!guidance.empty()) o.guidance = replay::GuidanceReport{std::move(guidance)};
    return o;
}

// `run` is a function so that judging happens in the loop below, row by row, and not while the
// table is being built. `failure` is compared as a whole string, so a change to any wording in a
// verdict has to be repeated here.
struct Row {
    std::string name;
    std::function<report::TestReport()> run;
    std::string failure;
    FailureKind kind;
    FailureCode code;
};

// Each row sets up the smallest input that reaches one branch, and the loop checks the sentence,
// kind and code together. Where a row sets more than one trigger, it also fixes which of them
// takes precedence.
TEST(Verdicts, EveryFailureBranchHasItsSentence) {
    // Steps count from zero, so step 1 in the rows below is "pay" with the logged argument amount
    // = 7. That 7 is the value the rejected-value sentence has to quote.
    const std::vector<store::LoggedStep> three = {step("open"), step("pay", {{"amount", 7, std::nullopt}}),
                                                  step("close")};
    // The summary names the argument and not its value; the verdict has to look the value up in
    // the logged step at the same index.
    auto rejected_summary = [] {
        auto s = summary(1);
        s.rejected = {"amount"};
        return s;
    };
    const std::vector<Row> rows = {
        {"event-unscoped",
         [&] {
             // The count is 3 but two names are listed, so the sentence must take its number from
             // the count and not from the length of the name list.
             auto run = snapshot(three);
             run.unscoped = store::UnscopedEvents{3, {"ping", "pong"}};
             return judge(run, replay::TraceOutcome{}, three);
         },
         "The oracle rejected 3 unscoped event(s) from this test: ping, pong. The captured trace is incomplete and "
         "cannot be used for coverage.",
         FailureKind::InstrumentationMismatch, FailureCode::EventUnscoped},
        {"trace-empty",
         [&] {
             // The outcome holds one empty family, yet the expected verdict is still a failure: a
             // run with no steps and no exclusions must not pass as matched.
             replay::TraceOutcome zero_steps; // what the replay gives a run without steps
             zero_steps.matched_families = {{}};
             return judge(snapshot({}), zero_steps, {});
         },
         "No actions were logged for this test. Check that the test registers itself with the oracle, the oracle "
         "spawned the test command, TAVIX_ORACLE_URL is visible to the app, and the instrumented code path is "
         "exercised.",
         FailureKind::NoLogs, FailureCode::TraceEmpty},
        {"guard-contract-violation",
         [&] {
             // No replay failure is set here, so the violating evidence alone leads to this
             // verdict. Of the conjuncts 5 and 9 only 5 exists in the spec, which is why the
             // sentence ends its list with an empty pair of backticks.
             replay::TraceOutcome o;
             o.guard_evidence = {{"pay", "r", {5, 9}, 1, true}};
             return judge(snapshot(three), o, three);
         },
         "Action 'pay' at step 1 only replays with contract guard conjunct(s) `balance >= amount`, `` soft-stripped: "
         "the code performed a transition the contract forbids. This is a candidate product bug \u2014 the code lacks "
         "or misimplements the check the contract requires. Never loosen the guard to make the trace pass.",
         FailureKind::ContractViolation, FailureCode::GuardContractViolation},
        {"no failure named", [&] { return judge(snapshot(three), replay::TraceOutcome{}, three); },
         "Action replay failed: no spec path matches the logged trace.", FailureKind::SpecGap,
         FailureCode::ActionNotReplayable},
        {"action-unresolved",
         [&] {
             // The sentence quotes the name carried by the failure, "Pay", and not the action of
             // the logged step, which is "pay".
             return judge(snapshot(three), failed(replay::ActionUnresolved{"Pay", {}, {"close", "open"}, 1}), three);
         },
         "Logged action 'Pay' resolves to no Tavix action at step 1: no actionNameMap route and no spec action of that "
         "name. See diagnostics for the event's declared scopes, candidates, and the spec's known actions.",
         FailureKind::InstrumentationMismatch, FailureCode::ActionUnresolved},
        {"not replayable",
         [&] {
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}), three);
         },
         "Action 'pay' is known, but no spec path can replay it at step 1 from the current state. Check action guards, "
         "missing prior transitions, or model granularity.",
         FailureKind::SpecGap, FailureCode::ActionNotReplayable},
        {"unsupported shape first",
         [&] {
             // Both a wildcard and a rejected argument are present. The wildcard wins, and of the
             // two wildcards just the first, "blob", is named.
             auto s = summary(1);
             s.wildcards = {"blob", "other"};
             s.rejected = {"amount"};
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}, {s}), three);
         },
         "Logged argument 'blob' for action 'pay' has a value shape that cannot be used for replay guidance. Log a "
         "supported scalar or a smaller abstract summary.",
         FailureKind::SpecGap, FailureCode::ArgumentValueUnsupported},
        {"unsupported membership",
         [&] {
             // An argument whose membership could not be checked shares its code with the
             // unsupported shape above but has its own sentence, so the two can be told apart by
             // the text.
             auto s = summary(1);
             s.unsupported = {"amount"};
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}, {s}), three);
         },
         "Logged argument 'amount' for action 'pay' could not be checked against the spec pick domain during guided "
         "replay. Log a simpler value shape or remodel the pick domain.",
         FailureKind::SpecGap, FailureCode::ArgumentValueUnsupported},
        {"rejected value without a domain",
         [&] {
             // The summary is for step 1, where amount was logged as 7, so the sentence can quote
             // the value. With no domain recorded, the sentence about what the spec picks from is
             // left out.
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}, {rejected_summary()}), three);
         },
         "Logged value 7 for argument 'amount' is not in the set the spec picks it from while replaying action 'pay'. "
         "The argument NAME matched a pick \u2014 only the value was rejected, so log a value the spec can hold (or "
         "widen the domain in the spec if the code can really produce this one).",
         FailureKind::SpecGap, FailureCode::ArgumentValueRejected},
        {"rejected value with a domain, step past the trace",
         [&] {
             // Step 5 lies beyond the three logged steps, so there is no logged value to quote and
             // the sentence says null. The domain is found by argument name, not by position: the
             // entry for "other" comes first and is passed over in favour of 0..5.
             auto s = summary(5);
             s.rejected = {"amount"};
             s.rejected_in = {{"other", "1..2"}, {"amount", "0..5"}};
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 5}, {s}), three);
         },
         "Logged value null for argument 'amount' is not in the set the spec picks it from while replaying action "
         "'pay'. The spec picks 'amount' from 0..5. The argument NAME matched a pick \u2014 only the value was "
         "rejected, so log a value the spec can hold (or widen the domain in the spec if the code can really produce "
         "this one).",
         FailureKind::SpecGap, FailureCode::ArgumentValueRejected},
        {"arguments pinned nothing",
         [&] {
             // Arguments were logged but `pinned` is empty, which turns the general "not
             // replayable" verdict into the more precise one about arguments.
             auto s = summary(1);
             s.logged_args = {"amount", "memo"};
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}, {s}), three);
         },
         "Logged arguments [amount, memo] for action 'pay' pinned no replay choice at step 1: either none of the "
         "logged "
         "names matches a nondet/parameter the spec picks for this action, or no transition for 'pay' is enabled from "
         "the replayed state (a guard is false there). The raw logged trace is kept in this test's loggedTrace.",
         FailureKind::SpecGap, FailureCode::ArgumentNotPinned},
        {"an argument pinned",
         [&] {
             // The same two logged arguments as in the previous row, with one of them pinned. One
             // pin is enough to fall back to the general verdict, even though "memo" still pinned
             // nothing.
             auto s = summary(1);
             s.logged_args = {"amount", "memo"};
             s.pinned = {"amount"};
             return judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 1}, {s}), three);
         },
         "Action 'pay' is known, but no spec path can replay it at step 1 from the current state. Check action guards, "
         "missing prior transitions, or model granularity.",
         FailureKind::SpecGap, FailureCode::ActionNotReplayable},
        {"missing pick without blind picks",
         [&] {
             // Without guidance nothing is known about blind picks, so the sentence stops after
             // the budget. The next row adds the missing names and gets the longer text.
             return judge(snapshot(three), failed(replay::MissingPickBudgetExceeded{"pay", "memo", 1, 10}), three);
         },
         "Missing replay pick 'memo' exceeded its per-pick budget at step 1 while replaying action 'pay'. Budget: 10 "
         "alternative(s).",
         FailureKind::ReplayBudget, FailureCode::MissingPickBudgetExceeded},
        {"missing pick with blind picks",
         [&] {
             // The second name contains a quotation mark, to check that names are escaped inside
             // the quoted list.
             auto s = summary(1);
             s.missing = {"a", "b\"c"};
             return judge(snapshot(three), failed(replay::MissingPickBudgetExceeded{"pay", "a", 1, 10}, {s}), three);
         },
         "Missing replay pick 'a' exceeded its per-pick budget at step 1 while replaying action 'pay'. Budget: 10 "
         "alternative(s). Pick(s) [\"a\", \"b\\\"c\"] were searched blind: no logged argument names them, either "
         "directly or as a parameter of the action they are logged for. Wire those arguments before raising the "
         "budget.",
         FailureKind::ReplayBudget, FailureCode::MissingPickBudgetExceeded},
        {"step budget",
         [&] {
             // Step 2 of the trace is "close", but the sentence says "pay": action and step both
             // come from the failure and are not looked up in the trace.
             return judge(snapshot(three), failed(replay::StepReplayBudgetExceeded{"pay", 2, 50}), three);
         },
         "Missing-pick replay exceeded the step budget at step 2 while replaying action 'pay'. Budget: 50 "
         "alternative(s).",
         FailureKind::ReplayBudget, FailureCode::StepReplayBudgetExceeded},
        {"assertion without an actual value",
         [&] {
             // The path parts are joined with a dot, the expected object is printed as compact
             // JSON, and an absent actual value becomes <unresolved> instead of null, which would
             // look like a real value.
             return judge(snapshot(three),
                          failed(replay::AssertionMismatch{"pay", {"acct", "balance"}, {{"x", 1}}, std::nullopt, 1}),
                          three);
         },
         "Action 'pay' replayed at step 1, but the spec post-state disagreed with the logged assertion at "
         "acct.balance: "
         "expected {\"x\":1}, got <unresolved>. Treat this as product/model divergence, not an automatic spec "
         "relaxation.",
         FailureKind::Assertion, FailureCode::AssertionMismatch},
        {"assertion with an actual value",
         [&] {
             // The actual value is the JSON string "3" and the expected one the number 3. Printing
             // both as JSON keeps the quotation marks, without which the two would look equal.
             return judge(snapshot(three), failed(replay::AssertionMismatch{"pay", {"b"}, 3, json::Json("3"), 1}),
                          three);
         },
         "Action 'pay' replayed at step 1, but the spec post-state disagreed with the logged assertion at b: expected "
         "3, got \"3\". Treat this as product/model divergence, not an automatic spec relaxation.",
         FailureKind::Assertion, FailureCode::AssertionMismatch},
        {"exploration budget",
         [&] {
             // The numbers all differ where it matters, so a swapped field shows up in the text:
             // budget 10, 11 branches explored, worst fork at step 1 with 4 paths, search reached
             // step 2.
             return judge(snapshot(three), failed(replay::ExplorationBudgetExceeded{"pay", 10, 11, 1, 4, 2}), three);
         },
         "Replay search hit its branch budget (10) after 11 branches without proving a match. The spec admits too many "
         "satisfying paths per logged step, so the search grows exponentially. Worst fork: action 'pay' matched ~4 "
         "spec paths at step 1 (search reached step 2). This is a spec/oracle inefficiency \u2014 e.g. an action guard "
         "`A or B` where both hold, or overlapping `any { .. }` alternatives, that pinning cannot prune \u2014 not a "
         "problem with the test.",
         FailureKind::ReplayBudget, FailureCode::ExplorationBudgetExceeded},
    };
    for (const Row& row : rows) {
        report::TestReport r = row.run();
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(r.matched);
        EXPECT_EQ(r.failure, row.failure);
        EXPECT_EQ(r.failure_kind, row.kind);
        EXPECT_EQ(r.failure_code, row.code);
        // This has to be an ASSERT, because the next line dereferences the diagnostics.
        ASSERT_TRUE(r.diagnostics);
        // The code is held twice, as a field of the report and implied by the kind of diagnostics;
        // both must agree.
        EXPECT_EQ(report::code_of(*r.diagnostics), row.code);
        // A failed run reports no families or paths, so a reader of the report cannot take it for
        // a partial match.
        EXPECT_TRUE(r.matched_families.empty() && r.resolved_paths.empty());
    }
}

// Covers the structured details next to the sentence, in particular which values come from the
// failure, which from the logged step, and what happens at the ends of the trace.
TEST(Verdicts, DiagnosticsCarryTheBranchesDetails) {
    const std::vector<store::LoggedStep> three = {step("open"), step("pay", {}, {"s", "t"}), step("close")};
    // The scopes "s" and "t" come from the logged step at index 1, the candidate "x" and the known
    // actions from the failure. The path passed is present but empty, which is enough to give
    // "actionTakenPath" as the last field.
    auto unresolved = judge(snapshot(three), failed(replay::ActionUnresolved{"Pay", {"x"}, {"close", "open"}, 1}),
                            three, {}, Strings{});
    EXPECT_EQ(*unresolved.diagnostics, report::FailureDiagnostics(d::ActionUnresolved{
                                           1, "Pay", {"s", "t"}, {"x"}, {"close", "open"}, "actionTakenPath"}));
    // A step past the end lists all three logged actions as previous ones, without reading beyond
    // the trace. No path is passed here, and the diagnostics then say "mbt".
    auto at_five = judge(snapshot(three), failed(replay::ActionUnmatched{"pay", 5}), three);
    EXPECT_EQ(*at_five.diagnostics,
              report::FailureDiagnostics(d::ActionNotReplayable{5, "pay", "mbt", {"open", "pay", "close"}}));
    // A failure at the first step has no predecessors, so the list must be empty.
    auto at_zero = judge(snapshot(three), failed(replay::ActionUnmatched{"open", 0}), three);
    EXPECT_EQ(std::get<d::ActionNotReplayable>(*at_zero.diagnostics).previous_actions, Strings{});
    // The snapshot has three steps and the filtered trace one. The logged trace in the report has
    // one entry, so it is taken from the filtered steps.
    auto unscoped = [&] {
        auto run = snapshot(three);
        run.unscoped = store::UnscopedEvents{1, {"ping"}};
        return judge(run, replay::TraceOutcome{}, {three[0]});
    }();
    EXPECT_EQ(*unscoped.diagnostics, report::FailureDiagnostics(d::EventUnscoped{1, {"ping"}, 1}));
    EXPECT_EQ(unscoped.logged_trace.size(), 1u);
}

// Violating evidence may replace "not replayable" as the verdict, but only if it belongs to where
// the replay stopped, here step 1.
TEST(Verdicts, AContractViolationNeedsItsEvidenceAtOrAfterTheStoppingStep) {
    const std::vector<store::LoggedStep> three = {step("open"), step("pay"), step("close")};
    auto with_evidence_at = [&](std::size_t at) {
        replay::TraceOutcome o = failed(replay::ActionUnmatched{"pay", 1});
        // The first entry is no violation and is passed over. With `at` = 0 the next one precedes
        // the stopping step, and the later violation at step 2 does not change the result, so the
        // first violating entry decides. With `at` = 1 or 2 that entry is at or after the stop and
        // the contract verdict applies.
        o.guard_evidence = {{"x", "r", {5}, 0, false}, {"pay", "r", {5}, at, true}, {"pay", "r", {5}, 2, true}};
        return judge(snapshot(three), o, three);
    };
    EXPECT_EQ(with_evidence_at(0).failure_code, FailureCode::ActionNotReplayable);
    EXPECT_EQ(with_evidence_at(1).failure_code, FailureCode::GuardContractViolation);
    EXPECT_EQ(with_evidence_at(2).failure_code, FailureCode::GuardContractViolation);

    // A budget failure keeps its own verdict even with a violation recorded at step 2, after the
    // stop at step 1: a search that was cut short is reported as such.
    replay::TraceOutcome budget = failed(replay::StepReplayBudgetExceeded{"pay", 1, 50});
    budget.guard_evidence = {{"pay", "r", {5}, 2, true}};
    EXPECT_EQ(judge(snapshot(three), budget, three).failure_code, FailureCode::StepReplayBudgetExceeded);
}

// Everything that could produce a warning is set at once, so the test also fixes the order of the
// warnings: missing picks, then the expensive search, then the allowed rejection.
TEST(Verdicts, AMatchedRunKeepsItsPathsAndWarningsButNoTrace) {
    const std::vector<store::LoggedStep> two = {step("open"), step("pay")};
    replay::TraceOutcome o;
    // The repeated family {1} must be reported once, and the order of first appearance is kept:
    // {1}, {0}.
    o.matched_families = {{1}, {0}, {1}};
    replay::ResolvedPath p;
    p.family = {1};
    o.resolved_paths = {p};
    // This evidence is marked as a violation, yet the run stays matched: once a family matches,
    // guard evidence does not turn the result into a failure.
    o.guard_evidence = {{"pay", "r", {5}, 1, true}};
    o.allowed_rejections = {{1, "pay"}};
    auto blind2 = summary(2);
    blind2.missing = {"memo"};
    blind2.explored = 6;
    auto blind7 = summary(7);
    blind7.missing = {"x"};
    // The summary for step 0 has no missing picks and gives no warning, so three summaries produce
    // two warnings.
    o.guidance = replay::GuidanceReport{{summary(0), blind2, blind7}};
    // 101 branches with a fork of 2 at step 1 is just enough for the expensive-search warning; the
    // thresholds have their own test below.
    o.search = {"pay", 101, 1000, 1, 2, 1, replay::Ceiling::None};
    o.truncated_from = 1200;
    auto r = judge(snapshot(two), o, two);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.matched_families, (std::vector<report::Family>{{1}, {0}}));
    EXPECT_EQ(r.resolved_paths.size(), 1u);
    EXPECT_TRUE(r.logged_trace.empty());
    EXPECT_FALSE(r.failure || r.failure_kind || r.failure_code || r.diagnostics);
    EXPECT_EQ(r.replay_truncated_from, std::optional<std::uint64_t>(1200));
    // The checks below index up to 3, so a wrong size has to stop the test here.
    ASSERT_EQ(r.agent_warnings.size(), 4u);
    EXPECT_EQ(r.agent_warnings[0].description,
              "Replay matched after exploring missing pick(s) for action 'pay' at step 2.");
    EXPECT_EQ(r.agent_warnings[0].diagnostics,
              report::ReplayWarningDiagnostics(report::warning::MissingReplayPick{2, "pay", {"memo"}, 6}));
    // `explored` was not set for step 7, so the warning carries the default 0.
    EXPECT_EQ(r.agent_warnings[1].diagnostics,
              report::ReplayWarningDiagnostics(report::warning::MissingReplayPick{7, "pay", {"x"}, 0}));
    EXPECT_EQ(r.agent_warnings[2].code, report::ReplayWarningCode::ExpensiveReplay);
    EXPECT_EQ(
        r.agent_warnings[2].description,
        "Replay matched but explored 101 search branches \u2014 action 'pay' forks into ~2 spec paths at step 1, so "
        "the search grows exponentially with trace length. Reduce the ambiguity (a guard `A or B` where both hold, "
        "or overlapping `any { .. }` alternatives) or raise the replay branch budget.");
    EXPECT_EQ(
        r.agent_warnings[3].description,
        "Rejected attempt of 'pay' at step 1 fires in the model with no guard conjunct false \u2014 the model would "
        "allow an input the code rejects, so the model's guard is weaker than the code's check.");
}

// Without a ceiling the warning needs both more than 100 branches and a fork of at least 2.
// Reaching a ceiling is enough by itself.
TEST(Verdicts, ExpensiveReplayThresholds) {
    const std::vector<store::LoggedStep> one = {step("open")};
    auto warnings = [&](std::uint64_t branches, std::uint64_t branching, replay::Ceiling ceiling) {
        replay::TraceOutcome o;
        // One empty family makes the run count as matched, which it must be for these warnings to
        // be given.
        o.matched_families = {{}};
        o.search = {"open", branches, 1000, 0, branching, 0, ceiling};
        std::vector<std::string> out;
        for (const auto& w : judge(snapshot(one), o, one).agent_warnings) out.push_back(w.description);
        return out;
    };
    // The pair 100 and 101 fixes the limit as exclusive. The case with 5000 branches shows that a
    // long search without real forks is not reported, however many branches it took.
    EXPECT_TRUE(warnings(100, 2, replay::Ceiling::None).empty());
    EXPECT_EQ(warnings(101, 2, replay::Ceiling::None).size(), 1u);
    EXPECT_TRUE(warnings(5000, 1, replay::Ceiling::None).empty());
    // 5 branches and a fork of 1 would both be too low; the time budget ceiling alone brings the
    // warning and adds the note in parentheses.
    auto ceiling = warnings(5, 1, replay::Ceiling::TimeBudget);
    ASSERT_EQ(ceiling.size(), 1u);
    EXPECT_NE(ceiling[0].find("explored 5 search branches (aborted at a replay ceiling) \u2014"), std::string::npos);
}

// A filtered trace may be empty because nothing was logged or because every event belonged to
// other components. The second case is no failure, and the exclusion record is what tells them
// apart.
TEST(Verdicts, WhollyExcludedRunsMatchAndExclusionsWarn) {
    const std::vector<store::LoggedStep> foreign = {step("b", {}, {"ledger"}), step("a", {}, {"ledger"})};
    // The count 3 does not equal the number of steps, 2, so the warning must take it from the
    // exclusion record and not from the snapshot.
    auto r = judge(snapshot(foreign), replay::TraceOutcome{}, {}, ScopeExclusions{{"a", "b"}, 3}, std::nullopt,
                   std::string("payments"));
    EXPECT_TRUE(r.matched);
    EXPECT_TRUE(r.matched_families.empty());
    ASSERT_EQ(r.agent_warnings.size(), 1u);
    EXPECT_EQ(r.agent_warnings[0].description,
              "Excluded 3 event(s) scoped to other components while replaying 'payments': a, b.");
    EXPECT_EQ(r.agent_warnings[0].diagnostics,
              report::ReplayWarningDiagnostics(report::warning::ForeignActionExcluded{"payments", {"a", "b"}, 3}));
}

TEST(Verdicts, TheLoggedTraceOfAFailedRunIsCapped) {
    // Covers above, at and below the limit of 1000 steps: 1500 is cut to 1000, while 1000 and 999
    // are kept whole.
    for (auto [n, kept] : {std::pair<std::size_t, std::size_t>{1500, 1000}, {1000, 1000}, {999, 999}}) {
        std::vector<store::LoggedStep> steps(n, step("a"));
        auto r = judge(snapshot(steps), failed(replay::ActionUnmatched{"a", 0}), steps);
        EXPECT_EQ(r.logged_trace.size(), kept) << n;
    }
}

// A run can be missing from the outcomes altogether. The verdict must then be an ordinary failure
// for this one run, so that the others are still reported.
TEST(Verdicts, ARunTheReplayLeftOutIsNotMatchedAndDoesNotStopTheValidation) {
    const std::vector<store::LoggedStep> two = {step("open"), step("pay")};
    auto r = judge(snapshot(two), std::nullopt, two);
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.failure_code, FailureCode::ActionNotReplayable);
    EXPECT_EQ(r.failure, "Action replay failed: no spec path matches the logged trace.");
    // With no failure to take a step from, the diagnostics point at step 0 and its action, with no
    // previous actions.
    EXPECT_EQ(*r.diagnostics, report::FailureDiagnostics(d::ActionNotReplayable{0, "open", "mbt", {}}));

    // Without a filtered trace either, the run counts as one that logged nothing.
    Outcomes none;
    // Both maps stay empty, so the lookups for this run find nothing. The snapshot still has two
    // steps, but the verdict is about the filtered trace, and a missing one counts as empty.
    Exclusions ex;
    FilteredTraces ft;
    const io::ParsedTavix spec;
    const std::optional<Strings> path;
    const std::optional<std::string> scope;
    VerdictContext ctx{none, ex, ft, spec, path, scope};
    EXPECT_EQ(report_for_run(ctx, snapshot(two)).failure_code, FailureCode::TraceEmpty);
}

TEST(Diagnosis, BlindPickHintsAndWarnings) {
    auto a = summary(2);
    a.missing = {"a", "b"};
    GuidanceSummaries s = {summary(1), a};
    // Three ways to get no hint: the step has a summary but no missing picks, the step has no
    // summary, or there is no guidance at all.
    EXPECT_EQ(unpinned_pick_cause(&s, 1), "");
    EXPECT_EQ(unpinned_pick_cause(&s, 3), "");
    EXPECT_EQ(unpinned_pick_cause(nullptr, 2), "");
    // The text starts with a space because it is appended directly to the budget sentence.
    EXPECT_TRUE(unpinned_pick_cause(&s, 2).starts_with(" Pick(s) [\"a\", \"b\"] were searched blind"));
    EXPECT_TRUE(replay_warnings(nullptr).empty());
    EXPECT_EQ(replay_warnings(&s).size(), 1u);
    // The expected text is a raw string, so each backslash in it stands for itself: a tab or line
    // break inside a name is written as a two-character escape and the list stays on one line.
    EXPECT_EQ(debug_list({"x\\y", "tab\there", "nl\n"}), R"(["x\\y", "tab\there", "nl\n"])");
}

} // namespace
} // namespace tavix::engine::oracle::validate::verdicts_test
