// Replay of rejected and unmatched steps against guards that a probe may strip, and of
// logged action parameters that reach a pick through the step's aliases.
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/replay/replay_one.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavix::engine::oracle::replay::probe_and_alias_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using json::Json;
using store::LoggedStep;

// x starts at 0. step = pick v in {1, 2, 3}: put(v, v) | take | spend | lock, where
//   put(p, q)  x := p + q
//   take       x >= 1 (droppable), x < 5 (droppable); x := x - 1
//   spend      x > 5 (droppable), x == 4 (droppable); x := 0
//   lock       x > 50 (kept);                         x := 0
// put's two parameters both carry the pick v.
struct Vault {
    io::ParsedTavix spec;
    // Ids of the guard expressions, noted while the specification is built. The expected evidence
    // names conjuncts by these ids, so the tests do not depend on how the builder numbers its
    // nodes.
    std::uint64_t take_low = 0, take_high = 0, spend_big = 0, spend_four = 0, lock_guard = 0;
    // The rule ids expected in evidence, which are derived from the assignment's id and are not
    // the ids given to the transition rules below.
    std::string take_rule, spend_rule;

    Vault() {
        B b;
        b.module("v");
        b.var("x");
        ir::IrId take_assign = 0, spend_assign = 0;
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("put", OpQualifier::Action, {"p", "q"}, [](B& b) {
            return b.app("assign", {b.name("x"), b.app("iadd", {b.name("p"), b.name("q")})});
        });
        b.def("take", OpQualifier::Action, [&](B& b) {
            ir::TavixEx low = b.app("igte", {b.name("x"), b.integer(1)});
            // The id has to be read before the expression is moved into the conjunction; the same
            // holds for every id noted below.
            take_low = low.id();
            ir::TavixEx high = b.app("ilt", {b.name("x"), b.integer(5)});
            take_high = high.id();
            ir::TavixEx assign = b.app("assign", {b.name("x"), b.app("isub", {b.name("x"), b.integer(1)})});
            take_assign = assign.id();
            return b.app("actionAll", {std::move(low), std::move(high), std::move(assign)});
        });
        // The two guards contradict each other, so spend cannot fire for any x while both are
        // enforced. At x = 0 both are false, which gives a case with more than one conjunct in the
        // evidence.
        b.def("spend", OpQualifier::Action, [&](B& b) {
            ir::TavixEx big = b.app("igt", {b.name("x"), b.integer(5)});
            spend_big = big.id();
            ir::TavixEx four = b.app("eq", {b.name("x"), b.integer(4)});
            spend_four = four.id();
            ir::TavixEx assign = b.app("assign", {b.name("x"), b.integer(0)});
            spend_assign = assign.id();
            return b.app("actionAll", {std::move(big), std::move(four), std::move(assign)});
        });
        // Put leaves at most 6 and the other actions never raise x, so this guard is false in
        // every state the tests reach.
        b.def("lock", OpQualifier::Action, [&](B& b) {
            ir::TavixEx guard = b.app("igt", {b.name("x"), b.integer(50)});
            lock_guard = guard.id();
            return b.app("actionAll", {std::move(guard), b.app("assign", {b.name("x"), b.integer(0)})});
        });
        // The pick is made before the action is chosen, so it is open for take, spend and lock
        // too, though only put uses it. With v in {1, 2, 3}, put leaves x at 2, 4 or 6.
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
                },
                [](B& b) {
                    return b.app("actionAny", {b.app("put", {b.name("v"), b.name("v")}), b.name("take"),
                                               b.name("spend"), b.name("lock")});
                });
        });
        spec.init = b.name("init");
        spec.step = b.name("step");
        spec.table = b.table();
        // The id links a conjunct to its expression in the table, and the last argument decides
        // whether a probe may leave it unenforced.
        auto conjunct = [](std::uint64_t id, const char* text, bool droppable) {
            return io::GuardConjunct{static_cast<std::int64_t>(id), text, false, droppable};
        };
        io::TransitionRule take;
        take.id = "take";
        take.action = "take";
        take.guard_conjuncts = {conjunct(take_low, "x >= 1", true), conjunct(take_high, "x < 5", true)};
        io::TransitionRule spend;
        spend.id = "spend";
        spend.action = "spend";
        spend.guard_conjuncts = {conjunct(spend_big, "x > 5", true), conjunct(spend_four, "x == 4", true)};
        io::TransitionRule lock;
        lock.id = "lock";
        lock.action = "lock";
        lock.guard_conjuncts = {conjunct(lock_guard, "x > 50", false)};
        spec.transition_rules = {take, spend, lock};
        // A rule id is the decimal id of the action's assignment followed by a bar.
        take_rule = std::to_string(take_assign) + "|";
        spend_rule = std::to_string(spend_assign) + "|";
    }

    // Guided replay lets logged arguments pin picks. Tests turn guidance off when they need the
    // search to try all three values of v, and turn eager on to run the check that does not probe.
    TraceOutcome replay(const std::vector<LoggedStep>& steps, bool eager = false, bool guided = true) const {
        return replay_one_with_budgets(spec, "t", steps, std::nullopt, {}, {}, {}, eager, guided);
    }
};

LoggedStep step(std::string action, std::vector<store::NamedArg> args = {},
                std::vector<store::Assertion> asserts = {}) {
    return LoggedStep{std::move(action), {"vault"}, std::move(args), std::move(asserts)};
}
// The "outcome" argument alone turns the step into a rejected one; the action name still says what
// to probe.
LoggedStep rejected(std::string action) {
    return step(std::move(action), {{"outcome", Json("rejected"), {}}});
}
// Takes both parameters separately, so a test can log values that no single pick could produce.
// With equal values x becomes their sum: put(3, 3) leaves 6.
LoggedStep put(std::int64_t p, std::int64_t q) {
    return step("put", {{"p", Json(p), {}}, {"q", Json(q), {}}});
}
store::Assertion x_is(std::int64_t n) {
    return store::Assertion{{"x"}, Json(n)};
}

// A probe that needs some conjunct stripped yields evidence naming the false ones; a probe that
// fires with all of them true yields an allowed rejection instead. At x = 6, take has x >= 1 true
// and x < 5 false, so only the second id is listed. At x = 2 both hold, so the rejection is
// recorded as one the specification would have accepted. Evidence from rejected steps has false as
// its last field, where unmatched steps have true.
TEST(RejectedSteps, AProbeTellsWhichDroppableConjunctsTheCodeEnforced) {
    const Vault v;
    struct Case {
        const char* what;
        std::vector<LoggedStep> steps;
        std::vector<GuardEvidence> evidence;
        std::vector<AllowedRejection> allowed;
    };
    // In the last case x is 0 for the first take and 2 for the second, so the same action gives
    // evidence at step 0 and an allowed rejection at step 2. Spend's ids are sorted with min and
    // max because evidence lists conjuncts in ascending order.
    const Case cases[] = {
        {"take at 0: only x >= 1 is false", {rejected("take")}, {{"take", v.take_rule, {v.take_low}, 0, false}}, {}},
        {"take at 6: only x < 5 is false",
         {put(3, 3), rejected("take")},
         {{"take", v.take_rule, {v.take_high}, 1, false}},
         {}},
        {"spend at 0: both conjuncts false, ascending",
         {rejected("spend")},
         {{"spend",
           v.spend_rule,
           {std::min(v.spend_big, v.spend_four), std::max(v.spend_big, v.spend_four)},
           0,
           false}},
         {}},
        {"take at 2 fires with every conjunct true", {put(1, 1), rejected("take")}, {}, {{1, "take"}}},
        {"a guard that is not droppable keeps lock from firing", {rejected("lock")}, {}, {}},
        {"each rejected step is probed where it stands",
         {rejected("take"), put(1, 1), rejected("take")},
         {{"take", v.take_rule, {v.take_low}, 0, false}},
         {{2, "take"}}},
    };
    for (const auto& c : cases) {
        // The tap must exist before the replay starts in order to catch its diagnostics.
        diag::ScopedTap tap;
        const TraceOutcome outcome = v.replay(c.steps);
        EXPECT_TRUE(outcome.matched()) << c.what; // rejected steps are never executed
        EXPECT_EQ(outcome.guard_evidence, c.evidence) << c.what;
        EXPECT_EQ(outcome.allowed_rejections, c.allowed) << c.what;
        const auto lines = tap.lines();
        // A rejected step may leave guard evidence, but that is not reported as a contract
        // violation; only unmatched steps are.
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("contract violation") != std::string::npos;
        })) << c.what;
        // Rejected steps pin nothing, and a run of rejected steps alone is not told so.
        if (std::all_of(c.steps.begin(), c.steps.end(), is_rejected_step)) {
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("pinned NOTHING") != std::string::npos;
            })) << c.what;
        }
    }
}

// Probing all three paths would also meet x = 6, where x < 5 is false, and leave guard evidence.
// The single allowed rejection and the empty evidence show that one probe, made at a smaller x,
// settles the step for the whole search.
TEST(RejectedSteps, ARejectedStepIsProbedOnceHoweverManyPathsReachIt) {
    const Vault v;
    // Unguided, put forks three ways (v = 1, 2, 3); take stands at 2, 4 and 6 after it.
    const TraceOutcome outcome = v.replay({step("put"), rejected("take")}, false, false);
    EXPECT_TRUE(outcome.matched());
    EXPECT_EQ(outcome.search.hotspot_branching, 3u);
    EXPECT_EQ(outcome.allowed_rejections, (std::vector<AllowedRejection>{{1, "take"}}));
    EXPECT_TRUE(outcome.guard_evidence.empty());
}

// The first two runs would give evidence and an allowed rejection in a full replay, and the third
// would give evidence for an unmatched step. The eager check must leave both lists empty for all
// of them.
TEST(RejectedSteps, TheEagerCheckDoesNotProbe) {
    const Vault v;
    for (const auto& steps :
         {std::vector<LoggedStep>{rejected("take")}, std::vector<LoggedStep>{put(1, 1), rejected("take")},
          std::vector<LoggedStep>{step("take")}}) {
        const TraceOutcome outcome = v.replay(steps, true);
        EXPECT_TRUE(outcome.guard_evidence.empty());
        EXPECT_TRUE(outcome.allowed_rejections.empty());
    }
}

// When a step cannot be matched, a probe tries it again without its droppable guards. If it then
// fires, the false conjuncts are reported beside the failure, which itself stays an unmatched
// action. A guard that is not droppable remains in force during the probe, so lock leaves no
// evidence.
TEST(UnmatchedSteps, AStepThatOnlyFiresSoftStrippedIsACandidateContractViolation) {
    const Vault v;
    struct Case {
        const char* what;
        std::vector<LoggedStep> steps;
        std::optional<GuardEvidence> violation;
        ReplayFailure failure;
    };
    // In the deepest case put leaves 2, two takes bring x to 0, and the third take, step 3, fails
    // on x >= 1. In the assertion case take does fire and leaves 1 where 7 was logged, so the
    // failure is a mismatch and no guard is to blame.
    const Case cases[] = {
        {"take at 0",
         {step("take")},
         GuardEvidence{"take", v.take_rule, {v.take_low}, 0, true},
         ActionUnmatched{"take", 0}},
        {"the deepest unmatched step is kept",
         {put(1, 1), step("take"), step("take"), step("take")},
         GuardEvidence{"take", v.take_rule, {v.take_low}, 3, true},
         ActionUnmatched{"take", 3}},
        {"a step that no stripping lets fire leaves no evidence",
         {step("lock")},
         std::nullopt,
         ActionUnmatched{"lock", 0}},
        {"an assertion that fails is no guard evidence",
         {put(1, 1), step("take", {}, {x_is(7)})},
         std::nullopt,
         AssertionMismatch{"take", {"x"}, Json(7), Json(1), 1}},
    };
    for (const auto& c : cases) {
        diag::ScopedTap tap;
        const TraceOutcome outcome = v.replay(c.steps);
        EXPECT_FALSE(outcome.matched()) << c.what;
        EXPECT_EQ(outcome.failure, std::optional<ReplayFailure>(c.failure)) << c.what;
        const auto lines = tap.lines();
        if (!c.violation) {
            EXPECT_TRUE(outcome.guard_evidence.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(outcome.guard_evidence, std::vector<GuardEvidence>{*c.violation}) << c.what;
        // The whole line is compared, including its closing newline. One conjunct and the name
        // "take" are enough because both cases that expect a violation are takes with a single
        // false guard.
        const std::string line = "[oracle] \"t\": logged step " + std::to_string(c.violation->step) +
                                 " \"take\" only fires with guard conjunct(s) [" +
                                 std::to_string(c.violation->conjuncts[0]) +
                                 "] soft-stripped — candidate contract violation\n";
        // Exactly one line is expected, so the report is made once per run and not once per failed
        // attempt.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << c.what;
    }
}

// A violation found on one path is only a candidate until the search ends, because another pick
// may still explain the whole log. With v = 2, x goes 4, 3, 2, 1 and each take is allowed. With v
// = 3 the first take already fails, at x = 6. The match has to clear both the failure and the
// evidence that the other paths left behind.
TEST(UnmatchedSteps, AMatchingPathDropsTheCandidateViolation) {
    const Vault v;
    diag::ScopedTap tap;
    // Unguided: after put(1, 1) the third take fails (soft-stripped it would fire), after
    // put(2, 2) all three match.
    const TraceOutcome outcome = v.replay({step("put"), step("take"), step("take"), step("take")}, false, false);
    EXPECT_TRUE(outcome.matched());
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.guard_evidence.empty());
    const auto lines = tap.lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("contract violation") != std::string::npos; }));
}

// Both p and q are aliases of v, so each logged value is a claim about the same pick. Agreeing
// claims pin it; conflicting ones leave it listed as missing and open to the search. The arguments
// are still compared afterwards: for put(2, 3), v = 2 satisfies p but not q and v = 3 the reverse,
// so no pick matches and the step ends unmatched.
TEST(Aliases, ParametersThatCarryOnePickPinItOnlyWhenTheyAgree) {
    const Vault v;
    struct Case {
        const char* what;
        LoggedStep logged;
        bool matched;
        std::vector<std::string> pinned;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"equal values pin v", put(2, 2), true, {"v"}, {}},
        {"one parameter pins v", step("put", {{"p", Json(2), {}}}), true, {"v"}, {}},
        {"different values leave v to the search", put(1, 2), false, {}, {"v"}},
        {"unpinned, the parameters are still checked against v", put(2, 3), false, {}, {"v"}},
    };
    for (const auto& c : cases) {
        LoggedStep logged = c.logged;
        // Both matching cases pin v to 2, so x is 2 + 2 = 4 even where q was not logged.
        if (c.matched) logged.assertions = {x_is(4)};
        const TraceOutcome outcome = v.replay({logged});
        EXPECT_EQ(outcome.matched(), c.matched) << c.what;
        // These checks stop the test before the summary is dereferenced and indexed.
        ASSERT_TRUE(outcome.guidance.has_value()) << c.what;
        ASSERT_EQ(outcome.guidance->steps.size(), 1u) << c.what;
        const StepGuidanceSummary& s = outcome.guidance->steps[0];
        EXPECT_EQ(s.pinned, c.pinned) << c.what;
        EXPECT_EQ(s.missing, c.missing) << c.what;
        if (c.matched) {
            ASSERT_EQ(outcome.resolved_paths.size(), 1u) << c.what;
            ASSERT_EQ(outcome.resolved_paths[0].steps.size(), 1u) << c.what;
            // The alias names do not appear in the resolved path: it reports the pick v itself,
            // once, even when two parameters supplied its value.
            EXPECT_EQ(outcome.resolved_paths[0].steps[0].picks, (std::vector<ResolvedPick>{{"v", Json(2), true}}))
                << c.what;
        } else {
            EXPECT_EQ(outcome.failure, std::optional<ReplayFailure>(ActionUnmatched{"put", 0})) << c.what;
        }
    }
}

} // namespace
} // namespace tavix::engine::oracle::replay::probe_and_alias_test
