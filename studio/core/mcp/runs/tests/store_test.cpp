// The run store's records: statuses, messages, values, eviction, cancelling and retries.
#include "studio/core/mcp/operator/continuation.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tavix::studio::mcp::runs;
using tavix::json::Json;
using tavix::studio::mcp::continue_paused;
using tavix::studio::mcp::continues_paused;

namespace {

// The status is written straight over a queued scope, without going through `halt` or `cancel`, so
// nothing records who ended it. Tests that need a cause, a step or a control set it themselves.
ScopeRecord scope(ScopeStatus status, std::string message = "m") {
    ScopeRecord s = ScopeRecord::queued_with(std::move(message));
    s.status = status;
    return s;
}

// The project scope is completed unless a test says otherwise, which leaves the outcome to the
// components; `std::nullopt` makes a run with no project scope at all. Each record gets project
// "/p" and creation time 10, so tests about age or about other projects must overwrite those.
RunRecord workflow(std::vector<std::pair<std::string, ScopeStatus>> components,
                   std::optional<ScopeStatus> whole = ScopeStatus::Completed) {
    RunRecord r;
    r.tool = "run_workflow";
    r.project = "/p";
    r.created_at = 10;
    if (whole) r.project_scope = scope(*whole, "Preparing project");
    for (auto& [name, status] : components) r.components.emplace(name, scope(status));
    return r;
}

} // namespace

TEST(RunStore, RunStatusFollowsTheScopes) {
    using S = ScopeStatus;
    // A single scope still at work keeps the whole run running, whatever the others have reached.
    EXPECT_EQ(workflow({{"a", S::Completed}, {"b", S::Running}}).status(), RunStatus::Running);
    EXPECT_EQ(workflow({{"a", S::Completed}, {"b", S::Completed}}).status(), RunStatus::Completed);
    EXPECT_EQ(workflow({{"a", S::Completed}, {"b", S::Paused}}).status(), RunStatus::Paused);
    EXPECT_EQ(workflow({{"a", S::Failed}, {"b", S::Failed}}).status(), RunStatus::Failed);
    // Once the project stage is done a workflow is about its components alone.
    EXPECT_EQ(workflow({{"a", S::Completed}, {"b", S::Failed}}).status(), RunStatus::Failed);
    EXPECT_EQ(workflow({{"a", S::Cancelled}, {"b", S::Cancelled}}).status(), RunStatus::Cancelled);
    EXPECT_EQ(workflow({{"a", S::Cancelled}, {"b", S::Completed}}).status(), RunStatus::Partial);
    // The queued component outweighs the failed project stage: the run has not ended while work is
    // still waiting.
    EXPECT_EQ(workflow({{"a", S::Queued}}, S::Failed).status(), RunStatus::Running);
    // A project stage that failed does count, so failed plus cancelled is a mixture and gives
    // partial. With the completed stage a few lines up, cancelled components alone gave cancelled.
    EXPECT_EQ(workflow({{"a", S::Cancelled}}, S::Failed).status(), RunStatus::Partial);
}

TEST(RunStore, HaltingAQueuedScopeCancelsOrPausesByWho) {
    ScopeRecord s = scope(ScopeStatus::Queued);
    EXPECT_EQ(s.cancel(CancelledBy::Agent), ScopeRecord::Cancel::Halted);
    EXPECT_EQ(s.status, ScopeStatus::Cancelled);
    EXPECT_EQ(s.message, "Cancelled by an agent");
    EXPECT_EQ(s.cancelled_by, CancelledBy::Agent);
    EXPECT_EQ(s.value()["cancelledBy"], "agent");
    // The scope has left the queue and has no live request, so a second cancel has nothing to act
    // on.
    EXPECT_EQ(s.cancel(CancelledBy::Agent), ScopeRecord::Cancel::NotQueued);

    ScopeRecord p = scope(ScopeStatus::Queued);
    // A driver is still starting this scope. It is halted at once all the same, but the different
    // return value tells the caller that there is a driver to wait for.
    p.task_pending = true;
    EXPECT_EQ(p.cancel(CancelledBy::Suspended), ScopeRecord::Cancel::HaltedAwaitingTask);
    EXPECT_EQ(p.status, ScopeStatus::Paused);
    EXPECT_EQ(p.value()["pausedBy"], "suspended");

    ScopeRecord live = scope(ScopeStatus::Running);
    // `cancel` only hands the control over and does not use the connection, so a null client will
    // do. The status stays running because a live scope is left unchanged.
    live.control = RunControl{"7", nullptr};
    std::optional<RunControl> got;
    EXPECT_EQ(live.cancel(CancelledBy::Agent, &got), ScopeRecord::Cancel::Live);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request_id, "7");
    EXPECT_EQ(live.status, ScopeStatus::Running);
}

TEST(RunStore, TheSixtyFifthRecordIsKeptWhenNoneIsFinished) {
    RunStore store;
    auto held = store.lock();
    for (int i = 0; i < 64; ++i) {
        RunRecord r = workflow({{"a", ScopeStatus::Running}});
        // Makes age follow the run number: "run-3" gets 102 and "run-9" gets 108, so "run-3" is
        // the older of the two finished later on.
        r.created_at = 100 + i;
        insert_run(store, *held, std::move(r));
    }
    EXPECT_EQ(held->size(), 64u);
    // This record keeps creation time 10 and is therefore the oldest of all, yet it survives the
    // eviction below because it is still running.
    EXPECT_EQ(insert_run(store, *held, workflow({{"a", ScopeStatus::Running}})), "run-65");
    EXPECT_EQ(held->size(), 65u);

    // With finished records the oldest of them goes.
    (*held)["run-3"].components["a"].status = ScopeStatus::Completed;
    (*held)["run-9"].components["a"].status = ScopeStatus::Failed;
    // Inserting evicts one record, not as many as it takes to get back to 64: 65 less "run-3" plus
    // the new one is 65 again, and the finished "run-9" stays.
    insert_run(store, *held, workflow({{"a", ScopeStatus::Running}}));
    EXPECT_EQ(held->size(), 65u);
    EXPECT_FALSE(held->contains("run-3"));
    EXPECT_TRUE(held->contains("run-9"));
}

TEST(RunStore, RunIdsCountFromOne) {
    RunStore store;
    auto held = store.lock();
    EXPECT_EQ(insert_run(store, *held, workflow({})), "run-1");
    EXPECT_EQ(insert_run(store, *held, workflow({})), "run-2");
}

TEST(RunStore, ActiveComponentRunIgnoresStateReadsAndOtherProjects) {
    Runs runs;
    RunRecord read = workflow({{"cart", ScopeStatus::Running}});
    // This run matches in project and component, so only its tool name can rule it out; the next
    // one differs only in its project.
    read.tool = "run_state_at";
    runs.emplace("run-1", std::move(read));
    RunRecord other = workflow({{"cart", ScopeStatus::Running}});
    other.project = "/q";
    runs.emplace("run-2", std::move(other));
    EXPECT_FALSE(active_component_run(runs, "/p", {"cart"}));
    runs.emplace("run-3", workflow({{"cart", ScopeStatus::Queued}}));
    RunRecord newer = workflow({{"cart", ScopeStatus::Running}});
    newer.created_at = 20;
    runs.emplace("run-4", std::move(newer));
    // The trailing slash must not keep "/p/" from matching "/p". "orders" has no run and is passed
    // over; "cart" has "run-3" from time 10 and "run-4" from time 20, and the newer one is named.
    auto busy = active_component_run(runs, "/p/", {"orders", "cart"});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->first, "cart");
    EXPECT_EQ(busy->second, "run-4");
}

TEST(RunStore, ValueOfAPausedRunNamesTheCallThatContinuesIt) {
    RunRecord r = workflow({{"a", ScopeStatus::Completed}, {"b", ScopeStatus::Paused}});
    // The original call named both components. The continuing call must name only "b", since "a"
    // has completed.
    r.args = Json{{"components", {"a", "b"}}};
    // The status was set by hand, so the cause has to be as well; "pausedBy" is derived from it.
    r.components["b"].ended_by = CancelledBy::Slept;
    r.components["b"].message = "Paused: the computer went to sleep";
    Json v = r.value("run-1");
    EXPECT_EQ(v["status"], "paused");
    EXPECT_EQ(v["pausedBy"], "slept");
    EXPECT_EQ(v["continueWith"], Json::parse(R"({"arguments":{"components":["b"]},"tool":"run_workflow"})"));
    EXPECT_EQ(v["message"], "Paused: the computer went to sleep. When the person says to continue, call "
                            "resume_paused: it calls run_workflow again with {\"components\":[\"b\"]}, which carries "
                            "on from the work kept.");
    EXPECT_FALSE(r.summary_value("run-1")["components"][0].contains("result"));
    // Component "a" never received a result, so the key belongs to the full value even when there
    // is nothing to put in it.
    EXPECT_TRUE(r.value("run-1")["components"][0].contains("result"));
}

TEST(RunStore, UnansweredFoldersAreNamedOnceTheRunEnds) {
    RunRecord r = workflow({{"a", ScopeStatus::Completed}});
    r.unanswered.push_back({"/srv/a", {"read /srv/a/x"}, {{"checker", "a"}}});
    EXPECT_EQ(r.value("run-1")["message"], "Completed. Ran without asking for: /srv/a (no one answered)");
    // The record has no arguments of its own, so the component named here is taken from the rest
    // of the record and not from the original call.
    EXPECT_EQ(r.retried_args(), Json::parse(R"({"components":["a"]})"));
}

TEST(RunStore, ARetryCountsUntilItFailsWithoutGettingGoing) {
    Runs runs;
    RunRecord first = workflow({{"a", ScopeStatus::Completed}});
    first.retried_by = "run-9";
    runs.emplace("run-4", std::move(first));
    EXPECT_EQ(settled_by(runs, runs["run-4"]), "run-9"); // gone from the store: still settled
    runs.emplace("run-9", workflow({{"a", ScopeStatus::Running}}));
    EXPECT_EQ(with_retried_by(runs, "run-4", Json::object())["retriedBy"], "run-9");
    // Failed with no step failure recorded means that the retry never got going, so the first run
    // counts as unsettled again. The step failure added below shows that work had begun, and the
    // same failed retry then settles it.
    runs["run-9"].components["a"].status = ScopeStatus::Failed;
    EXPECT_FALSE(settled_by(runs, runs["run-4"]));
    runs["run-9"].components["a"].failures.push_back(StepFailure{"checker", std::nullopt, std::nullopt});
    EXPECT_EQ(settled_by(runs, runs["run-4"]), "run-9");
}

TEST(RunStore, CancelLiveHaltsQueuedScopesOfTheProjectOnly) {
    RunStore store;
    {
        // The inner block releases the store's lock before `cancel_live` takes it; the mutex is
        // not recursive, so still holding it here would hang the test.
        auto held = store.lock();
        insert_run(store, *held, workflow({{"a", ScopeStatus::Queued}}, std::nullopt));
        RunRecord other = workflow({{"a", ScopeStatus::Queued}}, std::nullopt);
        other.project = "/q";
        insert_run(store, *held, std::move(other));
    }
    // The count is 1 because the run in "/p" has no project scope and one queued component. Being
    // suspended pauses that component and does not cancel it.
    EXPECT_EQ(store.cancel_live(std::filesystem::path("/p"), CancelledBy::Suspended, std::chrono::seconds(1)), 1u);
    auto held = store.lock();
    EXPECT_EQ((*held)["run-1"].components["a"].status, ScopeStatus::Paused);
    EXPECT_EQ((*held)["run-2"].components["a"].status, ScopeStatus::Queued);
}

TEST(RunStore, CancelLiveWaitsForAStartingDriverToLetGo) {
    RunStore store;
    {
        auto held = store.lock();
        RunRecord r = workflow({{"a", ScopeStatus::Queued}}, std::nullopt);
        // This flag is what makes `cancel_live` wait: the scope is halted at once, but its driver
        // has yet to let go. A queued scope without it would be done with immediately.
        r.components["a"].task_pending = true;
        insert_run(store, *held, std::move(r));
    }
    // Taken before the driver starts, so that its 100 ms sleep lies inside the measured wait
    // however late the thread gets going on a loaded machine.
    const auto started = std::chrono::steady_clock::now();
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The driver can take the lock here only because `cancel_live` does not hold it while
        // waiting.
        auto held = store.lock();
        (*held)["run-1"].components["a"].cancel_wait.reset(); // dropping the wait signals it
    });
    EXPECT_EQ(store.cancel_live(std::nullopt, CancelledBy::Person, std::chrono::seconds(20)), 1u);
    const auto waited = std::chrono::steady_clock::now() - started;
    driver.join();
    // The lower bound leaves 10 ms of slack under the driver's sleep. The upper bound is well
    // short of the 20 second limit, so passing shows that the signal ended the wait and not the
    // timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(RunStore, LiveListsQueuedAndRunningScopesByFolderThenComponent) {
    RunStore store;
    {
        auto held = store.lock();
        // The components are given out of order and "c" has failed, so the list must sort them and
        // leave "c" out. What remains is the project scope, then "a", then "b".
        RunRecord r = workflow({{"b", ScopeStatus::Running}, {"a", ScopeStatus::Queued}, {"c", ScopeStatus::Failed}},
                               ScopeStatus::Running);
        // The loop in the listed value is read from this step.
        r.components["b"].step = Json::parse(R"({"kind":"started","loop":"checker","scope":"b"})");
        insert_run(store, *held, std::move(r));
    }
    auto live = store.live();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_FALSE(live[0].component);
    EXPECT_EQ(live[1].component, "a");
    EXPECT_EQ(live[2].value(), Json::parse(R"({"component":"b","loop":"checker","repoDir":"/p"})"));
}

TEST(RunStore, AContinuingRunSettlesThePausedWorkItCovers) {
    // Builds the same paused run for both stores below, so that only the second run's arguments
    // differ between the two cases.
    auto paused = [] {
        RunRecord r = workflow({{"a", ScopeStatus::Completed}, {"b", ScopeStatus::Paused}});
        r.args = Json{{"components", {"a", "b"}}};
        return r;
    };
    Runs runs;
    runs.emplace("run-1", paused());
    RunRecord next = workflow({{"b", ScopeStatus::Running}});
    // These are the arguments that the paused run would be continued with: its own call narrowed
    // to the unfinished "b".
    next.args = Json{{"components", {"b"}}};
    next.created_at = 20;
    runs.emplace("run-2", std::move(next));
    EXPECT_TRUE(continues_paused(runs, "run-2"));
    // "b" was all that "run-1" had left, so its record is removed and its id lives on in the new
    // run's `continues`.
    continue_paused(runs, "run-2");
    EXPECT_FALSE(runs.contains("run-1")); // nothing unfinished was left in it
    EXPECT_EQ(runs["run-2"].continues, std::vector<std::string>{"run-1"});
    EXPECT_EQ(runs["run-2"].value("run-2")["continues"], Json::array({"run-1"}));

    // Another call (other options) leaves it paused.
    Runs other;
    other.emplace("run-1", paused());
    RunRecord forced = workflow({{"b", ScopeStatus::Running}});
    forced.args = Json{{"components", {"b"}}, {"skipModeling", true}};
    other.emplace("run-2", std::move(forced));
    EXPECT_FALSE(continues_paused(other, "run-2"));
}
