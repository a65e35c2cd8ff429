/*
 * Checks how a task ends: by an exit event, a stop, a replacement by a newer owner, a suspended
 * workspace or a dismissal. Exits reach the controller in two ways. Those passed to observe are
 * worked off later, so these tests call init first and wait for exits_waiting to drop to zero,
 * while on_exit takes effect before it returns. The outcome is read from the task's JSON, the
 * host's events, the runner's recorded stops and the raw run log.
 */
#include "studio/core/controller/tests/controller_fixture.hpp"
#include "testing/log_capture.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::controller::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using loops_wire::cancel::CancelReason;

// The three fields of Exit are the task id, the optional code and whether the exit counts as a
// success; no Exit at all means the event is not one.
TEST(Exits, PayloadsReadAsExits) {
    struct Row {
        std::string_view name;
        std::string_view payload;
        std::optional<Exit> exit;
    };
    // The code is narrowed to 32 bits: 4294967298 is 2^32 + 2, so it reads as 2 and a failure. 1.5
    // and 2^64 - 1 read as no code. Without a code an agent-exit is a success but an agent-task
    // exit is a failure, and an agent-task error fails even with code 0. The id must be a
    // non-negative integer, so "7", -7 and 7.0 give no exit.
    for (const auto& row : std::vector<Row>{
             {"agent-exit", R"({"id": 7})", Exit{7, std::nullopt, true}},
             {"agent-exit", R"({"id": 7, "code": 0})", Exit{7, 0, true}},
             {"agent-exit", R"({"id": 7, "code": 2})", Exit{7, 2, false}},
             {"agent-exit", R"({"id": 7, "code": -1})", Exit{7, -1, false}},
             {"agent-exit", R"({"id": 7, "code": 1.5})", Exit{7, std::nullopt, true}},
             {"agent-exit", R"({"id": 7, "code": 4294967298})", Exit{7, 2, false}},
             {"agent-exit", R"({"id": 7, "code": 18446744073709551615})", Exit{7, std::nullopt, true}},
             {"agent-exit", R"({"id": "7"})", std::nullopt},
             {"agent-exit", R"({"id": -7})", std::nullopt},
             {"agent-exit", R"({"id": 7.0})", std::nullopt},
             {"agent-exit", R"({"code": 0})", std::nullopt},
             {"agent-exit", R"([7])", std::nullopt},
             {"agent-task", R"({"id": 7, "kind": "exit"})", Exit{7, std::nullopt, false}},
             {"agent-task", R"({"id": 7, "kind": "exit", "code": 0})", Exit{7, 0, true}},
             {"agent-task", R"({"id": 7, "kind": "error", "code": 0})", Exit{7, 0, false}},
             {"agent-task", R"({"id": 7, "kind": "other"})", std::nullopt},
             {"agent-task", R"({"id": 7})", std::nullopt},
             {"task-update", R"({"id": 7})", std::nullopt},
         })
        EXPECT_EQ(read_exit(row.name, json::parse(row.payload).value()), row.exit) << row.name << row.payload;
}

// The task's status and how many end records the run log holds for it after each event.
TEST_F(ControllerTest, ExitsAndStopsToStatusAndEndRecords) {
    struct Row {
        std::string_view name;
        std::vector<std::string_view> events; // "stop" or an exit payload without "id"
        std::string_view status;
        std::optional<std::int32_t> code;
        int ends;
    };
    const fs::path project = tmp / "proj";
    fs::create_directories(project);
    controller.init(ctx);
    std::uint64_t expected_ends = 0;
    // A later exit replaces the status and code of an earlier one but adds no second end record. A
    // stopped task keeps its status when its exit comes, takes the code, and gets its end record
    // then, not at the stop.
    for (const auto& row : std::vector<Row>{
             {"plain exit", {"agent-exit {}"}, "done", std::nullopt, 1},
             {"zero", {"agent-exit {\"code\": 0}"}, "done", 0, 1},
             {"failed", {"agent-exit {\"code\": 2}"}, "error", 2, 1},
             {"error then success", {"agent-exit {\"code\": 2}", "agent-exit {}"}, "done", std::nullopt, 1},
             {"done then failure", {"agent-exit {}", "agent-exit {\"code\": 3}"}, "done", 3, 1},
             {"task exit without code", {"agent-task {\"kind\": \"exit\"}"}, "error", std::nullopt, 1},
             {"task error", {"agent-task {\"kind\": \"error\", \"code\": 0}"}, "error", 0, 1},
             {"stopped then exit", {"stop", "agent-exit {\"code\": 130}"}, "stopped", 130, 1},
             {"stopped, no exit yet", {"stop"}, "stopped", std::nullopt, 0},
             {"ignored kind", {"agent-task {\"kind\": \"nope\"}"}, "running", std::nullopt, 0},
         }) {
        const auto id = start(project, std::nullopt, TaskKind::Triage);
        for (std::string_view event : row.events) {
            if (event == "stop") {
                controller.stop_task(ctx, id);
                continue;
            }
            // The event name ends at the first space and the rest is the payload: "agent-exit
            // {"code": 2}" gives "agent-exit" and {"code": 2}. The id is put in afterwards because
            // it is known only once the task has started.
            auto space = event.find(' ');
            Json payload = json::parse(event.substr(space + 1)).value();
            payload["id"] = id;
            controller.observe(event.substr(0, space), payload);
        }
        // observe may return before the exit is handled, so reading the task without this wait
        // could still show it running.
        ASSERT_TRUE(eventually([&] { return controller.exits_waiting() == 0; }));
        auto task = controller.task(id).value();
        EXPECT_EQ(task["status"], row.status) << row.name;
        EXPECT_EQ(task["code"], row.code ? Json(*row.code) : Json(nullptr)) << row.name;
        expected_ends += row.ends;
    }
    // The files are read after the shutdown record. The two rows that expect no end record still
    // have tasks without an exit here, so the total also shows that shutdown writes none for them:
    // eight rows with one end each give 8.
    runlog::record_shutdown();
    std::uint64_t ends = 0;
    const fs::path logs = runlog::process_log().logs_folder(project).value();
    for (const auto& entry : fs::directory_iterator(logs / "raw")) {
        std::string text = tavix::testing::read_text(entry.path());
        // The quotes are part of the search text, so a longer word that contains task-end does not
        // count.
        for (std::size_t at = text.find("\"task-end\""); at != std::string::npos;
             at = text.find("\"task-end\"", at + 1))
            ++ends;
    }
    EXPECT_EQ(ends, expected_ends);
}

TEST_F(ControllerTest, ABurstOfExitsLosesNone) {
    controller.init(ctx);
    constexpr int kTasks = 5000;
    std::vector<std::uint64_t> ids;
    ids.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) ids.push_back(start("/burst"));
    // Every task is registered before the first exit is sent, so the exits arrive back to back
    // with no wait between them.
    for (auto id : ids) controller.observe("agent-exit", Json{{"id", id}, {"code", 0}});
    ASSERT_TRUE(eventually([&] { return controller.exits_waiting() == 0; }));
    for (auto id : ids) ASSERT_EQ(controller.task(id).value()["status"], "done") << id;
    EXPECT_TRUE(controller.live_tasks_in("/burst").empty());
}

TEST_F(ControllerTest, StoppingAnOwnerReleasesItsComponentAndStopsItsRun) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    // Both counts are taken after the start, so its own events do not blur the exact "one more"
    // checked below.
    const auto before = count("task-update");
    const auto published = count("pipeline-update");
    controller.stop_task(ctx, id);
    auto task = controller.task(id).value();
    EXPECT_EQ(task["status"], "stopped");
    EXPECT_EQ(task["owned"], false);
    EXPECT_EQ(count("task-update"), before + 1);
    EXPECT_EQ(count("pipeline-update"), published + 1);
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "cart"}), std::nullopt);
    // The stop reaches the runner although its live set is empty: for a task that still reads as
    // running, the controller does not depend on that set.
    ASSERT_EQ(runner->stops.size(), 1u);
    EXPECT_EQ(runner->stops[0], std::make_pair(id, CancelReason::Person));
}

TEST_F(ControllerTest, StoppingAFinishedTaskReachesOnlyARunThatStillGoesOn) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    controller.on_exit(ctx, id, 0, true);
    // With live empty the runner answers that no run goes on for the id, so stopping the finished
    // task has nothing to reach.
    runner->live.clear();
    const auto before = count("task-update");
    controller.stop_task(ctx, id);
    EXPECT_EQ(count("task-update"), before) << "a finished task is not touched";
    EXPECT_TRUE(runner->stops.empty());
    runner->live.insert(id);
    controller.stop_task(ctx, id);
    ASSERT_EQ(runner->stops.size(), 1u) << "the runner still holds a live run for it";
}

TEST_F(ControllerTest, ReplacingARunningOwnerStopsItAfterTheNewTasksFirstEvent) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto old_owner = start("/p", "cart", TaskKind::Generate);
    const auto newer = start("/p", "cart", TaskKind::Generate);
    EXPECT_EQ(controller.task(old_owner).value()["status"], "stopped");
    EXPECT_EQ(controller.live_owner(ScopedKey{"/p", "cart"}), newer);
    auto updates = emitted("task-update");
    std::vector<std::uint64_t> order;
    // The ids line up with updates index by index, so positions found in the two lists can be
    // compared.
    for (const auto& u : updates) order.push_back(u["id"].get<std::uint64_t>());
    auto first_new = std::find(order.begin(), order.end(), newer);
    auto old_stop = std::find_if(updates.begin(), updates.end(),
                                 [&](const Json& u) { return u["id"] == old_owner && u["status"] == "stopped"; });
    ASSERT_NE(old_stop, updates.end());
    // If the new task had sent no event, first_new would be the end of the list and this check
    // would fail.
    EXPECT_LT(first_new - order.begin(), old_stop - updates.begin());
    // An owner that already ended is left as it is.
    controller.on_exit(ctx, newer, 0, true);
    const auto third = start("/p", "cart", TaskKind::Generate);
    EXPECT_EQ(controller.task(newer).value()["status"], "done");
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "cart"}), third);
}

TEST_F(ControllerTest, SuspendingAWorkspaceStopsItsTasksInIdOrder) {
    tavix::testing::LogCapture log;
    start("/other");
    const auto a = start("/ws");
    // The trailing slash does not make another workspace: "/ws/" is suspended together with "/ws",
    // while the task in "/other" is left alone.
    const auto b = start("/ws/");
    controller.suspend_workspace(ctx, "/ws");
    ASSERT_EQ(runner->stops.size(), 2u);
    EXPECT_EQ(runner->stops[0], std::make_pair(a, CancelReason::Suspended));
    EXPECT_EQ(runner->stops[1], std::make_pair(b, CancelReason::Suspended));
    // Suspending a folder without running tasks logs nothing, which is why one line is expected
    // below and not two.
    controller.suspend_workspace(ctx, "/empty");
    auto lines = log.lines_with("[workspace]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[workspace] left /ws \u2014 stopped 2 running task(s)");
}

TEST_F(ControllerTest, DismissingAlwaysTellsThePage) {
    const auto id = start("/p");
    controller.dismiss_task(ctx, id);
    // No task has the id 999, yet the page is still told, so a row it shows for an unknown task
    // can go away.
    controller.dismiss_task(ctx, 999);
    auto gone = emitted("task-dismissed");
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0], (Json{{"id", id}}));
    EXPECT_EQ(gone[1], (Json{{"id", 999}}));
    EXPECT_EQ(json::to_compact(gone[1]), R"({"id":999})");
    EXPECT_FALSE(controller.task(id));
    EXPECT_FALSE(controller.task_active(id));
}

TEST_F(ControllerTest, ShutdownLeavesLoopsTasksToTheRunner) {
    start("/p");
    controller.shutdown_owned_tasks(ctx);
    EXPECT_TRUE(runner->stops.empty());
}

TEST_F(ControllerTest, ADelayedEmitFindsAStoppedTaskAndSendsNothing) {
    const auto id = start("/p");
    controller.set_task_todos(ctx, id, one_todo(1));
    controller.set_task_todos(ctx, id, one_todo(2));
    // The second change is held back and not sent at once; without an emit still waiting, the rest
    // of the test would prove nothing.
    ASSERT_TRUE(controller.pace_of(id).value().pending);
    controller.stop_task(ctx, id);
    // Counted after the stop, whose own update must not be mistaken for the delayed one.
    const auto after_stop = count("task-update");
    // The pace entry goes away once the delayed emit has run its course, so from here on a late
    // update would already have been counted.
    ASSERT_TRUE(eventually([&] { return !controller.pace_of(id).has_value(); }));
    EXPECT_EQ(count("task-update"), after_stop);
    controller.set_task_todos(ctx, id, one_todo(3));
    EXPECT_EQ(controller.task(id).value()["todos"], todo_event(2)) << "a stopped task takes no changes";
}

} // namespace
} // namespace tavix::studio::controller::testing
