// The validation run with the real simulator over a small counter specification and a
// stand-in replay: its diagnostic lines, the report's sections, the sort, the trace folder,
// prior failures and runs the replay leaves out.
#include "engine/oracle/validate/validate_run.hpp"

#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/report/report_writer.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace tavix::engine::oracle::validate::validate_run_test {
namespace {

namespace fs = std::filesystem;
using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using Strings = std::vector<std::string>;

// x from 0 by one; invariant x < 100; observations x = 2 and x = 3.
io::ParsedTavix counter() {
    B b;
    b.module("c");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    // Each step adds one, so x reaches 2 and 3 within the five steps that request() allows.
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    // The bound is far above what five steps can reach, so the invariant holds in every sample.
    b.def("below", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(100)}); });
    b.def("two", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(2)}); });
    b.def("three", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(3)}); });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("below")};
    // The order must match observation_names in request(): index 0 is "two" and index 1 is
    // "three".
    p.observations = {b.name("two"), b.name("three")};
    p.table = b.table();
    // The rule names a real action but its id is not one the simulator records, so rule tracks
    // exist without ever containing it.
    io::TransitionRule rule;
    rule.id = "never-fired";
    rule.action = "step";
    p.transition_rules = {rule};
    return p;
}

io::ValidateInput request() {
    io::ValidateInput r;
    r.spec = counter();
    r.source = "c.tvx";
    r.observation_names = {"two", "three"};
    r.invariant_names = {"below"};
    r.max_samples = 4;
    r.max_steps = 5;
    // One worker makes the worker count in the starting line predictable.
    r.workers = 1;
    return r;
}

// The scope makes the store keep the step as part of the run instead of only counting it as
// unscoped.
store::LoggedStep step(std::string action) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = {"s"};
    return s;
}

// A replay that matches every run whose test name starts with "ok", and records its calls.
struct FakeReplay {
    // The prior failures handed to each replay call, one set per call.
    std::vector<RunSet> firsts;
    std::vector<std::size_t> sizes;
    // Tests named here get no outcome at all, which is different from an outcome that carries a
    // failure.
    std::set<std::string> leave_out;

    // Captures this, so the fake must outlive the validation run that uses the function.
    ReplayFn fn() {
        return [this](const io::ValidateInput&, const FilteredTraces& runs, const ScopeDomains&, bool eager,
                      const RunSet& first) -> Result<Outcomes> {
            EXPECT_FALSE(eager);
            firsts.push_back(first);
            sizes.push_back(runs.size());
            Outcomes out;
            for (const auto& [id, steps] : runs) {
                if (leave_out.contains(id.test_name)) continue;
                // An outcome carries either a matched family or a failure. For an unmatched run
                // the failure names its first action, or an empty string when there are no steps.
                replay::TraceOutcome o;
                if (id.test_name.starts_with("ok"))
                    o.matched_families = {{0}};
                else
                    o.failure = replay::ActionUnmatched{steps.empty() ? "" : steps.front().action, 0};
                out.emplace(id, std::move(o));
            }
            return out;
        };
    }
};

bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
    // Compares beginnings only, because some lines end in a duration. A prefix that includes the
    // newline pins the whole line.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(ValidateRun, AStoreWithoutRunsStillGetsTheSimulationSections) {
    store::TestTraceStore store;
    FakeReplay replay;
    diag::ScopedTap tap;
    // The real simulator is paired with the fake replay, so the sections that come from simulation
    // hold real results.
    auto report = run_validate(request(), store, {default_simulate(), replay.fn()});
    ASSERT_TRUE(report) << report.error();
    const auto lines = tap.lines();
    EXPECT_TRUE(has_line(lines, "[oracle] simulation starting (max_samples=4, max_steps=5, workers=1)\n"));
    EXPECT_TRUE(has_line(lines, "[oracle] simulation done in "));
    EXPECT_TRUE(has_line(lines, "[oracle] property 'below' held across 4 sample(s)\n"));
    // The replay step is reached and logged even with no run to judge.
    EXPECT_TRUE(has_line(lines, "[oracle] replaying 0 test trace(s)...\n"));
    EXPECT_TRUE(report->tests.empty() && report->unmatched_tests.empty());
    EXPECT_FALSE(report->families.empty());
    EXPECT_FALSE(report->rule_families.empty());
    EXPECT_EQ(report->track_names, (Strings{"two", "three"}));
    ASSERT_EQ(report->invariants.size(), 1u);
    EXPECT_EQ(report->invariants[0].name, "below");
    EXPECT_EQ(report->invariants[0].violations, 0u);
    ASSERT_EQ(report->transition_rules.size(), 1u);
    EXPECT_FALSE(report->transition_rules[0].reached); // rule tracks exist and never name it
    // The request did not ask for guard scenarios, so there is no meta, although a simulation ran.
    EXPECT_FALSE(report->guard_scenario_meta);
}

TEST(ValidateRun, RunsAreJudgedSortedAndListedWhenUnmatched) {
    store::TestTraceStore store;
    ASSERT_TRUE(store.seed_run("b", 1, {step("x")}, std::nullopt));
    // Run 10 is seeded before run 2, so neither insertion order nor a comparison of the numbers as
    // text would give the expected 2, 10.
    ASSERT_TRUE(store.seed_run("t", 10, {step("x")}, std::nullopt));
    ASSERT_TRUE(store.seed_run("t", 2, {step("x")}, std::nullopt));
    ASSERT_TRUE(store.seed_run("ok-ab", 1, {step("x")}, std::nullopt));
    ASSERT_TRUE(store.seed_run("gone", 1, {step("x")}, std::nullopt));
    ASSERT_TRUE(store.append_step("still-open", step("x"))); // not completed: not judged
    io::ValidateInput r = request();
    // Without a simulation the guard scenarios are not run either, even though they are asked for
    // on the next line.
    r.skip_simulation = true;
    r.guard_scenarios = true;
    FakeReplay replay;
    replay.leave_out = {"gone"};
    diag::ScopedTap tap;
    auto report = run_validate(r, store, {default_simulate(), replay.fn()});
    ASSERT_TRUE(report) << report.error();
    std::vector<std::pair<std::string, std::uint32_t>> order;
    for (const auto& t : report->tests) order.push_back({t.name, t.run});
    // Sorted by name and then by run as a number.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"b", 1}, {"gone", 1}, {"ok-ab", 1}, {"t", 2}, {"t", 10}}));
    // One name per unmatched run, not per test: both runs of "t" failed, so "t" appears twice.
    EXPECT_EQ(report->unmatched_tests, (Strings{"b", "gone", "t", "t"}));
    EXPECT_EQ(report->tests[1].failure_code, report::FailureCode::ActionNotReplayable); // left out by the replay
    // One replay call with five runs; the sixth test in the store is still open and is not passed
    // on.
    EXPECT_EQ(replay.sizes, std::vector<std::size_t>{5});

    const auto lines = tap.lines();
    EXPECT_TRUE(has_line(lines, "[oracle] incremental validation \u2014 reusing existing behaviors, no simulation\n"));
    // The prefix covers both the starting and the done line of a simulation.
    EXPECT_FALSE(has_line(lines, "[oracle] simulation"));
    EXPECT_TRUE(has_line(lines, "[oracle] replaying 5 test trace(s)...\n"));
    EXPECT_TRUE(report->families.empty() && report->rule_families.empty() && report->invariants.empty());
    EXPECT_TRUE(report->guard_scenarios.empty());
    EXPECT_FALSE(report->guard_scenario_meta);
    // Without simulated rule tracks nothing shows the rule as unreached, so it counts as reached;
    // with tracks that lack its id, the same rule is reported as not reached.
    EXPECT_TRUE(report->transition_rules[0].reached);
}

// Through the real replay, which matches a run of zero steps with one empty path: a test that
// logged nothing fails, one whose every step lay outside the event scope matches, and unscoped
// events are named before the empty trace.
TEST(ValidateRun, ARunThatLoggedNothingIsNotMatched) {
    store::TestTraceStore store;
    ASSERT_TRUE(store.seed_run("silent", 1, {}, std::nullopt));
    // No steps are kept, but two unscoped events were counted under one action name, which changes
    // the failure from TraceEmpty to EventUnscoped.
    ASSERT_TRUE(store.seed_run("unscoped", 1, {}, store::UnscopedEvents{2, {"ping"}}));
    store::LoggedStep foreign = step("x");
    // The scope differs from the event scope "s" set below, so the filter removes the run's only
    // step. The run did log something, so it is not treated as empty.
    foreign.scopes = {"other"};
    ASSERT_TRUE(store.seed_run("foreign", 1, {foreign}, std::nullopt));
    io::ValidateInput r = request();
    r.skip_simulation = true;
    r.event_scope = "s";
    diag::ScopedTap tap;
    // No hooks are passed, so the default replay is used; the fake one would not show how a run of
    // zero steps is judged.
    auto report = run_validate(r, store);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->tests.size(), 3u);
    std::map<std::string, const report::TestReport*> by_name;
    // The map points into report->tests, which must therefore stay unchanged while the map is in
    // use.
    for (const auto& t : report->tests) by_name[t.name] = &t;

    const report::TestReport& silent = *by_name.at("silent");
    EXPECT_FALSE(silent.matched);
    // The empty path that the replay finds for zero steps must not remain in the report once the
    // run is judged a failure.
    EXPECT_TRUE(silent.matched_families.empty());
    EXPECT_TRUE(silent.resolved_paths.empty());
    EXPECT_EQ(silent.failure_kind, report::FailureKind::NoLogs);
    EXPECT_EQ(silent.failure_code, report::FailureCode::TraceEmpty);
    EXPECT_EQ(silent.failure,
              "No actions were logged for this test. Check that the test registers itself with the "
              "oracle, the oracle spawned the test command, TAVIX_ORACLE_URL is visible to the app, and "
              "the instrumented code path is exercised.");
    EXPECT_EQ(silent.diagnostics, (report::FailureDiagnostics{report::diagnostics::TraceEmpty{0, {}}}));
    EXPECT_TRUE(silent.logged_trace.empty());

    const report::TestReport& unscoped = *by_name.at("unscoped");
    EXPECT_FALSE(unscoped.matched);
    EXPECT_EQ(unscoped.failure_code, report::FailureCode::EventUnscoped);
    EXPECT_EQ(unscoped.diagnostics, (report::FailureDiagnostics{report::diagnostics::EventUnscoped{2, {"ping"}, 0}}));

    const report::TestReport& excluded = *by_name.at("foreign");
    EXPECT_TRUE(excluded.matched);
    EXPECT_FALSE(excluded.failure);
    // The match is not silent: a warning says that a foreign action was excluded.
    ASSERT_EQ(excluded.agent_warnings.size(), 1u);
    EXPECT_EQ(excluded.agent_warnings[0].code, report::ReplayWarningCode::ForeignActionExcluded);

    // "foreign" matched, so it is not listed.
    EXPECT_EQ(report->unmatched_tests, (Strings{"silent", "unscoped"}));
}

TEST(ValidateRun, AReportDirectoryGetsTheRawTracesAndGivesPriorFailures) {
    tavix::testing::TempDir tmp;
    const fs::path dir = tmp / "report";
    fs::create_directories(dir / "traces");
    // A marker file that would disappear if the run replaced the trace folder.
    tavix::testing::write_text(dir / "traces" / "keep", "x");
    report::OracleReport earlier;
    // An earlier report with two failed runs, t 1 and u 7, and one matched run, t 2.
    for (auto [name, run, matched] : {std::tuple{"t", 1u, false}, {"t", 2u, true}, {"u", 7u, false}}) {
        report::TestReport t;
        t.name = name;
        t.run = run;
        t.matched = matched;
        earlier.tests.push_back(t);
    }
    // The report must be on disk before the run starts, since the prior failures are read from it.
    ASSERT_TRUE(report::write_report_file(earlier, dir));

    store::TestTraceStore store;
    ASSERT_TRUE(store.seed_run("t", 1, {step("x")}, std::nullopt));
    io::ValidateInput r = request();
    r.report_dir = dir;
    FakeReplay replay;
    auto report = run_validate(r, store, {default_simulate(), replay.fn()});
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(fs::exists(dir / "traces-raw.json"));
    EXPECT_TRUE(fs::exists(dir / "traces" / "keep")); // nTraces 0: the trace folder is not touched
    ASSERT_EQ(replay.firsts.size(), 1u);
    // The set holds the failed runs and not t 2. It is not reduced to the runs in the store: u 7
    // is passed on although the store has no such test.
    EXPECT_EQ(replay.firsts[0], (RunSet{{"t", 1}, {"u", 7}}));
}

TEST(ValidateRun, PriorFailuresReadOnlyFalseMatchesWithNames) {
    tavix::testing::TempDir tmp;
    // A missing run and the negative run -3 both become 1, and 4294967298, which is 2^32 + 2, is
    // reduced to 32 bits and becomes 2. Skipped are "s", whose matched is a string and not the
    // boolean false, the entry without a name, and the bare 7.
    tavix::testing::write_text(
        tmp / "report.json",
        R"({"tests":[{"name":"t","matched":false},{"name":"s","matched":"false"},{"matched":false},)"
        R"({"name":"r","run":-3,"matched":false},{"name":"big","run":4294967298,"matched":false},7]})");
    EXPECT_EQ(prior_failures(tmp.path()), (RunSet{{"t", 1}, {"r", 1}, {"big", 2}}));
    // A file that does not parse and a folder without a report both give an empty set rather than
    // an error, so a run can start without history.
    tavix::testing::write_text(tmp / "report.json", "not json");
    EXPECT_TRUE(prior_failures(tmp.path()).empty());
    EXPECT_TRUE(prior_failures(tmp / "missing").empty());
}

TEST(ValidateRun, TheTraceFolderIsReplacedWithoutFollowingALink) {
    tavix::testing::TempDir tmp;
    const fs::path dir = tmp / "report";
    const fs::path outside = tmp / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside / "deep");
    tavix::testing::write_text(outside / "precious", "keep");
    tavix::testing::write_text(outside / "deep" / "also", "keep");
    // The trace folder is itself a link to a folder outside the report. Deleting through it would
    // remove "precious" and "deep".
    fs::create_directory_symlink(outside, dir / "traces");

    store::TestTraceStore store;
    io::ValidateInput r = request();
    r.report_dir = dir;
    // A count above zero is what makes the run replace the trace folder; with zero it is left
    // alone.
    r.n_traces = 2;
    FakeReplay replay;
    ASSERT_TRUE(run_validate(r, store, {default_simulate(), replay.fn()}));
    // The link itself is gone and a real folder stands in its place, while the files it pointed to
    // are unchanged.
    EXPECT_FALSE(fs::is_symlink(dir / "traces"));
    EXPECT_TRUE(fs::is_directory(dir / "traces"));
    EXPECT_TRUE(fs::exists(dir / "traces" / "index.json"));
    EXPECT_EQ(tavix::testing::read_text(outside / "precious"), "keep");
    EXPECT_EQ(tavix::testing::read_text(outside / "deep" / "also"), "keep");

    // A real folder with a link inside: the folder goes, the link's target stays.
    fs::create_directory_symlink(outside, dir / "traces" / "link");
    tavix::testing::write_text(dir / "traces" / "old", "x");
    // The second run meets a real folder, whose old file and inner link must both go without the
    // removal descending into the link's target.
    ASSERT_TRUE(run_validate(r, store, {default_simulate(), replay.fn()}));
    EXPECT_FALSE(fs::exists(dir / "traces" / "old"));
    EXPECT_FALSE(fs::exists(dir / "traces" / "link"));
    EXPECT_EQ(tavix::testing::read_text(outside / "precious"), "keep");
}

TEST(ValidateRun, ATraceFolderThatCannotBeMadeEndsTheRun) {
    tavix::testing::TempDir tmp;
    tavix::testing::write_text(tmp / "file", "x");
    store::TestTraceStore store;
    io::ValidateInput r = request();
    // The report directory is a regular file, so a trace folder cannot be created below it.
    r.report_dir = tmp / "file";
    // At least one trace must be asked for, or the run would not try to make the folder. The store
    // is empty, so there are no raw traces to write there either.
    r.n_traces = 1;
    FakeReplay replay;
    diag::ScopedTap tap;
    auto out = run_validate(r, store, {default_simulate(), replay.fn()});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("failed to create trace dir: ")) << out.error();
}

TEST(ValidateRun, InvariantEvidenceNamesItsTracks) {
    io::ValidateInput r = request();
    // Three names against two counts and two evidence slots: "c" has no statistics, is reported
    // with 0 violations and is logged as held.
    r.invariant_names = {"a", "b", "c"};
    simulator::SimulationStatistics stats;
    stats.samples = 9;
    stats.invariants_counts = {0, 4};
    // The evidence belongs to "b", the second invariant. Track entry 1 is the zero-based index of
    // "three"; entry 3 lies past the two observation names, so it gets the made-up name
    // observation3.
    stats.invariant_evidence = {std::nullopt, simulator::InvariantEvidence{{1, 3}, {"r1"}, 77, 5}};
    diag::ScopedTap tap;
    auto reports = invariant_reports(r, stats);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_FALSE(reports[0].evidence);
    ASSERT_TRUE(reports[1].evidence);
    EXPECT_EQ(reports[1].evidence->track_names, (Strings{"three", "observation3"}));
    EXPECT_EQ(reports[1].evidence->seed, 77u);
    EXPECT_EQ(reports[2].violations, 0u);
    // One line per invariant in request order; only the violated one gives the seed that
    // reproduces it.
    EXPECT_EQ(tap.lines(), (Strings{"[oracle] property 'a' held across 9 sample(s)\n",
                                    "[oracle] property 'b' VIOLATED in 4 state(s); reproduce with --seed 77\n",
                                    "[oracle] property 'c' held across 9 sample(s)\n"}));
}

TEST(ValidateRun, GuardEvidenceOfTheReplayNamesTheTestsOfEachConjunct) {
    io::ValidateInput r = request();
    r.guard_scenarios = true;
    // Two samples are enough, as the results here come from the replay's evidence and not from
    // simulated counts.
    r.guard_scenario_samples = 2;
    // Ids that name no expression of the counter: the simulator never evaluates them.
    for (std::int64_t id : {901, 902, 903, 904})
        r.spec.transition_rules[0].guard_conjuncts.push_back({id, "g" + std::to_string(id), false, true});
    store::TestTraceStore store;
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store.seed_run(name, 1, {step("x")}, std::nullopt));
    // A second run of the same test, used below to show that a test is named once however many of
    // its runs give evidence.
    ASSERT_TRUE(store.seed_run("a", 2, {step("x")}, std::nullopt));
    // Evidence of rejected steps marks a conjunct exercised, of a candidate violation violated.
    const std::unordered_map<store::RunId, std::vector<replay::GuardEvidence>> evidence{
        {{"a", 1}, {{"x", "r", {901, 902}, 0, false}}},
        {{"a", 2}, {{"x", "r", {901}, 0, false}}},
        {{"b", 1}, {{"x", "r", {902}, 0, true}}},
        {{"c", 1}, {{"x", "r", {901}, 0, false}, {"x", "r", {903}, 0, true}}},
    };
    // Replaces the fake replay because each run needs its own guard evidence.
    ReplayFn replay = [&](const io::ValidateInput&, const FilteredTraces& runs, const ScopeDomains&, bool,
                          const RunSet&) -> Result<Outcomes> {
        Outcomes out;
        for (const auto& [id, steps] : runs) {
            replay::TraceOutcome o;
            // Every run fails here, and its evidence is still collected; a match is not required.
            o.failure = replay::ActionUnmatched{"x", 0};
            // at() throws for an unknown run, so the evidence table must have an entry for each of
            // the four seeded runs.
            o.guard_evidence = evidence.at(id);
            out.emplace(id, std::move(o));
        }
        return out;
    };
    diag::ScopedTap tap;
    auto report = run_validate(r, store, {default_simulate(), replay});
    ASSERT_TRUE(report) << report.error();
    struct Row {
        std::int64_t guard;
        Strings tested_by;
        Strings violated_by;
        const char* status;
    };
    // Conjunct 901 is exercised by both runs of "a" and by "c", which gives a, c. Conjunct 902 is
    // exercised by "a" and violated by "b": both lists are filled and violated wins as the status.
    const Row rows[] = {
        {901, {"a", "c"}, {}, "tested"},
        {902, {"a"}, {"b"}, "violated"},
        {903, {}, {"c"}, "violated"},
        {904, {}, {}, "not-probed"}, // never evaluated, never logged
    };
    // One scenario per conjunct, in the order the ids were added, including 904, which no evidence
    // mentions.
    ASSERT_EQ(report->guard_scenarios.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const report::GuardScenario& g = report->guard_scenarios[i];
        EXPECT_EQ(g.guard_id, rows[i].guard);
        EXPECT_EQ(g.tested_by, rows[i].tested_by) << rows[i].guard;
        EXPECT_EQ(g.violated_by, rows[i].violated_by) << rows[i].guard;
        EXPECT_EQ(g.status, rows[i].status) << rows[i].guard;
    }
    ASSERT_TRUE(report->guard_scenario_meta);
    // None of the ids fired false in the all-soft run, so there is no candidate to confirm. The
    // meta is still set because that first run took place.
    EXPECT_EQ(report->guard_scenario_meta->confirm_runs, 0u);
}

} // namespace
} // namespace tavix::engine::oracle::validate::validate_run_test
