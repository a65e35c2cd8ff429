// Interrupted work and the task list through the command table: paused setups across the open
// workspace, resuming them up to the first start that fails, giving one up, and the tasks the
// page starts from, stops, dismisses and runs again.
#include "studio/core/commands/interrupted.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/context/open_workspace.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/core/store/setup_record.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace tavix::studio::testing {
namespace {

using store::setup_record::PauseCause;
using store::setup_record::Unfinished;
using ::testing::ElementsAre;

// Two runs that never answer, so their tasks stay live until the test's end stops them.
constexpr std::string_view kHeld = R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
{"expect": "run", "as": "r1"}
{"expect": "run", "as": "r2"}
)";

// Puts pauses straight into the setup records, runs a command, then checks what is left in the
// records, the task list, the events and the run log. Commands are tried on states that would
// otherwise need a crash, a sleeping machine or a usage limit.
class Interrupted : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Keeps the run log inside the test's own folder, so user_actions() finds no entries from
        // another test or from a real Studio.
        runlog::set_log_base(tmp_ / "data");
    }
    // The run log's user actions for the project, in order.
    std::vector<Json> user_actions() {
        std::vector<Json> out;
        auto logs = runlog::process_log().logs_folder(project_);
        // No log folder yet means that nothing was recorded, so the list is empty and the test
        // does not fail here.
        if (!logs) return out;
        std::error_code ec;
        // With the error code given, a missing "raw" folder yields no entries where the other form
        // would throw.
        for (const auto& entry : fs::directory_iterator(*logs / "raw", ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                auto record = json::parse(line);
                // The log holds other kinds of records too; those, and lines that do not parse,
                // are passed over.
                if (record && (*record)["type"] == "user-action") out.push_back(*record);
            }
        }
        return out;
    }
    // The project's connection made before the runs start, so that every run goes over it
    // (and a stop reaches each one) however their starts interleave.
    void serve_held() {
        serve(kHeld);
        auto client = rt::block_on(runner().client(ctx(), project_));
        ASSERT_TRUE(client) << client.error();
    }
    // The order of the list matters: it is the order in which paused setups are answered, and its
    // first project gets the focus. An empty list leaves the focus unset.
    void open(std::vector<fs::path> projects) {
        OpenWorkspace workspace;
        workspace.id = "w";
        workspace.projects = std::move(projects);
        if (!workspace.projects.empty()) workspace.focus = workspace.projects.front();
        ctx()->set_open(std::move(workspace));
    }
    // Writes the state directly, without the checks or events of a command.
    void record(const fs::path& dir, std::string_view key, std::optional<Unfinished> state) {
        store::setup_record::set(*host_, dir, key, state);
    }
    // No value means that the component has no record at all, which differs from one that is
    // stopped or failed.
    std::optional<Unfinished> recorded(const fs::path& dir, const std::string& key) {
        auto records = store::setup_record::read(*host_, dir);
        auto it = records.find(key);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
    // The row the page gets for one paused setup; "by" is the cause as a lower-case word, such as
    // "quit" for PauseCause::Quit.
    Json paused_row(const fs::path& dir, std::string key, std::string by) {
        return Json{{"repoDir", dir.string()}, {"key", std::move(key)}, {"by", std::move(by)}};
    }
};

TEST_F(Interrupted, NothingIsPausedWithoutAnOpenWorkspace) {
    // There is a paused setup on disk, so the empty answer comes from the missing workspace and
    // not from a lack of pauses.
    record(project_, "a", Unfinished::paused(PauseCause::Quit));
    EXPECT_EQ(ok("setups_paused"), Json::array());
}

TEST_F(Interrupted, PausedSetupsFollowTheWorkspaceOrderThenTheKeys) {
    const fs::path second = tmp_ / "second";
    fs::create_directories(second);
    // Written as b, then a, so the expected a before b cannot come from the order of writing. The
    // records for c, d and e are in the other states and must not be listed.
    record(project_, "b", Unfinished::paused(PauseCause::Quit));
    record(project_, "a", Unfinished::paused(PauseCause::Switch));
    record(project_, "c", Unfinished::running());
    record(project_, "d", Unfinished::failed());
    record(project_, "e", Unfinished::stopped());
    // A capital B sorts before a small a because keys are compared by byte, 66 against 97. An
    // order that ignored case would turn the two around.
    record(second, "B", Unfinished::paused(PauseCause::Limit));
    record(second, "a", Unfinished::paused(PauseCause::Sleep));
    // Opened with the second folder in front, so its rows come first although its records were
    // written last.
    open({second, project_});
    EXPECT_THAT(ok("setups_paused"),
                ElementsAre(paused_row(second, "B", "limit"), paused_row(second, "a", "sleep"),
                            paused_row(project_, "a", "switch"), paused_row(project_, "b", "quit")));
}

TEST_F(Interrupted, AProjectWithNothingPausedResumesNothing) {
    // The server's script is empty: the command must find out from the records alone that there is
    // nothing to do, and the count of connections below proves that it never went further.
    serve("");
    record(project_, "a", Unfinished::failed());
    record(project_, "b", Unfinished::stopped());
    EXPECT_EQ(ok("setups_resume_paused", Json{{"repoDir", project()}}), Json::array());
    EXPECT_TRUE(controller().tasks_snapshot().empty());
    EXPECT_EQ(server().connections(), 0u);
}

TEST_F(Interrupted, ResumingStopsAtTheFirstStartThatFailsAndKeepsTheEarlierOne) {
    serve_held();
    record(project_, "a", Unfinished::paused(PauseCause::Crash));
    record(project_, "b", Unfinished::paused(PauseCause::Crash));
    record(project_, "c", Unfinished::paused(PauseCause::Crash));
    // Marks b as being deleted, which makes its start fail. The keys are taken in order, so a has
    // started by then and c has not been tried.
    ASSERT_TRUE(runner().begin_removal(project_, "b"));
    EXPECT_EQ(failure("setups_resume_paused", Json{{"repoDir", project()}}), "b is being deleted");
    runner().end_removal(project_, "b");
    auto tasks = controller().tasks_snapshot();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Set up a");
    // The error does not undo the start of a. The records of b and c keep their pause and its
    // cause, so a later resume can pick them up.
    EXPECT_EQ(recorded(project_, "a"), Unfinished::running());
    EXPECT_EQ(recorded(project_, "b"), Unfinished::paused(PauseCause::Crash));
    EXPECT_EQ(recorded(project_, "c"), Unfinished::paused(PauseCause::Crash));
    // Each start is the user's "Set up", recorded before it, the refused one too.
    auto actions = user_actions();
    // Two and not three: the action is written just before each start, and c was never reached.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["subject"], "a");
    EXPECT_EQ(actions[1]["subject"], "b");
    for (const auto& action : actions) EXPECT_EQ(action["triggerLabel"], "Set up");
}

// A resume records the attempt the controller holds for the component before it starts, as
// the page's "Set up" does: none before the component's first set-up, then the attempt that
// set-up opened (a failed run does not end it).
TEST_F(Interrupted, AResumeIsRecordedWithTheAttemptItContinues) {
    // The first run gets an error and ends; the second gets no answer and stays live, which is
    // enough because only its recorded action is examined.
    serve(R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
{"expect": "run", "as": "r1"}
{"error": {"code": -32000, "message": "the model server gave up"}, "to": "r1"}
{"expect": "run", "as": "r2"}
)");
    record(project_, "a", Unfinished::paused(PauseCause::Quit));
    const controller::ScopedKey a{project_, "a"};
    // Explains the missing attemptId of the first action below: before the first setup there is no
    // attempt to name.
    ASSERT_EQ(controller().attempt_of(a), std::nullopt);
    Json first = ok("setups_resume_paused", Json{{"repoDir", project()}});
    ASSERT_EQ(first.size(), 1u);
    // Waits for the failed run to end before the component is paused and started again. The exit
    // is not zero because the server answered with an error.
    EXPECT_NE(wait_exit(first[0]), 0);
    const auto attempt = controller().attempt_of(a);
    ASSERT_TRUE(attempt) << "the set-up opened an attempt";
    // A resume takes paused setups only, so the pause is written anew for the second round.
    record(project_, "a", Unfinished::paused(PauseCause::Sleep));
    Json second = ok("setups_resume_paused", Json{{"repoDir", project()}});
    ASSERT_EQ(second.size(), 1u);
    auto actions = user_actions();
    ASSERT_EQ(actions.size(), 2u);
    // The field is absent when there is no attempt; it is not written as null.
    EXPECT_FALSE(actions[0].contains("attemptId"));
    EXPECT_EQ(actions[1]["attemptId"], *attempt);
    EXPECT_EQ(actions[1]["subject"], "a");
}

TEST_F(Interrupted, ResumingAnswersTheNewTasksInKeyOrder) {
    serve_held();
    // Recorded in reverse, so the answered ids must be in key order and not in the order of
    // writing.
    record(project_, "b", Unfinished::paused(PauseCause::Sleep));
    record(project_, "a", Unfinished::paused(PauseCause::Quit));
    Json ids = ok("setups_resume_paused", Json{{"repoDir", project()}});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(task(ids[0])["title"], "Set up a");
    EXPECT_EQ(task(ids[1])["title"], "Set up b");
    // Called directly with a key, which narrows the resume to that component. Finding it already
    // running is a success with no new tasks, so asking twice does not start a second run.
    auto one = commands::resume_paused_setups(ctx(), project(), "a");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(one->empty()) << "a runs now, so it is no longer paused";
}

TEST_F(Interrupted, ResumingInAMissingFolderFails) {
    EXPECT_EQ(failure("setups_resume_paused", Json{{"repoDir", (tmp_ / "gone").string()}}),
              (tmp_ / "gone").string() + " is not a directory");
}

TEST_F(Interrupted, DiscardingStopsAPauseAndNamesTheComponentEvenWhenNothingWasPaused) {
    // The three cases of a discard: a paused setup becomes stopped, a failed one keeps its state,
    // and a component without a record does not gain one.
    record(project_, "a", Unfinished::paused(PauseCause::Quit));
    record(project_, "b", Unfinished::failed());
    EXPECT_EQ(ok("setup_pause_discard", Json{{"repoDir", project()}, {"key", "a"}}), nullptr);
    EXPECT_EQ(recorded(project_, "a"), Unfinished::stopped());
    ok("setup_pause_discard", Json{{"repoDir", project()}, {"key", "b"}});
    EXPECT_EQ(recorded(project_, "b"), Unfinished::failed()) << "not paused: unchanged";
    ok("setup_pause_discard", Json{{"repoDir", project()}, {"key", "never"}});
    EXPECT_FALSE(recorded(project_, "never"));
    // All three calls send the event, even the two that changed nothing, in the order of the
    // calls.
    EXPECT_THAT(emitted("lock-changed"), ElementsAre(Json{{"repoDir", project()}, {"synced", Json::array({"a"})}},
                                                     Json{{"repoDir", project()}, {"synced", Json::array({"b"})}},
                                                     Json{{"repoDir", project()}, {"synced", Json::array({"never"})}}));
}

TEST_F(Interrupted, DiscardingAnInvalidKeyFailsWithoutAnEvent) {
    // The message starts with the key itself, which is empty here, hence the leading blank in the
    // expected text.
    EXPECT_THAT(failure("setup_pause_discard", Json{{"repoDir", project()}, {"key", ""}}),
                ::testing::StartsWith(" is not a component: "));
    EXPECT_TRUE(emitted("lock-changed").empty());
}

TEST_F(Interrupted, NoAgentRunIsLiveWhileTheRunStoreHoldsNone) {
    EXPECT_EQ(ok("agent_runs_live"), Json::array());
}

TEST_F(Interrupted, LiveAgentRunsListTheirFolderComponentAndLoop) {
    {
        // insert_run wants the store's lock held. The inner block lets go of it before the command
        // below reads the runs.
        auto held = ctx()->run_store()->lock();
        mcp::runs::RunRecord r;
        r.tool = "run_workflow";
        r.project = project_;
        r.created_at = 10;
        r.project_scope = mcp::runs::ScopeRecord::queued_with("Preparing project");
        r.project_scope->status = mcp::runs::ScopeStatus::Running;
        r.components.emplace("b", mcp::runs::ScopeRecord::queued_with("m"));
        r.components["b"].status = mcp::runs::ScopeStatus::Running;
        // The loop in the answer comes from this step. The project's own scope has no step, so its
        // row shows null.
        r.components["b"].step = Json::parse(R"({"kind":"started","loop":"checker","scope":"b"})");
        mcp::runs::insert_run(*ctx()->run_store(), *held, std::move(r));
    }
    const std::string dir = project();
    // Compared as text, so the nulls must be written out and not left away. The project's row,
    // without a component, comes before that of b.
    EXPECT_EQ(json::to_compact(ok("agent_runs_live")),
              R"([{"component":null,"loop":null,"repoDir":")" + dir + R"("},)" +
                  R"({"component":"b","loop":"checker","repoDir":")" + dir + R"("}])");
}

TEST_F(Interrupted, TheTaskListStopsDismissesAndRunsAgain) {
    serve_held();
    EXPECT_EQ(ok("tasks_get"), Json::array());
    // Started through the runner, not a command, so that the runner knows the run and can start it
    // again later.
    auto started = runner().start(ctx(), project_, {loops_wire::RunCommand::make("checker", "a", {})},
                                  loop_runner::LoopTask{"Check a", "#", std::nullopt, controller::TaskKind::Verify});
    ASSERT_TRUE(started) << started.error();
    Json listed = ok("tasks_get");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], *started);
    // The script never answers the run, so it is certain to be live at this point.
    EXPECT_EQ(failure("loops_task_restart", Json{{"id", *started}}), "this run has not ended yet");
    EXPECT_EQ(ok("task_stop", Json{{"id", *started}}), nullptr);
    // A stop only asks the run to end. Without this wait the restart could still find it live and
    // be refused as above.
    wait_exit(*started);
    Json again = ok("loops_task_restart", Json{{"id", *started}});
    ASSERT_TRUE(again.is_number_unsigned());
    // Running again makes a new task with its own id and the old title; the ended task stays in
    // the list until it is dismissed.
    EXPECT_NE(again, *started);
    EXPECT_EQ(task(again)["title"], "Check a");
    ok("task_dismiss", Json{{"id", *started}});
    EXPECT_FALSE(controller().task(*started));
    EXPECT_EQ(ok("task_stop", Json{{"id", 999}}), nullptr) << "an id that names nothing is no failure";
    ok("task_dismiss", Json{{"id", 999}});
    // The dismissal is announced even for 999, an id that no task has.
    EXPECT_THAT(emitted("task-dismissed"), ElementsAre(Json{{"id", *started}}, Json{{"id", 999}}));
}

TEST_F(Interrupted, RunningAgainARunStudioDidNotStartIsRefused) {
    // No run was started in this test, so the id is unknown to the runner and there is no command
    // to repeat.
    EXPECT_EQ(failure("loops_task_restart", Json{{"id", 41}}),
              "Studio did not start this run, so it cannot run it again");
    // The same unknown id, but the error is now about the arguments: a string for "folders" is
    // refused before the run is looked up.
    EXPECT_THAT(failure("loops_task_restart", Json{{"id", 41}, {"folders", "src"}}),
                ::testing::StartsWith("invalid args `folders` for command `loops_task_restart`: "));
}

} // namespace
} // namespace tavix::studio::testing
