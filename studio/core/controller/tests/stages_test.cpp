/*
 * Follows a component's pipeline from generate to ready. The tests set the stage the runner will
 * answer, and pipeline_get turns that record into the payload, publishes it and, when it finds the
 * component ready, releases the owner and completes its task if no run goes on. Later tests read
 * the raw run log to check which attempt a task belongs to and how the attempt ended. Surveys,
 * which use the key "__new__", are covered last.
 */
#include "studio/core/controller/tests/controller_fixture.hpp"

#include <gmock/gmock.h>

#include <map>
#include <sstream>
#include <tuple>

namespace tavix::studio::controller::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST_F(ControllerTest, TheNewComponentsPipelineAlwaysReadsGenerate) {
    // The runner holds no record under "__new__" and would answer with an error, so this state is
    // made without asking it.
    auto payload = written(controller.pipeline_get(ctx, "/p", "__new__"));
    EXPECT_EQ(payload["stage"], "generate");
    EXPECT_EQ(payload["key"], "__new__");
    EXPECT_EQ(payload["kind"], "component");
    EXPECT_EQ(payload["repoDir"], "/p");
    EXPECT_EQ(payload["steps"], Json::array({"generate", "ready"}));
    EXPECT_EQ(payload["navigate"], nullptr);
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    // What the caller gets and what the page is sent are the same payload.
    EXPECT_EQ(emitted("pipeline-update").back(), payload);
    EXPECT_EQ(count("task-update"), 0u);
}

TEST_F(ControllerTest, StatesThatDoNotReadGiveTheErrorPayload) {
    struct Row {
        std::string key;
        std::optional<commands::catalog::ComponentRecord> state; // none: the view does not hold the component
        std::string error;
    };
    // Stage names are matched by case, so "Ready" is as unknown as an empty stage. For d nothing
    // is put in the runner's map, and the runner's own message is passed on.
    for (const auto& row : std::vector<Row>{
             {"b", at_stage(""), "unknown component pipeline stage ''"},
             {"c", at_stage("Ready"), "unknown component pipeline stage 'Ready'"},
             {"d", std::nullopt, "Studio has no component named d"},
         }) {
        if (row.state) runner->pipelines[row.key] = *row.state;
        // The whole object is compared, so an error payload carries the key and the error and no
        // other field.
        EXPECT_EQ(written(controller.pipeline_get(ctx, "/p", row.key)), (Json{{"key", row.key}, {"error", row.error}}));
    }
}

TEST_F(ControllerTest, ReachingReadyCompletesThePipelineOnce) {
    const fs::path project = tmp / "proj";
    runner->pipelines["cart"] = at_stage("generate", "Cart");
    const auto id = start(project, "cart", TaskKind::Generate);
    runner->live.erase(id); // the run has ended
    // Changing the record moves nothing by itself; the controller learns of the new stage when
    // pipeline_get asks for it.
    runner->pipelines["cart"] = at_stage("ready", "Cart");
    auto payload = written(controller.pipeline_get(ctx, project, "cart"));
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    EXPECT_EQ(payload["name"], "Cart");
    EXPECT_EQ(payload["navigate"], "#component/cart");
    auto task = controller.task(id).value();
    // Completion also changes the task's kind, from generate to ready, and no exit event was
    // needed for it to read as done.
    EXPECT_EQ(task["kind"], "ready");
    EXPECT_EQ(task["status"], "done");
    EXPECT_EQ(task["owned"], false);
    // The second read finds the component still ready with no owner left, so it must send no
    // further task event.
    const auto updates = count("task-update");
    (void)controller.pipeline_get(ctx, project, "cart");
    EXPECT_EQ(count("task-update"), updates) << "nothing moves a second time";
    runlog::record_shutdown();
    const fs::path logs = runlog::process_log().logs_folder(project).value();
    std::string text;
    for (const auto& entry : fs::directory_iterator(logs / "raw")) text += tavix::testing::read_text(entry.path());
    // Counts matches in the raw text. The patterns hold no spaces, so they match records written
    // in compact JSON.
    auto count_of = [&](std::string_view what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count_of(R"("type":"stage-change")"), 1);
    // pipeline_get was not called while the component stood at generate, yet the change is logged
    // as coming from there.
    EXPECT_EQ(count_of(R"("from":"generate")"), 1);
    EXPECT_EQ(count_of(R"("type":"task-end")"), 1);
}

TEST_F(ControllerTest, AnOwnerWhoseRunGoesOnIsNotMarkedDoneAtReady) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    // This sets the test apart from the one above: ready takes the ownership away, but the task
    // cannot read as done while its run goes on.
    runner->live.insert(id);
    runner->pipelines["cart"] = at_stage("ready");
    (void)controller.pipeline_get(ctx, "/p", "cart");
    auto task = controller.task(id).value();
    EXPECT_EQ(task["status"], "running") << "its run still goes on";
    EXPECT_EQ(task["owned"], false);
    controller.stop_task(ctx, id);
    // Losing its component does not put the task out of reach, since it still reads as running and
    // can be stopped by id.
    ASSERT_EQ(runner->stops.size(), 1u) << "the stop reaches the live run";
    EXPECT_EQ(runner->stops[0].first, id);
}

TEST_F(ControllerTest, ADismissedOwnerAtReadyStillLosesItsEntry) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    // Dismissing removes the task but not its ownership entry. Reading the pipeline at ready
    // clears that entry and sends no task update, because there is no task left to show.
    controller.dismiss_task(ctx, id);
    runner->pipelines["cart"] = at_stage("ready");
    const auto updates = count("task-update");
    auto payload = written(controller.pipeline_get(ctx, "/p", "cart"));
    EXPECT_EQ(payload["ownerTaskId"], nullptr);
    EXPECT_EQ(count("task-update"), updates);
}

TEST_F(ControllerTest, AnOwnerInErrorShowsItsCode) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    controller.on_exit(ctx, id, 2, false);
    auto payload = written(controller.pipeline_get(ctx, "/p", "cart"));
    EXPECT_EQ(payload["agentError"], (Json{{"taskId", id}, {"code", 2}}));
    const auto other = start("/p", "shop", TaskKind::Generate);
    // An exit without a code still shows as an agent error, with the code written as null and not
    // left out.
    controller.on_exit(ctx, other, std::nullopt, false);
    runner->pipelines["shop"] = at_stage("generate");
    EXPECT_EQ(written(controller.pipeline_get(ctx, "/p", "shop"))["agentError"],
              (Json{{"taskId", other}, {"code", nullptr}}));
}

TEST_F(ControllerTest, PayloadsShowFoldersAndKeysSafely) {
    runner->pipelines["my cart"] = at_stage("ready");
    // The byte 0xFF is not valid UTF-8, so the payload shows U+FFFD (EF BF BD) in its place; JSON
    // text could not carry the raw byte. In the route the space of the key becomes %20.
    auto payload = written(controller.pipeline_get(ctx, std::string("/p/\xff"), "my cart"));
    EXPECT_EQ(payload["repoDir"], "/p/\xEF\xBF\xBD");
    EXPECT_EQ(payload["navigate"], "#component/my%20cart");
}

TEST_F(ControllerTest, StoppingAPipelineStopsItsOwnerAndPublishes) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto id = start("/p", "cart", TaskKind::Generate);
    const auto published = count("pipeline-update");
    controller.pipeline_stop(ctx, ScopedKey{"/p", "cart"});
    EXPECT_EQ(controller.task(id).value()["status"], "stopped");
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "cart"}), std::nullopt);
    // At least one more, not exactly one: the test leaves open how many times a stop publishes.
    EXPECT_GE(count("pipeline-update"), published + 1);
}

// The raw run log of the project, record by record.
std::vector<Json> raw_records(const fs::path& project) {
    // Records of one file keep the order in which they were written; between files the order is
    // whatever directory_iterator gives.
    std::vector<Json> out;
    const fs::path logs = runlog::process_log().logs_folder(project).value();
    for (const auto& entry : fs::directory_iterator(logs / "raw")) {
        std::istringstream lines(tavix::testing::read_text(entry.path()));
        for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    }
    return out;
}

std::vector<Json> of_type(const std::vector<Json>& records, std::string_view type) {
    std::vector<Json> out;
    for (const auto& r : records)
        if (r["type"] == type) out.push_back(r);
    return out;
}

// An attempt takes the id of the task that opened it. Failed runs and retries stay inside it;
// reaching ready or a stop ends it, and the next start then opens a new one under its own id.
TEST_F(ControllerTest, ASetUpIsOneAttemptUntilItCompletesOrIsStopped) {
    const fs::path project = tmp / "proj";
    runner->pipelines["cart"] = at_stage("generate");
    runner->pipelines["shop"] = at_stage("generate");
    runner->pipelines["till"] = at_stage("ready");
    const ScopedKey cart{project, "cart"};

    const auto first = start(project, "cart", TaskKind::Generate);
    EXPECT_EQ(controller.attempt_of(cart), first);
    controller.on_exit(ctx, first, 1, false); // the set-up failed: the attempt goes on
    EXPECT_EQ(controller.attempt_of(cart), first);
    const auto retry = start(project, "cart", TaskKind::Generate);
    EXPECT_EQ(controller.attempt_of(cart), first) << "a retry carries on the first run's attempt";
    // The retry has an id of its own but carries the first task's id as its attempt.
    EXPECT_EQ(controller.task_copy(retry)->attempt, first);
    // No live run may be reported for the retry, or reading the pipeline at ready would not
    // complete its task.
    runner->live.erase(retry);
    runner->pipelines["cart"] = at_stage("ready");
    (void)controller.pipeline_get(ctx, project, "cart");
    EXPECT_EQ(controller.attempt_of(cart), std::nullopt) << "reaching ready completes it";

    const auto shop = start(project, "shop", TaskKind::Generate);
    controller.pipeline_stop(ctx, ScopedKey{project, "shop"});
    EXPECT_EQ(controller.attempt_of(ScopedKey{project, "shop"}), std::nullopt);
    const auto again = start(project, "shop", TaskKind::Generate);
    EXPECT_EQ(controller.attempt_of(ScopedKey{project, "shop"}), again) << "a stopped attempt is not resumed";
    // Stopping the task by its id ends the attempt just as pipeline_stop did for the one before.
    controller.stop_task(ctx, again);
    EXPECT_EQ(controller.attempt_of(ScopedKey{project, "shop"}), std::nullopt);

    // Work on a component that is set up, and the survey, belong to no attempt.
    const auto triage = start(project, "till", TaskKind::Triage);
    const auto survey = start(project, "__new__", TaskKind::Survey);
    EXPECT_EQ(controller.attempt_of(ScopedKey{project, "till"}), std::nullopt);
    EXPECT_EQ(controller.task_copy(triage)->attempt, std::nullopt);
    EXPECT_EQ(controller.task_copy(survey)->attempt, std::nullopt);

    const auto records = raw_records(project);
    // Keyed by task id, so each start can be looked up whatever its place in the log.
    std::map<std::uint64_t, Json> starts;
    for (const auto& r : of_type(records, "task-start")) starts[r["task"].get<std::uint64_t>()] = r;
    EXPECT_EQ(starts.at(first)["attemptId"], first);
    EXPECT_EQ(starts.at(retry)["attemptId"], first);
    EXPECT_EQ(starts.at(shop)["attemptId"], shop);
    EXPECT_EQ(starts.at(again)["attemptId"], again);
    // A task outside any attempt has no attemptId field at all, rather than one set to null.
    EXPECT_FALSE(starts.at(triage).contains("attemptId"));
    EXPECT_FALSE(starts.at(survey).contains("attemptId"));
    const auto ends = of_type(records, "attempt-end");
    ASSERT_EQ(ends.size(), 3u);
    // Five set-up starts and stops come down to three ends: the failed first run of cart wrote
    // none, and its retry closed the attempt under the first run's id.
    const std::vector<std::tuple<std::string, std::uint64_t, std::string>> expected{
        {"cart", first, "completed"}, {"shop", shop, "stopped"}, {"shop", again, "stopped"}};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const auto& [subject, attempt, outcome] = expected[i];
        EXPECT_EQ(ends[i]["subject"], subject) << i;
        EXPECT_EQ(ends[i]["subjectKind"], "component") << i;
        EXPECT_EQ(ends[i]["attemptId"], attempt) << i;
        EXPECT_EQ(ends[i]["outcome"], outcome) << i;
        EXPECT_TRUE(ends[i]["ts"].is_number()) << i;
    }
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
    // A plain survey joins the one already running and answers with its id. A scoped one is
    // refused in the same project, since the running survey was started without its revision.
    EXPECT_EQ(controller.start_survey(ctx, "/p"), first);
    EXPECT_EQ(controller.start_scoped_survey(ctx, "/p", 4).error(), "A project survey is already running");
    // A survey in "/p" does not hold up one in "/q": the check is made per project.
    auto scoped = controller.start_scoped_survey(ctx, "/q", 4);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(runner->started.back().commands[0].scan_scope_revision, 4u);
    runner->refuse = "trust this project first";
    // "/r" has no survey yet, so the call gets as far as the runner and brings its refusal back;
    // in "/p" the running survey would have answered first.
    EXPECT_EQ(controller.start_survey(ctx, "/r").error(), "trust this project first");
}

} // namespace
} // namespace tavix::studio::controller::testing
