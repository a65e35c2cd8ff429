// Replay of logged runs against a small counter: budgets, refused actions, the order of the
// work, the step prefix, guidance and assertions.
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/replay/replay_all.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavix::engine::oracle::replay {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using json::Json;
using store::LoggedStep;
using store::RunId;

// x starts at 0; inc adds 1, jump adds a picked d of {1, 2, 3}, reset goes back to 0; the
// observation "three" holds when x = 3.
io::ParsedTavix counter() {
    B b;
    b.module("c");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("inc", OpQualifier::Action, [](B& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    b.def("jump", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "d",
            [](B& b) {
                return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
            },
            [](B& b) {
                return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})});
            });
    });
    b.def("reset", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [](B& b) {
        // The step action offers inc, jump and reset, but init and step are definitions of their
        // own, so the lists of known actions below hold all five names.
        return b.app("actionAny", {b.name("inc"), b.name("jump"), b.name("reset")});
    });
    b.def("three", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(3)}); });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    // The observation list has one entry, so "three" has index 0, and a run that reaches x = 3
    // belongs to the family {0}.
    p.observations = {b.name("three")};
    p.table = b.table();
    return p;
}

// Arguments and assertions default to empty, so a test states just what it pins. A jump without a
// "d" leaves the pick open, and the search has to try the values of its domain.
LoggedStep step(std::string action, std::vector<store::NamedArg> args = {},
                std::vector<store::Assertion> asserts = {}) {
    return LoggedStep{std::move(action), {"counter"}, std::move(args), std::move(asserts)};
}
store::Assertion x_is(std::int64_t n) {
    return store::Assertion{{"x"}, Json(n)};
}

// The request holds pointers to the fixture's own members. The fixture must therefore outlive the
// replay, and a change to spec or names made before the replay starts is seen by it.
struct Fixture {
    io::ParsedTavix spec = counter();
    DomainTable domains;
    ActionNameMap names;
    ReplayRequest request(ReplayBudgets budgets = {}, bool eager = false) {
        ReplayRequest r;
        r.spec = &spec;
        r.domains = &domains;
        r.action_name_map = &names;
        r.budgets = budgets;
        r.eager = eager;
        return r;
    }
    // The last argument passed on, true, asks for guidance. A test that wants an unguided run has
    // to call the replay function itself.
    TraceOutcome one(const std::vector<LoggedStep>& steps, ReplayBudgets budgets = {}, bool eager = false) {
        return replay_one_with_budgets(spec, "t", steps, std::nullopt, domains, names, budgets, eager, true);
    }
};

TEST(Replay, MatchingRunsAndTheirFamilies) {
    Fixture f;
    // Init gives x = 0, inc makes it 1, and the jump with d = 2 makes it 3, so both assertions
    // hold and the observation fires at the end.
    auto outcome = f.one({step("inc", {}, {x_is(1)}), step("jump", {{"d", Json(2), {}}}, {x_is(3)})});
    EXPECT_TRUE(outcome.matched());
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_EQ(outcome.matched_families, (std::vector<std::vector<std::uint32_t>>{{0}}));
    ASSERT_EQ(outcome.resolved_paths.size(), 1u);
    const auto& path = outcome.resolved_paths[0];
    // The observation holds after the second step, hence 2, while the steps themselves are indexed
    // from 0 and the jump is steps[1].
    EXPECT_EQ(path.fired_at, std::vector<std::size_t>{2});
    ASSERT_EQ(path.steps.size(), 2u);
    EXPECT_EQ(path.steps[1].action, "jump");
    EXPECT_EQ(path.steps[1].variant_key, "jump|x");
    ASSERT_EQ(path.steps[1].picks.size(), 1u);
    EXPECT_EQ(path.steps[1].picks[0], (ResolvedPick{"d", Json(2), true}));
    ASSERT_TRUE(outcome.guidance.has_value());
    EXPECT_EQ(outcome.guidance->steps.size(), 2u);
    // The count covers the whole run: inc logs no argument and jump logs one.
    EXPECT_EQ(outcome.guidance->logged_args, 1u);

    // The eager check stops at the first match and resolves no paths.
    auto eager = f.one({step("inc", {}, {x_is(1)})}, {}, true);
    EXPECT_TRUE(eager.matched());
    EXPECT_TRUE(eager.resolved_paths.empty());
}

TEST(Replay, FailuresNameTheDeepestStep) {
    Fixture f;
    struct Case {
        const char* what;
        std::vector<LoggedStep> steps;
        ReplayFailure failure;
    };
    // Step numbers in failures count from 0. In the first case x is 1 and then 2, so the second
    // inc reports expected 5 and actual 2 at step 1. In the second case "y" names no variable, so
    // there is no actual value to report. In the third case 7 is not in {1, 2, 3}, so no jump fits
    // the log.
    const Case cases[] = {
        {"assertion at step 1",
         {step("inc", {}, {x_is(1)}), step("inc", {}, {x_is(5)})},
         AssertionMismatch{"inc", {"x"}, Json(5), Json(2), 1}},
        {"unresolved path",
         {step("inc", {}, {store::Assertion{{"y"}, Json(1)}})},
         AssertionMismatch{"inc", {"y"}, Json(1), std::nullopt, 0}},
        {"argument outside its domain", {step("inc"), step("jump", {{"d", Json(7), {}}})}, ActionUnmatched{"jump", 1}},
    };
    for (const auto& c : cases) {
        auto outcome = f.one(c.steps);
        EXPECT_FALSE(outcome.matched()) << c.what;
        ASSERT_TRUE(outcome.failure.has_value()) << c.what;
        EXPECT_EQ(*outcome.failure, c.failure) << c.what;
        // These searches end because no branch is left, not because a budget ran out, and the
        // ceiling keeps the two outcomes apart.
        EXPECT_EQ(outcome.search.ceiling, Ceiling::None) << c.what;
    }
}

TEST(Replay, ABranchBudgetOfTenStopsAtTheEleventhBranch) {
    Fixture f;
    // Each jump has three possible values of d, so six of them span 3^6 = 729 paths, far beyond
    // ten branches. The largest reachable x is 6 * 3 = 18, so the assertion of 100 can't end the
    // search early with a match.
    std::vector<LoggedStep> steps(6, step("jump"));
    steps.back().assertions = {x_is(100)}; // never reached: the search must fork through every d
    diag::ScopedTap tap;
    auto outcome = f.one(steps, ReplayBudgets{10, 50, 10});
    EXPECT_EQ(outcome.search.ceiling, Ceiling::BranchBudget);
    // The branch that breaks the budget is counted too, so the search reports 10 + 1 = 11.
    EXPECT_EQ(outcome.search.branches, 11u);
    EXPECT_EQ(outcome.search.budget, 10u);
    ASSERT_TRUE(outcome.failure.has_value());
    const auto* exceeded = std::get_if<ExplorationBudgetExceeded>(&*outcome.failure);
    // This must be a fatal check, because the lines below dereference the pointer.
    ASSERT_NE(exceeded, nullptr);
    EXPECT_EQ(exceeded->budget, 10u);
    EXPECT_EQ(exceeded->branches, 11u);
    const auto lines = tap.lines();
    // Only the start and the end of the line are compared, which leaves the text after "in " open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[oracle] \"t\": replay ABORTED at the branch budget 10 after 11 branches in ") &&
               l.ends_with("No matching path was found before the ceiling was hit.\n");
    }));
}

TEST(Replay, AnUnknownActionIsRefusedWithTheSortedKnownActions) {
    Fixture f;
    diag::ScopedTap tap;
    RunMap runs{{RunId{"odd", 1}, {step("inc"), step("inc"), step("teleport")}}};
    auto results = replay_all_with_budgets(f.request(), runs, {});
    ASSERT_TRUE(results.has_value()) << results.error();
    ASSERT_EQ(results->size(), 1u);
    const TraceOutcome& outcome = results->at(RunId{"odd", 1});
    // With no entry in the name map, the logged name is its own sole candidate. The known actions
    // come sorted by name, not in the order of definition, and the bad step has index 2. The two
    // valid inc steps before it don't save the run.
    EXPECT_EQ(outcome.failure,
              (ReplayFailure{ActionUnresolved{"teleport", {"teleport"}, {"inc", "init", "jump", "reset", "step"}, 2}}));
    // Comparing the full list of lines also proves that no "replaying" line was written: the run
    // is refused before its replay starts.
    EXPECT_EQ(tap.lines(),
              std::vector<std::string>{"[oracle] \"odd\": logged action \"teleport\" (step 2) maps to no MBT "
                                       "action; skipping replay\n"});

    // An empty list in the action-name map refuses the action; a mapping to a known one passes.
    f.names = {{"teleport", {"reset"}}, {"inc", {}}};
    auto mapped =
        replay_all_with_budgets(f.request(), {{RunId{"m", 1}, {step("teleport")}}, {RunId{"e", 1}, {step("inc")}}}, {});
    ASSERT_TRUE(mapped.has_value());
    EXPECT_TRUE(mapped->at(RunId{"m", 1}).matched());
    // The map entry takes precedence over the name itself. Although inc is a known action, its
    // empty list leaves no candidate, so the run fails at step 0.
    EXPECT_EQ(mapped->at(RunId{"e", 1}).failure,
              (ReplayFailure{ActionUnresolved{"inc", {}, {"inc", "init", "jump", "reset", "step"}, 0}}));
}

TEST(Replay, PriorityRunsStartFirst) {
    // With a single worker the runs start one after another, which makes the order of the logged
    // lines predictable.
    tavix::testing::ScopedEnv one_worker("TAVIX_MAX_WORKERS", "1");
    Fixture f;
    diag::ScopedTap tap;
    RunMap runs{{RunId{"a", 1}, {step("inc")}}, {RunId{"b", 1}, {step("inc")}}, {RunId{"c", 1}, {step("inc")}}};
    // Run b is given priority and so comes first; a and c follow in the key order of the run map.
    auto results = replay_all_with_budgets(f.request(), runs, {RunId{"b", 1}});
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->size(), 3u);
    std::vector<std::string> order;
    for (const auto& l : tap.lines())
        if (l.starts_with("[oracle] replaying ")) order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{"[oracle] replaying \"b\" (1 step(s))\n",
                                               "[oracle] replaying \"a\" (1 step(s))\n",
                                               "[oracle] replaying \"c\" (1 step(s))\n"}));
    // An empty run map is a valid request and gives an empty result, not an error.
    auto none = replay_all_with_budgets(f.request(), {}, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(Replay, OnlyTheFirstThousandStepsAreReplayed) {
    Fixture f;
    diag::ScopedTap tap;
    // The two runs sit on either side of the limit: 1001 steps are cut, exactly 1000 are not.
    RunMap runs{{RunId{"long", 2}, std::vector<LoggedStep>(1001, step("inc"))},
                {RunId{"whole", 1}, std::vector<LoggedStep>(1000, step("inc"))}};
    // After 1001 increments x would be 1001, so this assertion would fail the run if the step were
    // replayed.
    runs.at(RunId{"long", 2}).back().assertions = {x_is(-1)}; // beyond the prefix: never checked
    auto results = replay_all_with_budgets(f.request({}, true), runs, {});
    ASSERT_TRUE(results.has_value()) << results.error();
    const TraceOutcome& cut = results->at(RunId{"long", 2});
    // The field keeps the logged length before the cut, not the number of steps replayed.
    EXPECT_EQ(cut.truncated_from, std::optional<std::size_t>(1001));
    EXPECT_TRUE(cut.matched());
    const TraceOutcome& whole = results->at(RunId{"whole", 1});
    EXPECT_EQ(whole.truncated_from, std::nullopt);
    EXPECT_TRUE(whole.matched());
    const auto lines = tap.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[oracle] \"long (run 2)\": logged 1001 step(s); replaying the first 1000 only — results "
                         "describe that prefix\n"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[oracle] replaying \"long (run 2)\" (1000 step(s))\n"), 1);
}

TEST(Replay, RejectedStepsAreNotExecuted) {
    Fixture f;
    // Leaving out the rejected jump keeps x at 0, so inc gives 1. Had the jump run, x would be at
    // least 1 + 1 = 2 and the assertion would fail.
    auto outcome = f.one({step("jump", {{"outcome", Json("rejected"), {}}}), step("inc", {}, {x_is(1)})});
    // The run matches although x never reaches 3, so a match doesn't depend on an observation
    // firing.
    EXPECT_TRUE(outcome.matched());
    ASSERT_TRUE(outcome.guidance.has_value());
    // The outcome is the one logged argument here, and it is counted even though its step isn't
    // executed.
    EXPECT_EQ(outcome.guidance->logged_args, 1u);
}

TEST(Replay, UnguidedAndImpossibleRuns) {
    Fixture f;
    diag::ScopedTap tap;
    auto unguided = replay_one_with_budgets(f.spec, "u", std::vector<LoggedStep>{step("inc")}, std::nullopt, f.domains,
                                            f.names, {}, false, false);
    EXPECT_TRUE(unguided.matched());
    EXPECT_FALSE(unguided.guidance.has_value());
    const auto lines = tap.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("[oracle] \"u\": unguided replay in "); }));

    // No branch satisfies the initial condition: no match, no failure, no ceiling.
    f.spec.init = f.spec.observations[0]; // x = 3 never holds before init
    auto impossible = f.one({step("inc")});
    EXPECT_FALSE(impossible.matched());
    // A missing failure doesn't imply a match, so callers have to look at matched() as well.
    EXPECT_FALSE(impossible.failure.has_value());
    EXPECT_EQ(impossible.search.ceiling, Ceiling::None);
}

TEST(Replay, Helpers) {
    EXPECT_EQ(candidates_for({{"deposit", {"x", "y"}}}, "deposit"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(candidates_for({{"deposit", {"x", "y"}}}, "other"), std::vector<std::string>{"other"});
    // Pairs are compared by their first part alone and the earliest wins, so {"a", "3"} is dropped
    // although its second part is new.
    EXPECT_EQ(dedup_pairs({{"a", "1"}, {"b", "2"}, {"a", "3"}}),
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(dedup({"b", "a", "b"}), (std::vector<std::string>{"b", "a"}));
    // No match is possible without an executed action, nor, in the next check, when the action is
    // not among the candidates.
    EXPECT_FALSE(matches_mbt(std::nullopt, {}, {}, {"a"}, {}));
    EXPECT_FALSE(matches_mbt(std::string("a"), {}, {}, {}, {}));
    // For action b the logged argument "amount" stands for the pick "v", so a logged 2 agrees with
    // v = 2 and a logged 3 does not.
    const AliasTable aliases{{"b", {{"amount", "v"}}}};
    const std::vector<std::pair<std::string, std::optional<runtime::Value>>> picks{{"v", runtime::Value::integer(2)},
                                                                                   {"w", std::nullopt}};
    EXPECT_TRUE(matches_mbt(std::string("b"), picks, {{"amount", Json(2), {}}}, {"a", "b"}, aliases));
    EXPECT_FALSE(matches_mbt(std::string("b"), picks, {{"amount", Json(3), {}}}, {"a", "b"}, aliases));
    // A pick without a value accepts whatever was logged for it, and an argument that names no
    // pick, such as "zzz", is ignored.
    EXPECT_TRUE(matches_mbt(std::string("b"), picks, {{"w", Json(3), {}}, {"zzz", Json(1), {}}}, {"b"}, aliases));
}

} // namespace
} // namespace tavix::engine::oracle::replay
