/*
 * Checks the bookkeeping around a replay's result: which of two failures is kept, how a failure is
 * read back as a code, step and action, and how matched families are gathered. The failure helpers
 * share one action name, so the rows differ mainly in kind and step, the two things that decide
 * which failure survives.
 */
#include "engine/oracle/replay/outcome.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::replay {
namespace {

ReplayFailure unmatched(std::size_t step) {
    return ActionUnmatched{"a", step};
}
ReplayFailure mismatch(std::size_t step) {
    return AssertionMismatch{"a", {"x"}, json::Json(1), std::nullopt, step};
}
ReplayFailure budget(std::size_t step) {
    return StepReplayBudgetExceeded{"a", step, 50};
}

struct BestCase {
    const char* what;
    ReplayFailure kept;
    ReplayFailure candidate;
    bool replaces;
};

// The step is compared first and the kind only on equal steps: a mismatch at 2 loses to an
// unmatched action at 3, yet replaces one at 2. On any other tie the first failure stays, so the
// result then depends on the order in which failures are offered.
TEST(ReplayFailure, DeeperStepWinsAndAssertionMismatchWinsTies) {
    const BestCase cases[] = {
        {"deeper step wins", unmatched(2), budget(3), true},
        {"earlier step loses", mismatch(3), unmatched(2), false},
        {"earlier mismatch loses", unmatched(3), mismatch(2), false},
        {"tie: mismatch wins", unmatched(2), mismatch(2), true},
        {"tie: mismatch kept", mismatch(2), unmatched(2), false},
        {"tie: two mismatches keep the first", mismatch(2), AssertionMismatch{"b", {}, json::Json(2), {}, 2}, false},
        {"tie: other kinds keep the first", unmatched(2), budget(2), false},
    };
    for (const auto& c : cases) {
        // The call updates its first argument in place, so each row works on a copy and can still
        // compare with both originals.
        std::optional<ReplayFailure> kept = c.kept;
        keep_best_failure(kept, c.candidate);
        EXPECT_EQ(*kept, c.replaces ? c.candidate : c.kept) << c.what;
    }
    // With nothing kept yet, any candidate is taken, even one at step 0.
    std::optional<ReplayFailure> none;
    keep_best_failure(none, unmatched(0));
    EXPECT_EQ(none, unmatched(0));
}

// Pins the numbers, so reordering the variant's alternatives or inserting one in the middle fails
// here.
TEST(ReplayFailure, CodesFollowTheVariantOrder) {
    EXPECT_EQ(failure_code(ActionUnresolved{"a", {}, {"b", "c"}, 0}), 0u);
    EXPECT_EQ(failure_code(unmatched(0)), 1u);
    EXPECT_EQ(failure_code(MissingPickBudgetExceeded{"a", "p", 0, 10}), 2u);
    EXPECT_EQ(failure_code(budget(0)), 3u);
    EXPECT_EQ(failure_code(mismatch(0)), 4u);
    // The numbers all differ, so a reader that picks the wrong field is caught: the step must come
    // back as 4.
    const ReplayFailure exploration = ExplorationBudgetExceeded{"hot", 10, 11, 4, 7, 5};
    EXPECT_EQ(failure_code(exploration), 5u);
    EXPECT_EQ(failure_step(exploration), 4u);
    EXPECT_EQ(failure_action(exploration), "hot");
}

// A family is compared only with the one added last. {0, 2} twice gives one entry, but {0, 2}
// after {1} is added again, so the list can hold duplicates that are not neighbours.
TEST(TraceOutcome, EqualConsecutiveFamiliesCollapse) {
    TraceOutcome outcome;
    EXPECT_FALSE(outcome.matched());
    EXPECT_EQ(outcome.search.ceiling, Ceiling::None);
    add_matched_family(outcome.matched_families, {0, 2});
    add_matched_family(outcome.matched_families, {0, 2});
    EXPECT_EQ(outcome.matched_families.size(), 1u);
    add_matched_family(outcome.matched_families, {1});
    add_matched_family(outcome.matched_families, {0, 2});
    EXPECT_EQ(outcome.matched_families, (std::vector<std::vector<std::uint32_t>>{{0, 2}, {1}, {0, 2}}));
    EXPECT_TRUE(outcome.matched());
    EXPECT_EQ(static_cast<int>(Ceiling::TimeBudget), 1);
}

} // namespace
} // namespace tavix::engine::oracle::replay
