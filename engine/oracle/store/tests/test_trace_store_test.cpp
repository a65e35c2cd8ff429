/*
 * Exercises the trace store through its public handle: numbering, discarding, completing, seeding
 * and sharing between threads. Most tests append steps, close or discard the run and then inspect
 * a snapshot from runs(), which does not change with later calls and so has to be taken anew. Each
 * test builds its own store, so numbers start from 1 every time.
 */
#include "engine/oracle/store/test_trace_store.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::engine::oracle::store {
namespace {

// A non-empty scope list is what makes the store keep the step; the scope's name plays no part.
LoggedStep scoped(std::string action) {
    return LoggedStep{std::move(action), {"scope"}, {}, {}};
}
// With no scopes the store only counts the step and remembers its action.
LoggedStep unscoped(std::string action) {
    return LoggedStep{std::move(action), {}, {}, {}};
}

TEST(RunId, TextFormNamesLaterRuns) {
    EXPECT_EQ(to_string(RunId{"checkout", 1}), "checkout");
    EXPECT_EQ(to_string(RunId{"checkout", 2}), "checkout (run 2)");
}

TEST(TestTraceStore, RunsAreNumberedInOpeningOrder) {
    TestTraceStore store;
    // False is the success answer for a stored step, meaning "not refused"; it does not signal an
    // error.
    EXPECT_EQ(store.append_step("checkout", scoped("a")), false);
    EXPECT_EQ(store.complete_open_run("checkout"), (RunId{"checkout", 1}));
    EXPECT_EQ(store.append_step("checkout", scoped("b")), false);
    EXPECT_EQ(to_string(*store.complete_open_run("checkout")), "checkout (run 2)");
}

TEST(TestTraceStore, DiscardedNumbersAreNotGivenAgain) {
    TestTraceStore store;
    // Tests that the call succeeded, not the bool inside, which is false for this stored step.
    ASSERT_TRUE(store.append_step("t", scoped("a")));
    store.discard_open_run("t");
    ASSERT_TRUE(store.append_step("t", scoped("b")));
    // The discarded run used number 1, so the second attempt is run 2 although it is the only run
    // left.
    EXPECT_EQ(store.complete_open_run("t"), (RunId{"t", 2}));
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].run, 2u);
    EXPECT_EQ(runs[0].steps[0].action, "b");
}

TEST(TestTraceStore, ClosingWithoutStepsLeavesAnEmptyRun) {
    TestTraceStore store;
    EXPECT_EQ(store.complete_open_run("quiet"), (RunId{"quiet", 1}));
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].completed);
    EXPECT_TRUE(runs[0].steps.empty());
    // A known run without steps gives an empty list, while an unknown run gives none; callers can
    // tell the two apart.
    EXPECT_EQ(store.trace_of_run(RunId{"quiet", 1}), std::vector<LoggedStep>{});
    EXPECT_EQ(store.trace_of_run(RunId{"quiet", 2}), std::nullopt);
    EXPECT_EQ(store.unscoped_of_run(RunId{"quiet", 1}), std::nullopt);
}

// Two pings give a count of 2 but one listed action, and the scoped step then joins the same open
// run.
TEST(TestTraceStore, UnscopedStepsAreCountedNotStored) {
    TestTraceStore store;
    EXPECT_EQ(store.append_step("t", unscoped("ping")), true);
    EXPECT_EQ(store.append_step("t", unscoped("ping")), true);
    EXPECT_EQ(store.append_step("t", scoped("pay")), false);
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].completed);
    EXPECT_EQ(runs[0].steps.size(), 1u);
    EXPECT_EQ(runs[0].unscoped, (UnscopedEvents{2, {"ping"}}));
    EXPECT_EQ(store.unscoped_of_run(RunId{"t", 1}), (UnscopedEvents{2, {"ping"}}));
}

TEST(TestTraceStore, DiscardingAnEarlierRunKeepsOtherOpenRunsInPlace) {
    TestTraceStore store;
    store.discard_open_run("nobody"); // nothing open: nothing changes
    ASSERT_TRUE(store.append_step("first", scoped("a")));
    ASSERT_TRUE(store.append_step("second", scoped("b")));
    // "second" moves from position 1 to 0. If its open entry were not corrected, the next append
    // would index past the end of the vector.
    store.discard_open_run("first");
    ASSERT_TRUE(store.append_step("second", scoped("c")));
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].test_name, "second");
    ASSERT_EQ(runs[0].steps.size(), 2u);
    EXPECT_EQ(runs[0].steps[1].action, "c");
}

TEST(TestTraceStore, CompleteAllOpenClosesOnlyOpenRuns) {
    TestTraceStore store;
    store.complete_all_open();
    EXPECT_TRUE(store.runs().empty());
    ASSERT_TRUE(store.append_step("a", scoped("x")));
    ASSERT_TRUE(store.complete_open_run("a"));
    ASSERT_TRUE(store.append_step("b", scoped("y")));
    // Completing "a" must leave "b" open, as open runs are tracked by name.
    EXPECT_FALSE(store.runs()[1].completed);
    store.complete_all_open();
    for (const auto& run : store.runs()) EXPECT_TRUE(run.completed) << run.test_name;
    // A closed name opens a fresh run.
    ASSERT_TRUE(store.append_step("b", scoped("z")));
    EXPECT_EQ(store.runs().back().run, 2u);
}

TEST(TestTraceStore, SeedingReplacesInPlaceAndMovesTheNextNumber) {
    TestTraceStore store;
    ASSERT_TRUE(store.seed_run("fresh", 3, {scoped("a")}, std::nullopt));
    ASSERT_TRUE(store.append_step("other", scoped("o")));
    // Same name and number as the first seed, so it takes over position 0 ahead of "other" and the
    // count of runs stays at 2.
    ASSERT_TRUE(store.seed_run("fresh", 3, {scoped("b")}, UnscopedEvents{1, {"u"}}));
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].test_name, "fresh");
    EXPECT_EQ(runs[0].steps[0].action, "b");
    EXPECT_EQ(runs[0].unscoped, (UnscopedEvents{1, {"u"}}));
    EXPECT_TRUE(runs[0].completed);
    ASSERT_TRUE(store.append_step("fresh", scoped("live")));
    // Seeding run 3 moved the next number to 4, which the live step then took.
    EXPECT_EQ(store.complete_open_run("fresh"), (RunId{"fresh", 4}));
    // A seed below the next number leaves it alone.
    ASSERT_TRUE(store.seed_run("fresh", 1, {}, std::nullopt));
    // No run is open here, so closing creates an empty one. The counter stood at 5 after run 4,
    // and seeding run 1 offers only 2, so 5 is kept.
    EXPECT_EQ(store.complete_open_run("fresh"), (RunId{"fresh", 5}));
}

TEST(TestTraceStore, SeedingAnOpenRunCompletesItButKeepsItOpenForSteps) {
    TestTraceStore store;
    ASSERT_TRUE(store.append_step("t", scoped("a")));
    // The append took number 1, so this seed hits the open run and replaces its step "a". The open
    // entry for the name is untouched.
    ASSERT_TRUE(store.seed_run("t", 1, {scoped("seeded")}, std::nullopt));
    EXPECT_TRUE(store.runs()[0].completed);
    ASSERT_TRUE(store.append_step("t", scoped("later")));
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The seeded step and the later one share the run; no run 2 was opened.
    ASSERT_EQ(runs[0].steps.size(), 2u);
    EXPECT_EQ(runs[0].steps[1].action, "later");
}

TEST(TestTraceStore, RunNumbersNeverWrap) {
    TestTraceStore store;
    // 4294967295 is the 32-bit maximum, one beyond the last number allowed.
    auto too_large = store.seed_run("t", 4294967295u, {}, std::nullopt);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), "test 't' (run 4294967295): run number is beyond the last run number 4294967294");
    EXPECT_TRUE(store.runs().empty());

    // The last number itself may be seeded; it pushes the counter to 4294967295, so no further run
    // of this name can be opened.
    ASSERT_TRUE(store.seed_run("t", kLastRunNumber, {}, std::nullopt));
    auto step = store.append_step("t", scoped("a"));
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), "test 't' has used up its run numbers (the last is 4294967294)");
    auto close = store.complete_open_run("t");
    ASSERT_FALSE(close.has_value());
    // Closing has to open an empty run first, so it runs into the same refusal as appending.
    EXPECT_EQ(close.error(), step.error());
    // Nothing was opened, and the seeded last run is still there alone.
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].run, kLastRunNumber);
    // Other tests are not affected.
    EXPECT_EQ(store.complete_open_run("u"), (RunId{"u", 1}));
}

TEST(TestTraceStore, CopiesOfTheHandleShareOneStore) {
    TestTraceStore store;
    TestTraceStore copy = store;
    std::thread writer([&] {
        // A failed assertion returns from this lambda only, not from the test.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(copy.append_step("w", scoped("s")));
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.append_step("r", scoped("s")));
    // Both writers must be done before the snapshot, or steps could still be missing from it.
    writer.join();
    auto runs = store.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Which thread creates its run first is not fixed, so the sum is compared and not the order. A
    // lost update would give less than 400.
    EXPECT_EQ(runs[0].steps.size() + runs[1].steps.size(), 400u);
}

} // namespace
} // namespace tavix::engine::oracle::store
