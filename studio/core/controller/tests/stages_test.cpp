#include "studio/core/controller/tests/controller_fixture.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::controller::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST_F(ControllerTest, TheNewComponentsPipelineAlwaysReadsGenerate) {
    auto payload = controller.pipeline_get(ctx, "/p", "__new__");
    EXPECT_EQ(payload["stage"], "generate");
    EXPECT_EQ(payload["key"], "__new__");
    EXPECT_EQ(payload["kind"], "component");
    EXPECT_EQ(payload["repoDir"], "/p");
    EXPECT_EQ(payload["steps"], Json::array({"generate", "ready"}));
    EXPECT_EQ(payload["navigate"], nullptr);
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    EXPECT_EQ(emitted("pipeline-update").back(), payload);
    EXPECT_EQ(count("task-update"), 0u);
}

TEST_F(ControllerTest, StatesThatDoNotReadGiveTheErrorPayload) {
    struct Row {
        std::string key;
        std::optional<Json> state; // none: the view does not hold the component
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"a", Json{{"stage", 1}}, "component pipeline state is missing stage"},
             {"b", Json{{"name", "b"}}, "component pipeline state is missing stage"},
             {"c", Json{{"stage", "Ready"}}, "unknown component pipeline stage 'Ready'"},
             {"d", std::nullopt, "Studio has no component named d"},
         }) {
        if (row.state) runner->pipelines[row.key] = *row.state;
        EXPECT_EQ(controller.pipeline_get(ctx, "/p", row.key), (Json{{"key", row.key}, {"error", row.error}}));
    }
}

TEST_F(ControllerTest, ReachingReadyCompletesThePipelineOnce) {
    const fs::path project = tmp / "proj";
    runner->pipelines["cart"] = Json{{"stage", "generate"}, {"name", "Cart"}};
    const auto id = start(project, "cart", TaskKind::Generate);
    runner->live.erase(id); // the run has ended
    runner->pipelines["cart"] = Json{{"stage", "ready"}, {"name", "Cart"}};
    auto payload = controller.pipeline_get(ctx, project, "cart");
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    EXPECT_EQ(payload["name"], "Cart");
    EXPECT_EQ(payload["navigate"], "#component/cart");
    auto task = controller.task(id).value();
    EXPECT_EQ(task["kind"], "ready");
    EXPECT_EQ(task["status"], "done");
    EXPECT_EQ(task["owned"], false);
    const auto updates = count("task-update");
    (void)controller.pipeline_get(ctx, project, "cart");
    EXPECT_EQ(count("task-update"), updates) << "nothing moves a second time";
    runlog::record_shutdown();
    const fs::path logs = runlog::process_log().logs_folder(project).value();
    std::string text;
    for (const auto& entry : fs::directory_iterator(logs / "raw")) text += tavix::testing::read_text(entry.path());
    auto count_of = [&](std::string_view what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count_of(R"("type":"stage-change")"), 1);
    EXPECT_EQ(count_of(R"("from":"generate")"), 1);
    EXPECT_EQ(count_of(R"("type":"task-end")"), 1);
}

TEST_F(ControllerTest, AnOwnerWhoseRunGoesOnIsNotMarkedDoneAtReady) {
    runner->pipelines["cart"] = Json{{"stage", "generate"}};
    const auto id = start("/p", "cart", TaskKind::Generate);
    runner->live.insert(id);
    runner->pipelines["cart"] = Json{{"stage", "ready"}};
    (void)controller.pipeline_get(ctx, "/p", "cart");
    auto task = controller.task(id).value();
    EXPECT_EQ(task["status"], "running") << "its run still goes on";
    EXPECT_EQ(task["owned"], false);
    controller.stop_task(ctx, id);
    ASSERT_EQ(runner->stops.size(), 1u) << "the stop reaches the live run";
    EXPECT_EQ(runner->stops[0].first, id);
}

TEST_F(ControllerTest, ADismissedOwnerAtReadyStillLosesItsEntry) {
    runner->pipelines["cart"] = Json{{"stage", "generate"}};
    const auto id = start("/p", "cart", TaskKind::Generate);
    controller.dismiss_task(ctx, id);
    runner->pipelines["cart"] = Json{{"stage", "ready"}};
    const auto updates = count("task-update");
    auto payload = controller.pipeline_get(ctx, "/p", "cart");
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    EXPECT_EQ(count("task-update"), updates);
}

TEST_F(ControllerTest, AnOwnerInErrorShowsItsCode) {
    runner->pipelines["cart"] = Json{{"stage", "generate"}};
    const auto id = start("/p", "cart", TaskKind::Generate);
    controller.on_exit(ctx, id, 2, false);
    auto payload = controller.pipeline_get(ctx, "/p", "cart");
    EXPECT_EQ(payload["agentError"], (Json{{"taskId", id}, {"code", 2}}));
    const auto other = start("/p", "shop", TaskKind::Generate);
    controller.on_exit(ctx, other, std::nullopt, false);
    runner->pipelines["shop"] = Json{{"stage", "generate"}};
    EXPECT_EQ(controller.pipeline_get(ctx, "/p", "shop")["agentError"], (Json{{"taskId", other}, {"code", nullptr}}));
}

TEST_F(ControllerTest, PayloadsShowFoldersAndKeysSafely) {
    runner->pipelines["my cart"] = Json{{"stage", "ready"}};
    auto payload = controller.pipeline_get(ctx, std::string("/p/\xff"), "my cart");
    EXPECT_EQ(payload["repoDir"], "/p/\xEF\xBF\xBD");
    EXPECT_EQ(payload["navigate"], "#component/my%20cart");
}

TEST_F(ControllerTest, StoppingAPipelineStopsItsOwnerAndPublishes) {
    runner->pipelines["cart"] = Json{{"stage", "generate"}};
    const auto id = start("/p", "cart", TaskKind::Generate);
    const auto published = count("pipeline-update");
    controller.pipeline_stop(ctx, ScopedKey{"/p", "cart"});
    EXPECT_EQ(controller.task(id).value()["status"], "stopped");
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "cart"}), std::nullopt);
    EXPECT_GE(count("pipeline-update"), published + 1);
}

TEST_F(ControllerTest, SurveysAreNotStartedTwice) {
    auto first = controller.start_survey(ctx, "/p");
    ASSERT_TRUE(first);
    ASSERT_EQ(runner->started.size(), 1u);
    const auto& survey = runner->started[0];
    EXPECT_EQ(survey.task, (LoopTask{"Scan project components", "#scan", "__new__", TaskKind::Survey}));
    ASSERT_EQ(survey.commands.size(), 1u);
    EXPECT_EQ(survey.commands[0].name, "scan");
    EXPECT_EQ(survey.commands[0].scope, std::nullopt);
    EXPECT_EQ(survey.commands[0].scan_scope_revision, std::nullopt);
    EXPECT_EQ(controller.start_survey(ctx, "/p"), first);
    EXPECT_EQ(controller.start_scoped_survey(ctx, "/p", 4).error(), "A project survey is already running");
    auto scoped = controller.start_scoped_survey(ctx, "/q", 4);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(runner->started.back().commands[0].scan_scope_revision, 4u);
    runner->refuse = "trust this project first";
    EXPECT_EQ(controller.start_survey(ctx, "/r").error(), "trust this project first");
}

} // namespace
} // namespace tavix::studio::controller::testing
