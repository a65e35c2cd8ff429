/*
 * Builds two reports from literal values, so that writing them gives the same bytes on each run.
 * `fixture_report` fills sections, tests, rules and scenarios, often in pairs where one has an
 * optional member and the other lacks it. `every_diagnostic_report` wraps a list of diagnostics in
 * otherwise minimal failed tests. Changing a value or the order of a list here changes the text
 * written from it, so the stored goldens have to change along with it.
 */
#pragma once
// A small report that uses every record and every omission rule of the document: the fixture
// suite behind the report's goldens.
#include "engine/oracle/report/report.hpp"

namespace tavix::engine::oracle::report::testing {

inline OracleReport fixture_report() {
    namespace d = diagnostics;
    using ktf::value::Value;
    OracleReport r;
    // Set here and left empty in `every_diagnostic_report`, so the two reports show the top-level
    // "trackNames" both written and left out.
    r.track_names = {"low", "high"};

    TrackReport t1;
    t1.family = {0, 1};
    t1.track_names = {"low", "high"};
    t1.sample_count = 7;
    t1.state_paths_written = {"a.b", "a_c", "b"};
    // One entry per step, in line with the three actions and three rule ids below. The middle step
    // changes nothing and keeps an empty list, so that positions still match.
    t1.step_diffs = {{"a.b"}, {}, {"a_c", "b"}};
    t1.step_actions = std::vector<std::string>{"deposit", "withdraw", "deposit"};
    t1.step_transition_rules = std::vector<std::string>{"r1", "r2", "r1"};
    t1.rule_sequence_count = 2;
    TrackReport t2;
    // An empty family, with `step_transition_rules` and `rule_sequence_count` left unset: this
    // section lacks keys that `t1` has.
    t2.family = {};
    t2.sample_count = 1;
    t2.step_actions = std::vector<std::string>{}; // present but empty
    r.families = {t1, t2};

    TestReport matched;
    matched.name = "deposits";
    matched.run = 1;
    matched.matched = true;
    matched.matched_families = {{0}, {0, 1}};
    replay::ResolvedPath path;
    path.family = {0};
    path.fired_at = {2};
    replay::ResolvedStep step;
    step.step = 0;
    step.action = "deposit";
    step.logged_action = "Deposit";
    step.action_params = {"amount"};
    // The second pick holds null and is not pinned; a null value is still written, as "value" is
    // not an optional entry.
    step.picks = {{"amount", 5, true}, {"memo", nullptr, false}};
    step.state_paths_written = {"balance"};
    step.variant_key = "deposit#0";
    step.transition_rule_id = "r1";
    // Copied from `step` and then turned round: `step` has a rule id and no assertions, `bare` has
    // assertions and no rule id, so both keys appear once and are missing once.
    replay::ResolvedStep bare = step;
    bare.step = 1;
    bare.assertions = {{{"balance"}, 10}};
    bare.transition_rule_id.clear();
    path.steps = {step, bare};
    matched.resolved_paths = {path};
    // Each code has to agree with the diagnostics beside it: the writer takes "code" from the
    // first and the "type" word from the variant's alternative, without comparing them.
    matched.agent_warnings = {
        {ReplayWarningCode::ExpensiveReplay, "expensive", warning::ExpensiveReplay{101, 1000, 3, "deposit", 2}},
        {ReplayWarningCode::ForeignActionExcluded, "foreign",
         warning::ForeignActionExcluded{"payments", {"a", "b"}, 3}}};

    TestReport assertion;
    assertion.name = "withdraws";
    assertion.run = 2;
    assertion.failure = "Action 'withdraw' replayed at step 1, but ...";
    assertion.failure_kind = FailureKind::Assertion;
    assertion.failure_code = FailureCode::AssertionMismatch;
    // `actual` is unset, which has to come out as a null and not as a missing key.
    assertion.diagnostics = d::AssertionMismatch{1, "withdraw", {"balance"}, {{"#bigint", "-12"}}, std::nullopt};
    store::LoggedStep logged;
    logged.action = "Withdraw";
    // The last member of an argument is optional; one argument leaves it unset and the other sets
    // it.
    logged.arguments = {{"amount", 2.5, std::nullopt}, {"to", "acct", std::string("Account")}};
    store::LoggedStep scoped;
    scoped.action = "Deposit";
    scoped.scopes = {"payments"};
    scoped.assertions = {{{"balance", "cents"}, json::Json::array({1, -2})}};
    assertion.logged_trace = {logged, scoped};
    assertion.agent_warnings = {
        {ReplayWarningCode::ModelAllowsRejectedInput, "allows", warning::ModelAllowsRejectedInput{4, "withdraw"}},
        {ReplayWarningCode::MissingReplayPick, "missing", warning::MissingReplayPick{2, "deposit", {"memo"}, 9}}};
    assertion.replay_truncated_from = 1500;

    TestReport unresolved;
    unresolved.name = "zz";
    unresolved.run = 1;
    unresolved.failure = "Logged action 'Pay' resolves to no Tavix action";
    unresolved.failure_kind = FailureKind::InstrumentationMismatch;
    unresolved.failure_code = FailureCode::ActionUnresolved;
    unresolved.diagnostics = d::ActionUnresolved{0, "Pay", {}, {}, {}, "mbt"};
    unresolved.logged_trace = {logged};

    TestReport contract;
    contract.name = "zz";
    contract.run = 3;
    contract.failure = "Action 'withdraw' at step 0 only replays ...";
    contract.failure_kind = FailureKind::ContractViolation;
    contract.failure_code = FailureCode::GuardContractViolation;
    // A negative and a positive guard id, and a conjunct with empty text, whose "text" key is
    // still written.
    contract.diagnostics = d::GuardContractViolation{0, "withdraw", "r2", {{-4, "balance >= amount"}, {7, ""}}};
    contract.logged_trace = {logged};
    r.tests = {matched, assertion, unresolved, contract};
    // One entry per failed test rather than per name: "zz" failed in runs 1 and 3 and stands here
    // twice, while the matched "deposits" is absent.
    r.unmatched_tests = {"withdraws", "zz", "zz"};

    EventRecord e1{"deposit", {}};
    // Inserted as b, then a, although the map yields a first; the text must follow the map's
    // order.
    e1.picks.emplace("b", Value::number(2));
    e1.picks.emplace("a", Value::string("x"));
    // The first log has an event without picks, written as an empty object, and the second log has
    // no events at all but keeps its place as an empty list.
    r.event_log = {{e1, EventRecord{"withdraw", {}}}, {}};

    TransitionRule rule;
    rule.id = "r1";
    rule.action = "deposit";
    rule.guard = "amount > 0";
    // Null here and in `path_conds` below, yet with different results: "guardTree" is written as
    // null and "pathConds" is left out.
    rule.guard_tree = nullptr;
    rule.guard_ids = {-3, 4};
    rule.writes = {"balance"};
    rule.updates = json::Json::object({{"balance", "balance + amount"}});
    rule.transition_ids = {1};
    rule.branch_ids = {};
    rule.guard_conjuncts = {{-3, "amount > 0", false, true}};
    rule.label = "Deposit";
    rule.path_conds = nullptr;
    rule.reached = true;
    // The opposite of `rule` in the two members that `Writer` leaves out by hand: no guard
    // conjuncts, but path conditions that are not null.
    TransitionRule r2 = rule;
    r2.id = "r2";
    r2.guard_conjuncts.clear();
    r2.path_conds = json::Json::array({"x"});
    r2.reached = false;
    r.transition_rules = {rule, r2};

    // The first track has neither family nor segments, so those keys are missing; the second has
    // both, its two segments joining to the sequence r1, r2.
    r.rule_families = {RuleTrack{{"r1"}, 4, std::nullopt, std::nullopt},
                       RuleTrack{{"r1", "r2"}, 3, Family{0, 1}, std::vector<std::vector<std::string>>{{"r1"}, {"r2"}}}};

    InvariantEvidence ev{42, {1, 3}, {"high", "observation3"}, {"r1", "r2"}, 6};
    // An invariant that held, with no evidence, beside one with 2 violations and the evidence
    // `ev`.
    r.invariants = {{"solvent", 0, std::nullopt}, {"bounded", 2, ev}};

    GuardScenario g;
    g.rule_id = "r1";
    g.guard_id = -3;
    g.action = "deposit";
    g.guard_text = "amount > 0";
    g.negated = false;
    g.probed = true;
    g.falsifiable = "yes";
    g.confirmed = "all-off-only";
    g.witness = nullptr;
    g.fired_true = 10;
    g.fired_false = 2;
    g.tested_by = {"deposits"};
    g.violated_by = {};
    g.status = "tested";
    r.guard_scenarios = {g};
    // The 0 is written like the other counts: `SkipNone` asks whether the whole record is set, not
    // whether a number in it is zero.
    r.guard_scenario_meta = GuardScenarioMeta{500, 1, 0, 8};
    return r;
}

// One failed test for every failure code, each with the optional members both ways where the
// diagnostic has any: the goldens that pin every diagnostic's members.
inline OracleReport every_diagnostic_report() {
    namespace d = diagnostics;
    // Kept by hand: a new alternative of `FailureDiagnostics` reaches the goldens only when an
    // entry is added here. Entries become tests in this order.
    const std::vector<FailureDiagnostics> all = {
        d::TraceEmpty{3, {"Pay", "Refund"}},
        d::EventUnscoped{2, {"Pay"}, 5},
        d::ActionUnresolved{1, "Pay", {"payments"}, {"pay", "payOut"}, {"deposit", "withdraw"}, "mbt"},
        d::ActionUnresolved{0, "Pay", {}, {}, {}, "trace"},
        d::ActionNotReplayable{4, "withdraw", "mbt", {"deposit", "deposit"}},
        d::ArgumentNotPinned{2, "deposit", {"amount", "memo"}, {"amount"}},
        d::ArgumentValueRejected{2, "deposit", "amount", json::Json::object({{"#bigint", "-12"}})},
        d::ArgumentValueUnsupported{2, "deposit", "memo", "a function value"},
        d::MissingPickBudgetExceeded{6, "deposit", "memo", 64},
        d::StepReplayBudgetExceeded{7, "withdraw", 1000},
        d::AssertionMismatch{1, "withdraw", {"balance", "cents"}, 10, json::Json(-2)},
        d::AssertionMismatch{1, "withdraw", {}, json::Json::array({1, 2}), std::nullopt},
        d::ExplorationBudgetExceeded{5000, 5001, 3, "deposit", 12, 9},
        d::GuardContractViolation{0, "withdraw", "r2", {{-4, "balance >= amount"}}},
        d::GuardContractViolation{0, "withdraw", "r3", {}},
    };
    OracleReport r;
    for (const FailureDiagnostics& diagnostic : all) {
        TestReport t;
        // Named after the code's word, so the entries that share a code, such as the two
        // `ActionUnresolved`, give tests of the same name.
        t.name = std::string(word(code_of(diagnostic)));
        t.failure = "failed";
        // The same kind for each test, whatever its code; do not read from this report which kind
        // belongs to which code.
        t.failure_kind = FailureKind::SpecGap;
        // Derived from the diagnostic itself, so "failureCode" and the "type" inside "diagnostics"
        // name the same code.
        t.failure_code = code_of(diagnostic);
        t.diagnostics = diagnostic;
        r.tests.push_back(std::move(t));
    }
    return r;
}

} // namespace tavix::engine::oracle::report::testing
