// Endings kept in memory and in failed-loop-runs.json, stopping, pausing at quit and removal.
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/setup_record.hpp"
#include "studio/wire/records/component_model.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

using store::setup_record::Unfinished;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test builds a LiveRun by hand and passes it to keep_ending, so no task body has to run. The
// outcome is then looked at from two sides: kept() shows what reached the file, while
// runner().failures() gives the answer that also draws on memory and on the live runs.
class Endings : public RunnerTest {
protected:
    // The order of `loops` matters, because run.reached is an index into run.kept. A run built
    // here has no error and no stop, which keep_ending takes as a clean ending until a test sets
    // one of them.
    loop_runner::LiveRun run_of(std::vector<std::string> loops, std::string component = "auth") {
        loop_runner::LiveRun run;
        run.dir = project_;
        run.components = {component};
        for (auto& loop : loops) run.kept.push_back(loop_runner::KeptAs{loop, component});
        return run;
    }
    // Reads the file anew on each call and bypasses the runner, so an ending held only in memory
    // does not show up here. A project with no entry comes back as an empty map.
    loop_runner::run_failures::Components kept() {
        auto where = loop_runner::run_failures::location(ctx(), project_);
        EXPECT_TRUE(where);
        auto all = loop_runner::run_failures::read_file(where->file);
        return all[where->store_key];
    }
};

TEST_F(Endings, AStopBeforeTheFirstStepKeepsYouStoppedIt) {
    loop_runner::LiveRun run = run_of({"triage"});
    // run.error stays unset, so the kept text has to come from the stop reason.
    run.stop = CancelReason::Person;
    runner().keep_ending(ctx(), 3, "Triage the findings of auth", run);
    auto file = kept();
    ASSERT_TRUE(file["auth"].contains("triage"));
    EXPECT_EQ(file["auth"]["triage"].error, "You stopped it.");
    EXPECT_TRUE(file["auth"]["triage"].stopped);
    // A stop by the person is no pause, so no pause cause is kept beside it.
    EXPECT_FALSE(file["auth"]["triage"].paused);
    auto shown = runner().failures(ctx(), project_, "auth");
    ASSERT_TRUE(shown.contains("triage"));
    // The task number is the one given to keep_ending, here 3.
    EXPECT_EQ(shown["triage"].task, 3u);
}

TEST_F(Endings, AFailureAtTheSecondOfThreeKeepsOnlyWhatRan) {
    // Seeds the file directly with endings of an earlier run. In each entry the second value is
    // the error text and the fifth is the time it ended.
    loop_runner::run_failures::update(ctx(), project_, [](loop_runner::run_failures::Components& project) {
        project["auth"]["modeling"] = {"earlier", "old failure", false, std::nullopt, 1, std::nullopt};
        project["auth"]["coverage"] = {"earlier", "untouched", false, std::nullopt, 1, std::nullopt};
    });
    loop_runner::LiveRun run = run_of({"modeling", "checker", "coverage"});
    // The index starts at zero: modeling (0) ran through, checker (1) takes the failure and
    // coverage (2) never began.
    run.reached = 1;
    run.error = "the checks refused it";
    run.failure_class = loops_wire::FailureClass::Rejected;
    run.paused = PauseCause::Limit;
    runner().keep_ending(ctx(), 8, "Set up auth", run);
    auto file = kept();
    EXPECT_FALSE(file["auth"].contains("modeling")) << "a clean ending removes the earlier failure";
    ASSERT_TRUE(file["auth"].contains("checker"));
    EXPECT_EQ(file["auth"]["checker"].error, "the checks refused it");
    EXPECT_EQ(file["auth"]["checker"].failure_class, loops_wire::FailureClass::Rejected);
    EXPECT_EQ(file["auth"]["checker"].paused, PauseCause::Limit);
    // The run never got to coverage, so it has nothing new to say about it and the earlier entry
    // must survive.
    EXPECT_EQ(file["auth"]["coverage"].error, "untouched");
}

TEST_F(Endings, AFailureWhileQuittingStaysInMemoryOnly) {
    // Quitting has to begin before keep_ending, since that state is what keeps the ending out of
    // the file.
    loop_runner::LoopRunner::quit(ctx());
    loop_runner::LiveRun run = run_of({"triage"});
    run.error = "boom";
    runner().keep_ending(ctx(), 4, "Triage", run);
    EXPECT_THAT(kept(), IsEmpty());
    auto shown = runner().failures(ctx(), project_, "auth");
    ASSERT_TRUE(shown.contains("triage"));
    EXPECT_EQ(shown["triage"].error, "boom");
}

TEST_F(Endings, LoopsStillAheadAreLeftOutAndACleanEndingHidesTheFile) {
    loop_runner::run_failures::update(ctx(), project_, [](loop_runner::run_failures::Components& project) {
        project["auth"]["triage"] = {"earlier", "old", false, std::nullopt, 1, std::nullopt};
        project["auth"]["fixing"] = {"earlier", "old", false, std::nullopt, 1, std::nullopt};
    });
    {
        // The inner block releases the lock before failures() is asked, because that call has to
        // look through the live runs too.
        auto runs = runner().runs().lock();
        loop_runner::LiveRun ahead = run_of({"fixing"});
        (*runs)[20] = std::move(ahead);
    }
    auto shown = runner().failures(ctx(), project_, "auth");
    EXPECT_TRUE(shown.contains("triage"));
    EXPECT_FALSE(shown.contains("fixing")) << "a live run still has fixing ahead";
    (void)runner().take_run(20);
    // With neither an error nor a stop this ending is clean, so the old triage failure from the
    // file must no longer be shown.
    loop_runner::LiveRun clean = run_of({"triage"});
    runner().keep_ending(ctx(), 21, "Triage", clean);
    EXPECT_FALSE(runner().failures(ctx(), project_, "auth").contains("triage"));
}

TEST_F(Endings, AReadDropsFailuresThatAreNoLongerDue) {
    loop_runner::run_failures::update(ctx(), project_, [](loop_runner::run_failures::Components& project) {
        project["auth"]["triage"] = {"t", "old triage", false, std::nullopt, 100, std::nullopt};
        project["auth"]["fixing"] = {"t", "old fixing", false, std::nullopt, 100, std::nullopt};
        project["pay"]["triage"] = {"t", "late triage", false, std::nullopt, 900, std::nullopt};
    });
    // auth has two fixings due and no triage, and pay has nothing due.
    std::vector<records::ComponentRow> rows{{.key = "auth", .fixing_due = 2}, {.key = "pay"}};
    // The read began at 500. auth's triage ended at 100 and is not due, so it goes. pay's triage
    // is not due either, but it ended at 900, after these rows were asked for, so they cannot
    // speak for it.
    runner().drop_undue(ctx(), project_, rows, 500);
    auto file = kept();
    EXPECT_FALSE(file["auth"].contains("triage"));
    EXPECT_TRUE(file["auth"].contains("fixing")) << "fixing is still due";
    EXPECT_TRUE(file["pay"].contains("triage")) << "ended after the read began";
}

TEST_F(Endings, ForgettingAComponentRemovesItsObject) {
    loop_runner::LiveRun run = run_of({"triage"});
    run.error = "x";
    runner().keep_ending(ctx(), 1, "Triage", run);
    runner().forget_endings(ctx(), project_, "auth");
    // The map itself must be empty: an "auth" object left behind with no loops in it would fail
    // here.
    EXPECT_THAT(kept(), IsEmpty());
    EXPECT_THAT(runner().failures(ctx(), project_, "auth"), IsEmpty());
}

TEST_F(Endings, SettleStoppedAndTheEndTexts) {
    // Each kind of stop has its own exit code and its own flag in the task's result.
    struct Case {
        loop_runner::StopKind kind;
        int code;
        const char* member;
    };
    std::uint64_t id = 30;
    for (const Case& c :
         {Case{loop_runner::StopKind::Limited, 2, "limited"}, Case{loop_runner::StopKind::Quota, 3, "quota"},
          Case{loop_runner::StopKind::Memory, 4, "memory"}}) {
        // The task must be registered first, since settle_stopped writes its result onto it.
        // TearDown waits for an exit of each task that sent a task-update, which is why the loop
        // also emits one by hand.
        controller().register_loop_task(ctx(), id, project_, std::nullopt, controller::TaskKind::Triage, "t", "#");
        EXPECT_EQ(loop_runner::settle_stopped(ctx(), id, "stopped here", c.kind), c.code);
        Json result = task(id)["result"];
        EXPECT_EQ(result["error"], "stopped here");
        EXPECT_EQ(result[c.member], true);
        // No body runs for a task registered by hand: end it as a body would.
        ctx()->emit("agent-exit", Json{{"id", id}, {"code", c.code}});
        ++id;
    }
    // 7 is none of the codes settle_stopped gave above, and it gets the general failure text.
    EXPECT_EQ(loop_runner::end_texts(7).first, "failed");
    EXPECT_EQ(loop_runner::end_texts(7).second, "Open Studio to see why.");
    loop_runner::notify_ended(ctx(), "Check auth", 130, "stopped", "");
    host_->focused = true;
    loop_runner::notify_ended(ctx(), "Check auth", 0, "done", "b");
    host_->focused = false;
    loop_runner::notify_ended(ctx(), "Check auth", 0, "done", "b");
    // Of the three calls only the last one notifies: the first has code 130, and the second comes
    // while the host is focused.
    EXPECT_THAT(notified(), ElementsAre(std::pair<std::string, std::string>{"Tavix Studio · Check auth · done", "b"}));
}

// ---- stopping, quit and removal ----

class Stopping : public RunnerTest {
protected:
    // Puts a run straight into the live table with no task behind it. A run without a setup_key
    // owns no setup record, and the id decides which of several owners is the newest.
    void enter(std::uint64_t id, std::optional<std::string> setup_key, std::vector<std::string> components = {"a"}) {
        auto runs = runner().runs().lock();
        loop_runner::LiveRun run;
        run.dir = project_;
        run.components = std::move(components);
        run.setup_key = std::move(setup_key);
        (*runs)[id] = std::move(run);
    }
    // Reads the stored records on each call, so it sees what a stop has written. No value means
    // that the key has no record.
    std::optional<Unfinished> setup(const std::string& key) {
        auto records = store::setup_record::read(*host_, project_);
        auto it = records.find(key);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
};

TEST_F(Stopping, TheFirstReasonStaysAndOnlyTheNewestOwnerWritesTheSetup) {
    enter(7, "a");
    enter(9, "a");
    // The stop succeeds although it writes no setup: the result tells whether the task is live,
    // not whether a record changed.
    EXPECT_TRUE(runner().stop(ctx(), 7, CancelReason::Suspended));
    EXPECT_FALSE(setup("a")) << "task 9 is the newer owner";
    EXPECT_TRUE(runner().stop(ctx(), 9, CancelReason::Person));
    EXPECT_EQ(setup("a"), Unfinished::stopped());
    // Stopping again still answers true, but the first reason, Person, is kept and the record does
    // not turn into a pause.
    EXPECT_TRUE(runner().stop(ctx(), 9, CancelReason::Suspended));
    EXPECT_EQ(setup("a"), Unfinished::stopped()) << "a second stop writes nothing";
    EXPECT_TRUE(runner().stopped(9));
    // No live run has the id 99, so there is nothing to stop.
    EXPECT_FALSE(runner().stop(ctx(), 99, CancelReason::Person));
}

TEST_F(Stopping, QuitPausesTheNewestUnstoppedRunOfEachSetup) {
    enter(7, "a");
    enter(9, "a");
    enter(11, "b");
    (void)runner().stop(ctx(), 11, CancelReason::Suspended);
    // Setup a is owned by 7 and 9 and counts once, through 9. Setup b is left out because its only
    // run, 11, was already stopped, so one pair remains.
    auto pairs = runner().pause_for_quit();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, "a");
    loop_runner::LoopRunner::quit(ctx());
    EXPECT_TRUE(runner().quitting());
    EXPECT_EQ(setup("a"), Unfinished::paused(PauseCause::Quit));
    // The Suspended stop recorded the cause Switch, and quitting must not replace it with Quit.
    EXPECT_EQ(setup("b"), Unfinished::paused(PauseCause::Switch)) << "the stop's state stays";
}

TEST_F(Stopping, RemovalMarksAComponentOnce) {
    enter(3, std::nullopt, {"a", "b"});
    enter(5, std::nullopt, {"b"});
    // The mark is set with a trailing slash and tried again without one, so both spellings have to
    // lead to the same project.
    const fs::path trailing = project_.string() + "/";
    auto ids = runner().begin_removal(trailing, "b");
    ASSERT_TRUE(ids);
    // Run 3 works on a and b, run 5 on b alone. Both touch b, so both ids are returned.
    EXPECT_THAT(*ids, ElementsAre(3u, 5u));
    auto twice = runner().begin_removal(project_, "b");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "b is already being deleted");
    // Lifts the mark. Without this call the next begin_removal of b would be refused like the one
    // before.
    runner().end_removal(project_, "b");
    EXPECT_TRUE(runner().begin_removal(project_, "b"));
    auto none = runner().begin_removal(project_, "c");
    // A component that no live run touches gives an empty list, not an error.
    ASSERT_TRUE(none);
    EXPECT_THAT(*none, IsEmpty());
}

TEST_F(Stopping, ACancelReachesTheServerWithTheFirstReason) {
    serve(R"({"on": "read.components", "reply": []})");
    // The client has to be connected before the stop, so that the cancel has a connection to go
    // out on.
    auto client = rt::block_on(runner().client(ctx(), project_));
    ASSERT_TRUE(client);
    enter(7, std::nullopt);
    (void)runner().sent(7, "studio:99");
    EXPECT_TRUE(runner().stop(ctx(), 7, CancelReason::Person));
    // The second stop sends a cancel again, but with the reason of the first one.
    EXPECT_TRUE(runner().stop(ctx(), 7, CancelReason::Suspended));
    ASSERT_TRUE(eventually([&] { return received("$/cancelRequest").size() == 2; }));
    for (auto& cancel : received("$/cancelRequest")) {
        EXPECT_EQ(cancel["params"]["id"], "studio:99");
        EXPECT_EQ(cancel["params"]["reason"], "person");
    }
    // Counts the cancels still under way. It must fall back to zero once they are sent, and it is
    // read under its own mutex because other threads change it.
    auto counter = runner().cancelling();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard hold(counter->mutex);
        return counter->count == 0;
    }));
}

} // namespace
} // namespace tavix::studio::testing
