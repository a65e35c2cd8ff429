/*
 * Exercises the controller's task book: registration, ownership, paced update events, result
 * merging and the activity list, and at the end the helpers that build URL hashes. Tests change a
 * task through the controller and then look at two sides of it, the events the fixture collected
 * and the stored task read back by id. The two can differ for a while, because an update that
 * follows another too soon is held back and sent later.
 */
#include "studio/core/controller/routes.hpp"
#include "studio/core/controller/tests/controller_fixture.hpp"
#include "studio/core/rt/rt.hpp"

#include <gmock/gmock.h>

#include <boost/asio/post.hpp>

#include <future>

namespace tavix::studio::controller::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST_F(ControllerTest, RegistrationSendsTheWholeTaskWithKeysInByteOrder) {
    const auto id = start("/p", "cart", TaskKind::Generate);
    EXPECT_EQ(id, 1u);
    // The first event shows the task before it owns "/p" and "cart", the second after, which is
    // why index 0 and index 1 differ in owned below.
    ASSERT_EQ(count("task-update"), 2u) << "registration, then the owner's stage";
    const Json event = emitted("task-update")[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : event.items()) keys.push_back(key);
    // ElementsAre also checks the order, so a key that is added or renamed must be put in its
    // sorted place here.
    EXPECT_THAT(keys, ::testing::ElementsAre("activity", "code", "command", "component", "contextHash", "id", "kind",
                                             "owned", "parentId", "repoDir", "result", "returnHash", "stage",
                                             "startedAt", "status", "title", "todos", "tool"));
    EXPECT_TRUE(json::to_compact(event).starts_with(R"({"activity":[],"code":null,"command":"","component":"cart")"));
    EXPECT_EQ(event["status"], "running");
    EXPECT_EQ(event["tool"], "loops");
    EXPECT_EQ(event["kind"], "generate");
    EXPECT_EQ(event["stage"], "generate");
    EXPECT_EQ(event["owned"], false) << "the event goes out before ownership is taken";
    EXPECT_EQ(event["returnHash"], "#t/1");
    EXPECT_EQ(event["result"], nullptr);
    // The bound tells milliseconds from seconds: a present-day count in seconds is about 1.7
    // billion, far below it.
    EXPECT_GT(event["startedAt"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(emitted("task-update")[1]["owned"], true);
    EXPECT_EQ(controller.task(id).value()["owned"], true);
    EXPECT_EQ(controller.next_task_id(), 2u);
}

TEST_F(ControllerTest, EventObjectsOfTasksWithoutKindParentOrCode) {
    Task task;
    task.id = 4;
    task.repo_dir = std::string("/p/\xff");
    Json event = task.to_event();
    EXPECT_EQ(event["stage"], nullptr);
    EXPECT_EQ(event["kind"], "task");
    EXPECT_EQ(event["component"], nullptr);
    EXPECT_EQ(event["parentId"], nullptr);
    EXPECT_EQ(event["code"], nullptr);
    // EF BF BD is U+FFFD in UTF-8, which stands in for the byte FF that no valid UTF-8 text
    // contains.
    EXPECT_EQ(event["repoDir"], "/p/\xEF\xBF\xBD");
    task.code = -1;
    // Each call builds the object anew from the members, so the change shows without any
    // registration.
    EXPECT_EQ(task.to_event()["code"], -1);
}

// The bytes of the task event over tasks of each tool, status and kind, with and without the
// members that may be none, so the page reads the same task however it is built.
TEST_F(ControllerTest, TaskEventsKeepTheirBytes) {
    Task full;
    full.id = 7;
    full.parent_id = 3;
    // Set to 2 here, as end_logged is set to true below, yet neither appears in the expected text;
    // the attempt of 1 there belongs to the first activity entry.
    full.attempt = 2;
    full.title = "Set up cart";
    full.context_hash = "#component/cart";
    full.return_hash = "#t/7";
    full.repo_dir = "/p/shop";
    full.command = "loops run";
    full.component = "cart";
    full.code = 2;
    full.todos = {records::TaskTodo{"0", "Write the model", "Write the model: reading", records::TodoStatus::InProgress,
                                    "verify", "modeling"}};
    // The second entry leaves three members empty and its event form drops those keys, unlike the
    // task's own empty members, which are written as null.
    full.activity = {records::TaskActivity{5, "began", 1, 3, "triage"}, records::TaskActivity{6, "read", {}, {}, {}}};
    full.result = Json{{"model", "m"}, {"asking", Json::array()}};
    full.started_at = 1'700'000'000'123;
    full.owned = true;
    full.end_logged = true;
    full.tool = TaskTool::Agent;
    full.status = TaskStatus::Error;
    full.kind = TaskKind::Verify;
    EXPECT_EQ(json::to_compact(full.to_event()),
              R"({"activity":[{"at":5,"attempt":1,"by":"triage","note":"began","of":3},{"at":6,"note":"read"}],)"
              R"("code":2,"command":"loops run","component":"cart","contextHash":"#component/cart","id":7,)"
              R"("kind":"verify","owned":true,"parentId":3,"repoDir":"/p/shop","result":{"asking":[],"model":"m"},)"
              R"("returnHash":"#t/7","stage":"verify","startedAt":1700000000123,"status":"error",)"
              R"("title":"Set up cart","todos":[{"activeForm":"Write the model: reading","id":"0","loop":"modeling",)"
              R"("stage":"verify","status":"in_progress","subject":"Write the model"}],"tool":"agent"})");

    Task bare;
    bare.id = 4;
    bare.repo_dir = std::string("/p/\xff");
    // The literal is split because a raw string would keep \xEF as four characters; the
    // replacement bytes need an ordinary string.
    EXPECT_EQ(json::to_compact(bare.to_event()),
              R"({"activity":[],"code":null,"command":"","component":null,"contextHash":"","id":4,"kind":"task",)"
              R"("owned":false,"parentId":null,"repoDir":"/p/)"
              "\xEF\xBF\xBD"
              R"(","result":null,"returnHash":"",)"
              R"("stage":null,"startedAt":0,"status":"running","title":"","todos":[],"tool":"loops"})");

    Task stopped;
    // The largest 64-bit unsigned value, which must keep its twenty digits; a signed or
    // floating-point conversion would change it.
    stopped.id = 18'446'744'073'709'551'615u;
    stopped.tool = TaskTool::Tavix;
    stopped.status = TaskStatus::Stopped;
    stopped.kind = TaskKind::Remodel;
    stopped.code = -1;
    stopped.component = "__new__";
    // An empty object is written as {}, distinct from the null of a result that nothing was merged
    // into.
    stopped.result = Json::object();
    EXPECT_EQ(json::to_compact(stopped.to_event()),
              R"({"activity":[],"code":-1,"command":"","component":"__new__","contextHash":"",)"
              R"("id":18446744073709551615,"kind":"remodel","owned":false,"parentId":null,"repoDir":"",)"
              R"("result":{},"returnHash":"","stage":"remodel","startedAt":0,"status":"stopped","title":"",)"
              R"("todos":[],"tool":"tavix"})");
    stopped.status = TaskStatus::Done;
    EXPECT_TRUE(
        json::to_compact(stopped.to_event()).ends_with(R"("status":"done","title":"","todos":[],"tool":"tavix"})"));
}

TEST_F(ControllerTest, ReturnHashTemplates) {
    struct Row {
        std::string_view tmpl;
        std::string_view expect;
    };
    // Every {ID} is replaced, so "{ID}-{ID}" gives "12-12", while "{ID" without its closing brace
    // is kept as it is. The same id is registered for each row, and the task read back carries the
    // newest hash.
    for (auto row : std::vector<Row>{{"#a/{ID}", "#a/12"}, {"#a", "#a"}, {"{ID}-{ID}", "12-12"}, {"{ID", "{ID"}}) {
        controller.register_loop_task(ctx, 12, "/p", std::nullopt, std::nullopt, "t", row.tmpl);
        EXPECT_EQ(controller.task(12).value()["returnHash"], row.expect) << row.tmpl;
    }
}

TEST_F(ControllerTest, OwnershipMovesToTheNewestRegistration) {
    const ScopedKey key{"/p", "cart"};
    const auto first = start("/p", "cart");
    EXPECT_EQ(controller.owner_of(key), first);
    EXPECT_EQ(controller.live_owner(key), first);
    EXPECT_EQ(controller.live_owner(ScopedKey{"/p//", "cart"}), first) << "folders compare by components";
    EXPECT_EQ(controller.live_owner(ScopedKey{"/p", "Cart"}), std::nullopt);
    // A task without a component has no key to own, so it leaves the earlier owner in place.
    const auto loose = start("/p");
    EXPECT_EQ(controller.owner_of(key), first);
    EXPECT_EQ(controller.task(loose).value()["owned"], false);
    // The placeholder for a new component can be owned like a named one.
    const auto fresh = start("/p", "__new__", TaskKind::Survey);
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "__new__"}), fresh);
    EXPECT_TRUE(controller.owned_live_ids().empty()) << "loops tasks are never in the set";
}

TEST_F(ControllerTest, QueriesOfTasksThatDoNotExist) {
    EXPECT_FALSE(controller.task_active(99));
    EXPECT_EQ(controller.owner_of(ScopedKey{"/p", "x"}), std::nullopt);
    EXPECT_EQ(controller.attempt_of(ScopedKey{"/p", "x"}), std::nullopt);
    EXPECT_TRUE(controller.tasks_snapshot().empty());
    // Changes to an unknown id are ignored: they must neither fail nor send an event.
    controller.set_task_todos(ctx, 99, one_todo(1));
    controller.drop_task_result(99, "x");
    controller.change_task_result(99, [](Json& r) { r["x"] = 1; });
    EXPECT_EQ(count("task-update"), 0u);
}

TEST_F(ControllerTest, LiveTasksOfAFolderCompareItByComponents) {
    const auto a = start("/work/p");
    const auto b = start("/work//p");
    start("/work/q");
    auto ids = controller.live_tasks_in("/work/p/");
    // Sorted first, so the check does not depend on the order in which the ids are returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{a, b}));
    EXPECT_EQ(controller.tasks_snapshot().size(), 3u);
}

TEST_F(ControllerTest, UpdatesInQuickSuccessionSendTwoEventsTheSecondShowingTheLast) {
    const auto id = start("/p");
    const auto first = std::chrono::steady_clock::now();
    for (int i = 1; i <= 3; ++i) {
        if (i > 1) std::this_thread::sleep_for(10ms);
        controller.set_task_todos(ctx, id, one_todo(i));
    }
    // On a slow machine the three updates may spread over more than one window, so the exact count
    // is checked only when they demonstrably did not.
    const bool in_one_window = std::chrono::steady_clock::now() - first < 240ms;
    ASSERT_TRUE(eventually([&] { return count("task-update") >= 3; }));
    auto pace = controller.pace_of(id);
    ASSERT_TRUE(pace);
    EXPECT_FALSE(pace->pending) << "nothing more is waiting";
    const auto events = emitted("task-update");
    EXPECT_EQ(events[1]["todos"], todo_event(1));
    EXPECT_EQ(events.back()["todos"], todo_event(3));
    if (in_one_window) {
        EXPECT_EQ(events.size(), 3u) << "registration, the first update, the delayed one";
    }
}

TEST_F(ControllerTest, AnUpdateAfterThePaceIsSentAtOnce) {
    const auto id = start("/p");
    controller.set_task_todos(ctx, id, one_todo(1));
    ASSERT_EQ(count("task-update"), 2u);
    // Longer than the pace, so no delay is needed. The count is then read without waiting, so the
    // event must already be out when the call returns.
    std::this_thread::sleep_for(300ms);
    controller.set_task_todos(ctx, id, one_todo(2));
    EXPECT_EQ(count("task-update"), 3u) << "sent by the call itself";
}

// Change 2 starts the first delay, which is held up until change 3 has gone out by itself; change
// 4 then starts a second delay. When the first delay finally runs, change 4 is waiting, and
// sending it there would put two events closer together than the pace.
TEST_F(ControllerTest, ADelayedUpdateThatRunsLateLeavesTheWaitingChangeToTheNewerDelay) {
    const auto id = start("/p");
    controller.set_task_todos(ctx, id, one_todo(1));
    controller.set_task_todos(ctx, id, one_todo(2)); // waits for the first delay
    // Every runtime thread is held, so the first delay runs late.
    std::promise<void> release;
    // A shared future can be copied into all 64 handlers, and one set_value releases them. Should
    // an assertion return early, destroying the promise ends the waits too.
    auto gate = release.get_future().share();
    for (int i = 0; i < 64; ++i) boost::asio::post(rt::io(), [gate] { gate.wait(); });
    std::this_thread::sleep_for(300ms);
    // Taken before the call, so the measured gap can be longer than the real one but not shorter.
    const auto before_third = std::chrono::steady_clock::now();
    controller.set_task_todos(ctx, id, one_todo(3));
    ASSERT_EQ(count("task-update"), 3u) << "past the pace, sent by the call itself";
    controller.set_task_todos(ctx, id, one_todo(4)); // waits for a second delay
    release.set_value();
    ASSERT_TRUE(eventually([&] { return count("task-update") >= 4; }));
    const auto gap = std::chrono::steady_clock::now() - before_third;
    EXPECT_GE(gap, 250ms) << "the late first delay must not send the fourth change right after the third";
    EXPECT_EQ(emitted("task-update").back()["todos"], todo_event(4));
    // Leaves time for a surplus event, so the count of 4 also shows that the two delays together
    // sent just one.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count("task-update"), 4u);
}

TEST_F(ControllerTest, ResultsMergeShallowly) {
    const auto id = start("/p");
    controller.merge_task_result(ctx, id, Json{{"asking", Json::array({1})}});
    EXPECT_EQ(controller.task(id).value()["result"], (Json{{"asking", Json::array({1})}}));
    controller.merge_task_result(ctx, id, Json{{"asking", Json::array()}, {"b", Json{{"x", 1}}}});
    // Replaces b as a whole: {"x":1} gives way to {"y":2} instead of joining it.
    controller.merge_task_result(ctx, id, Json{{"b", Json{{"y", 2}}}});
    EXPECT_EQ(controller.task(id).value()["result"], (Json{{"asking", Json::array()}, {"b", Json{{"y", 2}}}}));
    // A value that is not an object adds nothing: a null result becomes {}, and an existing object
    // keeps its members.
    for (Json odd : {Json("text"), Json(3), Json::array({1})}) {
        const auto other = start("/p");
        controller.merge_task_result(ctx, other, odd);
        EXPECT_EQ(controller.task(other).value()["result"], Json::object()) << odd;
        controller.merge_task_result(ctx, id, odd);
    }
    EXPECT_EQ(controller.task(id).value()["result"]["b"]["y"], 2);
    controller.drop_task_result(id, "asking");
    // Removing a key that is not there changes nothing.
    controller.drop_task_result(id, "absent");
    EXPECT_EQ(controller.task(id).value()["result"], (Json{{"b", Json{{"y", 2}}}}));
}

TEST_F(ControllerTest, ActivityKeepsTheNewestThousandWithTheirOrigin) {
    const auto id = start("/p");
    controller.add_task_activity_from(ctx, id, "first", ActivityOrigin{2, 3, std::nullopt});
    Json entry = controller.task(id).value()["activity"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("at", "attempt", "note", "of"));
    EXPECT_EQ(entry["attempt"], 2);
    EXPECT_EQ(entry["of"], 3);
    controller.add_task_activity_from(ctx, id, "second", ActivityOrigin{std::nullopt, std::nullopt, "triage"});
    // With "first" and "second" this makes 1001 entries, one over the limit, so "first" falls out;
    // "second" moves to index 0 and "n998" ends at 999.
    for (int i = 0; i < 999; ++i) controller.add_task_activity_from(ctx, id, "n" + std::to_string(i), {});
    Json activity = controller.task(id).value()["activity"];
    ASSERT_EQ(activity.size(), 1000u);
    EXPECT_EQ(activity[0]["note"], "second");
    EXPECT_EQ(activity[0]["by"], "triage");
    EXPECT_EQ(activity[999]["note"], "n998");
    // Just at and note, since an empty origin adds no keys.
    EXPECT_EQ(activity[999].size(), 2u);
}

TEST_F(ControllerTest, ResultChangesOfTheEndOfARun) {
    const auto id = start("/p");
    // Puts a string where the merge expects a list; the merge must replace it rather than fail or
    // append to it.
    controller.change_task_result(id, [](Json& r) { r["unanswered"] = "not a list"; });
    controller.change_task_result(id, [](Json& r) {
        merge_unanswered_into(r, {loops_wire::Unanswered{"/x", {"read a"}, {{"triage", "cart"}}}});
    });
    controller.change_task_result(id, [](Json& r) {
        // Same folder and same steps as before, so the entry is extended instead of repeated, and
        // "read a" is listed once.
        merge_unanswered_into(r, {loops_wire::Unanswered{"/x", {"read a", "read b"}, {{"triage", "cart"}}}});
        keep_spec(r, "Write the model of cart");
        keep_scan(r);
    });
    Json result = controller.task(id).value()["result"];
    EXPECT_EQ(json::to_compact(result["unanswered"]),
              R"([{"calls":["read a","read b"],"folder":"/x","steps":[{"loop":"triage","scope":"cart"}]}])");
    EXPECT_EQ(result["keptSpec"], "Write the model of cart");
    EXPECT_EQ(result["keptScan"], true);
    // The one event comes from the registration, so a caller that wants the page to see such a
    // change needs another update to carry it.
    EXPECT_EQ(count("task-update"), 1u) << "result changes send no event";
}

TEST(Routes, PercentEncodingAndReturnHashes) {
    EXPECT_EQ(urlenc(""), "");
    EXPECT_EQ(urlenc("AZaz09-._~"), "AZaz09-._~");
    // Encoding goes byte by byte: é is C3 A9 in UTF-8 and becomes %C3%A9. The slash is encoded
    // too, which keeps a component name with a slash in one segment of the hash that
    // pipeline_return_hash builds.
    EXPECT_EQ(urlenc("a b\n/%\xC3\xA9"), "a%20b%0A%2F%25%C3%A9");
    EXPECT_EQ(pipeline_return_hash("__new__"), "#new");
    EXPECT_EQ(pipeline_return_hash("order-flow"), "#setup/order-flow");
    EXPECT_EQ(pipeline_return_hash("a b/c"), "#setup/a%20b%2Fc");
}

} // namespace
} // namespace tavix::studio::controller::testing
