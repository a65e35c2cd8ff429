// The eager check of one completed run over a stand-in replay: its record for every failure,
// the runs it leaves alone, and the order its members are written in.
#include "engine/oracle/validate/eager_check.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate::eager_check_test {
namespace {

// The default scope makes a step count as scoped; passing an empty list builds an unscoped one.
store::LoggedStep step(std::string action, std::vector<std::string> scopes = {"pay"}) {
    store::LoggedStep s;
    s.action = std::move(action);
    s.scopes = std::move(scopes);
    return s;
}

ReplayFn answering(std::optional<replay::TraceOutcome> outcome, int* calls = nullptr) {
    return [outcome, calls](const io::ValidateInput&, const FilteredTraces& runs, const ScopeDomains&, bool eager,
                            const RunSet& first) -> Result<Outcomes> {
        EXPECT_TRUE(eager);
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(runs.size(), 1u);
        if (calls) ++*calls;
        Outcomes out;
        // The outcome is filed under the key the caller passed in, so the check finds it whichever
        // run is being tested.
        if (outcome) out.emplace(runs.begin()->first, *outcome);
        return out;
    };
}

// With none, the outcome has neither a failure nor a match, which the first row below expects to
// be reported too.
replay::TraceOutcome failing(std::optional<replay::ReplayFailure> f) {
    replay::TraceOutcome o;
    o.failure = std::move(f);
    return o;
}

TEST(EagerCheck, EveryFailureGetsItsRecord) {
    store::TestTraceStore store;
    // A seeded run is complete as it stands and takes its number from the caller, so run 2 exists
    // here without a run 1.
    ASSERT_TRUE(store.seed_run("t", 2, {step("open"), step("pay")}, std::nullopt));
    const store::RunId id{"t", 2};
    io::ValidateInput request;
    struct Row {
        std::optional<replay::ReplayFailure> failure;
        std::string code;
        std::uint64_t step;
        std::string action;
        std::string message;
    };
    // The first row has no failure to take a position from, and its record points at step 0 and
    // that step's action, "open". The other rows expect the step and action carried by the failure
    // itself: the second one reports "Pay" although the log says "pay". The mismatch row joins its
    // path as a.b and prints an absent actual value as <unresolved>.
    const std::vector<Row> rows = {
        {std::nullopt, "not-replayable", 0, "open", "Action replay failed: no spec path matches the logged trace."},
        {replay::ActionUnresolved{"Pay", {}, {}, 1}, "action-unresolved", 1, "Pay",
         "Logged action 'Pay' resolves to no Tavix action at step 1: no actionNameMap route and no spec action of "
         "that name."},
        {replay::ActionUnmatched{"pay", 1}, "action-unmatched", 1, "pay",
         "No spec path matches logged action 'pay' at step 1."},
        {replay::MissingPickBudgetExceeded{"pay", "memo", 1, 10}, "missing-pick-budget-exceeded", 1, "pay",
         "Missing replay pick 'memo' exceeded its per-pick budget (10) at step 1 while replaying action 'pay'."},
        {replay::StepReplayBudgetExceeded{"pay", 1, 50}, "step-replay-budget-exceeded", 1, "pay",
         "Missing-pick replay exceeded the step budget (50) at step 1 while replaying action 'pay'."},
        {replay::AssertionMismatch{"pay", {"a", "b"}, json::Json::array({1}), std::nullopt, 1}, "assertion-mismatch", 1,
         "pay",
         "Action 'pay' replayed at step 1, but the spec post-state disagreed with the logged assertion at a.b: "
         "expected [1], got <unresolved>."},
        {replay::ExplorationBudgetExceeded{"pay", 10, 11, 1, 3, 1}, "exploration-budget-exceeded", 1, "pay",
         "Replay search hit its branch budget (10) after 11 branches without proving a match. The spec forks into "
         "too many satisfying paths per step (worst: action 'pay' matched ~3 spec paths at step 1), so the search "
         "grows exponentially."},
    };
    for (const Row& row : rows) {
        auto answer = eager_check(request, store, id, answering(failing(row.failure)));
        // Stops at the first row without an answer, since the dereference below needs one; the
        // code printed with it names the row.
        ASSERT_TRUE(answer) << row.code;
        // Test name and run number come from `id`, not from the failure, so they are the same for
        // every row.
        json::Json expected = {{"action", row.action}, {"code", row.code}, {"message", row.message}, {"run", 2},
                               {"step", row.step},     {"test", "t"}};
        EXPECT_EQ(*answer, expected);
    }
    // The loop compares values; this compares the serialized text and so fixes the member order
    // and the compact form as well. rows[2] is the unmatched action.
    EXPECT_EQ(json::to_compact(*eager_check(request, store, id, answering(failing(rows[2].failure)))),
              R"({"action":"pay","code":"action-unmatched","message":"No spec path matches logged action 'pay' at )"
              R"(step 1.","run":2,"step":1,"test":"t"})");
}

TEST(EagerCheck, UnscopedStepsAreAnsweredWithoutAReplay) {
    store::TestTraceStore store;
    // Empty scope lists make all three steps unscoped, so the run ends up with no accepted step,
    // which the answer shows as acceptedSteps 0.
    ASSERT_TRUE(store.append_step("t", step("ping", {})));
    ASSERT_TRUE(store.append_step("t", step("pong", {})));
    ASSERT_TRUE(store.append_step("t", step("ping", {})));
    ASSERT_TRUE(store.complete_open_run("t"));
    int calls = 0;
    // The replay would raise `calls` if it were reached; the zero expected below proves that the
    // answer comes from the store alone.
    auto answer = eager_check(io::ValidateInput{}, store, {"t", 1}, answering(std::nullopt, &calls));
    ASSERT_TRUE(answer);
    EXPECT_EQ(calls, 0);
    // The count includes repeats while the action list does not: ping, pong, ping gives 3 events
    // but only ping and pong, in first-seen order. The record's own action is the first of them.
    EXPECT_EQ(json::to_compact(*answer),
              R"({"action":"ping","code":"event-unscoped","diagnostics":{"acceptedSteps":0,"actions":["ping","pong"],)"
              R"("count":3,"type":"event-unscoped"},"message":"The oracle rejected 3 unscoped event(s) from this )"
              R"(test: ping, pong. The captured trace is incomplete and cannot be used for coverage.","run":1,)"
              R"("step":0,"test":"t"})");
}

TEST(EagerCheck, RunsWithNothingToComplainAboutGetNoAnswer) {
    store::TestTraceStore store;
    // This run was logged under "ledger" only, so the "pay" scope set below leaves it without a
    // step to replay.
    ASSERT_TRUE(store.seed_run("foreign", 1, {step("x", {"ledger"})}, std::nullopt));
    ASSERT_TRUE(store.seed_run("fine", 1, {step("x")}, std::nullopt));
    io::ValidateInput request;
    request.event_scope = "pay";
    int calls = 0;
    // No answer and no call: a run outside the requested scope is skipped before the replay.
    EXPECT_FALSE(eager_check(request, store, {"foreign", 1}, answering(std::nullopt, &calls)));
    EXPECT_EQ(calls, 0);
    // A run the store does not hold is passed over silently rather than reported as an error.
    EXPECT_FALSE(eager_check(request, store, {"absent", 1}, answering(std::nullopt, &calls)));
    // This outcome has no failure, just like the first row of the failure test, yet it must give
    // no answer. What sets it apart is the filled match data; the allowed rejection it also
    // carries must not turn into a complaint.
    replay::TraceOutcome matched;
    matched.matched_families = {{}};
    matched.guard_evidence = {{"x", "r", {1}, 0, true}};
    matched.allowed_rejections = {{0, "x"}};
    EXPECT_FALSE(eager_check(request, store, {"fine", 1}, answering(matched)));
    // A replay that succeeds without an entry for the run gives no record either; only an outcome
    // that is present can be reported as not replayable.
    EXPECT_FALSE(eager_check(request, store, {"fine", 1}, answering(std::nullopt)));
}

} // namespace
} // namespace tavix::engine::oracle::validate::eager_check_test
