// The context's own controller: its ids, its exits arriving through the context's emit, and
// its port over the real loop runner.
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/controller/tests/controller_fixture.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::controller::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

class ContextController : public ::testing::Test {
protected:
    tavix::testing::TempDir tmp{"tavix-context-controller"};
    std::shared_ptr<studio::testing::FakeHost> host = std::make_shared<studio::testing::FakeHost>(tmp / "data");
    Ctx ctx = Ctx::create(host);
    fs::path project = tmp / "project";

    ContextController() { runlog::set_log_base(tmp / "data"); }
    PipelineController& book() { return ctx->pipeline_controller(); }
    loop_runner::LoopRunner& runner() { return ctx->loop_runner(); }
    std::uint64_t start(std::optional<std::string> component = std::nullopt) {
        const std::uint64_t id = ctx->next_task_id();
        book().register_loop_task(ctx, id, project, component, TaskKind::Generate, "Task", "#t/{ID}");
        return id;
    }
};

TEST_F(ContextController, IdsComeFromTheControllersCounter) {
    EXPECT_EQ(ctx->next_task_id(), 1u);
    EXPECT_EQ(book().next_task_id(), 2u);
    EXPECT_EQ(ctx->next_task_id(), 3u);
}

// The broadcast channel keeps 1024 events for a lagging reader; exits go past it, so a burst
// far beyond that still ends every task once.
TEST_F(ContextController, ABurstOfExitsEmittedOnTheContextLosesNone) {
    book().init(ctx);
    constexpr int kTasks = 5000;
    std::vector<std::uint64_t> ids;
    ids.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) ids.push_back(start());
    for (auto id : ids) ctx->emit("agent-exit", Json{{"id", id}, {"code", 0}});
    ASSERT_TRUE(eventually([&] { return book().exits_waiting() == 0; }));
    for (auto id : ids) ASSERT_EQ(book().task(id).value()["status"], "done") << id;
    std::size_t updates = 0;
    {
        std::lock_guard lock(host->mutex);
        for (const auto& [name, payload] : host->emitted) updates += name == "task-update";
    }
    EXPECT_EQ(updates, 2u * kTasks) << "one event at registration and one at the exit, each exit handled once";
}

TEST_F(ContextController, TheContextEndsWhileItsExitThreadWaits) {
    std::weak_ptr<CtxInner> weak = ctx.shared();
    book().init(ctx);
    ctx = Ctx::create(host); // the last other share goes
    EXPECT_TRUE(weak.expired());
}

// A task marked ended while the runner still holds its run: the stop reaches the real
// runner's run through the context's port.
TEST_F(ContextController, AStopOfAnEndedTaskReachesTheRunnersLiveRun) {
    const auto id = start();
    book().on_exit(ctx, id, 0, true);
    book().stop_task(ctx, id);
    EXPECT_FALSE(runner().stopped(id)) << "the runner holds no run for it";

    loop_runner::LiveRun run;
    run.dir = project;
    runner().runs().lock()->emplace(id, std::move(run));
    book().stop_task(ctx, id);
    EXPECT_TRUE(runner().stopped(id));
    EXPECT_EQ(book().task(id).value()["status"], "done") << "the task itself stays as it ended";
}

TEST_F(ContextController, StagesAreReadFromTheRunnersView) {
    loop_runner::LoopsView view;
    view.components.push_back(records::ComponentRow{.key = "cart"});
    view.components.push_back(records::ComponentRow{.key = "shop"});
    // Ready: the component's checked spec is its current one, and no task owns it.
    view.specs["cart"] = records::SpecRow<Json>{.component = "cart", .spec_snapshot = "s1", .checked_snapshot = "s1"};
    runner().set_view_for_tests(project, view);

    struct Case {
        std::string key;
        Json stage; // null: the error payload with `error`
        std::string error;
    };
    const std::vector<Case> cases{
        {"cart", "ready", ""},
        {"shop", "generate", ""},
        {"__new__", "generate", ""},
        {"gone", nullptr, "Studio has no component named gone"},
    };
    for (const auto& c : cases) {
        Json payload = written(book().pipeline_get(ctx, project, c.key));
        EXPECT_EQ(payload["key"], c.key);
        if (c.stage.is_null()) {
            EXPECT_EQ(payload, (Json{{"key", c.key}, {"error", c.error}})) << c.key;
        } else {
            EXPECT_EQ(payload["stage"], c.stage) << c.key;
            EXPECT_EQ(payload["steps"], Json::array({"generate", "ready"})) << c.key;
        }
    }
}

TEST_F(ContextController, TheSetUpPipelineStartsThroughTheRealRunner) {
    // An untrusted project: the runner refuses, and its text comes back unchanged.
    auto started = ctx->setup_pipeline().generate(ctx, project, "cart");
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error(), ::testing::HasSubstr("trust this project before Studio can open or run anything"));
    EXPECT_TRUE(runner().runs().lock()->empty());
}

} // namespace
} // namespace tavix::studio::controller::testing
