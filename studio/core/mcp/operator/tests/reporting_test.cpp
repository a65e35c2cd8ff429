// What the tool-call route reports to analytics: failures, limit hits, user actions and the
// calling model, read back from the armed event queue.
#include "studio/core/mcp/operator/reporting.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/mcp/operator/route.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/mcp_failures.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "testing/log_capture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace tavix::studio::mcp::reporting_test {
namespace {

using tavix::json::Json;
using test::World;

// Analytics armed on a memory queue with the consent on (or off).
struct Armed {
    // Lives as long as the Armed object, so the folder handed to telemetry::arm exists for the
    // whole test.
    tavix::testing::TempDir dir{"tavix-mcp-telemetry"};
    explicit Armed(bool consent = true) {
        telemetry::consent::learn_default(consent);
        telemetry::arm(true, dir.path(), true);
        // Drops what earlier calls left in the failure records, so a test starts from its own
        // calls.
        telemetry::mcp_failures::clear();
    }
    // Each queued line is parsed as JSON; the properties of the matching events come back in queue
    // order, so index 0 is the earliest.
    std::vector<Json> named(const std::string& event) const {
        std::vector<Json> out;
        for (const auto& line : telemetry::queued_lines()) {
            auto parsed = Json::parse(line);
            if (parsed["event"] == event) out.push_back(parsed["properties"]);
        }
        return out;
    }
};

// Builds a tool body with a fixed answer. It writes its caller to seen as its first act, before
// any delay, so an unchanged seen proves that the body never started.
HandlerFn answering(ToolAnswer answer, std::shared_ptr<McpCaller> seen = nullptr,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    return [answer, seen, delay](Ctx, Json, std::optional<std::string>, McpCaller caller,
                                 std::shared_ptr<const Services>) -> rt::Task<ToolAnswer> {
        if (seen) *seen = caller;
        if (delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return answer;
    };
}

// Builds the route from a tool called "x" and renames it afterwards, so the events and messages
// carry the name the test picked. By default a call has 30 seconds and the answer limit is 1000.
Route route_named(std::string name, HandlerFn body, std::chrono::seconds limit = std::chrono::seconds(30),
                  std::uint64_t answer_limit = 1000) {
    catalog::Tool tool{
        std::move(body), limit, answer_limit, Expect::Nothing, "x", [] {
            return Json{{"name", "x"},
                        {"description", ""},
                        {"inputSchema",
                         {{"type", "object"},
                          {"properties", {{"component", {{"type", "string"}}}, {"stage", {{"type", "string"}}}}}}}};
        }};
    Route r = route_for(tool);
    r.name = std::move(name);
    return r;
}

// The client name and version that reporting should pick up are planted in the initialize
// parameters, as a real handshake would leave them.
std::shared_ptr<const protocol::Peer> peer(const std::string& name) {
    auto p = std::make_shared<protocol::Peer>();
    p->initialize_params = Json{{"clientInfo", {{"name", name}, {"version", "2.1"}}}};
    return p;
}

// Blocks until the route has answered, so the events of the call can be checked straight
// afterwards.
Json call_with(World& w, const Route& route, Json args, const std::string& client = "claude-code") {
    return rt::block_on(call(route, CallContext{w.ctx, w.services, peer(client), nullptr}, std::move(args)));
}

std::size_t asked(World& w, const std::string& method) {
    // The fake appends to calls while serving requests, so the count is taken under its mutex.
    std::lock_guard hold(w.loops->mutex);
    std::size_t n = 0;
    for (const auto& [m, params] : w.loops->calls) n += m == method;
    return n;
}

TEST(RouteReporting, FailuresAreCountedWithTheirClassOrAsUnsorted) {
    World w;
    Armed armed;
    // The first error has a class and comes from a known client; the second has neither, so one
    // test covers both sides of "unsorted".
    call_with(w, route_named("edit_x", answering(std::unexpected(ToolError::rejected("no")))),
              Json{{"component", "c"}});
    call_with(w, route_named("edit_y", answering(std::unexpected(ToolError{"broke", std::nullopt, std::nullopt}))),
              Json::object(), "someone-else");
    auto failed = armed.named("mcp_tool_failed");
    ASSERT_EQ(failed.size(), 2u);
    const Json scope = telemetry::scope_ids(w.project, std::string("c"));
    EXPECT_EQ(failed[0]["tool"], "edit_x");
    EXPECT_EQ(failed[0]["failure_class"], "rejected");
    EXPECT_EQ(failed[0]["unsorted"], false);
    EXPECT_EQ(failed[0]["project_id"], scope["project_id"]);
    EXPECT_EQ(failed[0]["mcp_client"], "claude-code");
    EXPECT_EQ(failed[0]["mcp_client_version"], "2.1");
    // The call named no model, so the property is absent and not null.
    EXPECT_FALSE(failed[0].contains("model"));
    EXPECT_EQ(failed[1]["failure_class"], "tool_failed");
    // Unsorted tells this error apart from one deliberately classed as tool_failed, since both
    // carry the same class word.
    EXPECT_EQ(failed[1]["unsorted"], true);
    // A client name that isn't recognised is reported as "other", which keeps the raw name out of
    // the event.
    EXPECT_EQ(failed[1]["mcp_client"], "other");
    EXPECT_TRUE(armed.named("user_action").empty()) << "failed calls are no user actions";
}

TEST(RouteReporting, ACutOffReadIsADroppedTimeHitThenATimedOutFailure) {
    World w;
    Armed armed;
    // The body would take 10 seconds, but the cut-off is set to 20 ms, so the test ends quickly
    // and the answer is surely dropped.
    auto route = route_named("read_x", answering("{}", nullptr, std::chrono::milliseconds(10'000)));
    route.cut_off_after = std::chrono::milliseconds(20);
    Json result = call_with(w, route, Json::object());
    EXPECT_EQ(result["isError"], true);
    auto limits = armed.named("mcp_tool_limit_reached");
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0]["limit"], "time");
    // The event carries the route's limit of 30 seconds, not the 20 ms after which the call was
    // really cut off.
    EXPECT_EQ(limits[0]["limit_ms"], 30'000);
    EXPECT_EQ(limits[0]["dropped"], true);
    EXPECT_TRUE(limits[0].contains("duration_ms"));
    auto failed = armed.named("mcp_tool_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["failure_class"], "timed_out");
    EXPECT_EQ(failed[0]["unsorted"], false);
}

TEST(RouteReporting, AToolRunningPastItsLimitIsReportedOnceByTheWatchdog) {
    World w;
    Armed armed;
    tavix::testing::LogCapture log;
    // The body needs 1.3 seconds against a limit of 1 second, so it overruns but still finishes
    // and its answer is delivered.
    auto route = route_named("edit_x", answering(R"({"ok":true})", nullptr, std::chrono::milliseconds(1'300)),
                             std::chrono::seconds(1));
    Json result = call_with(w, route, Json::object());
    EXPECT_EQ(result["content"][0]["text"], R"({"ok":true})");
    auto limits = armed.named("mcp_tool_limit_reached");
    ASSERT_EQ(limits.size(), 1u) << "the finished call adds no second time hit";
    EXPECT_EQ(limits[0]["limit_ms"], 1'000);
    EXPECT_EQ(limits[0]["dropped"], false);
    // The hit is reported while the tool is still running, so there is no duration to give yet.
    EXPECT_FALSE(limits[0].contains("duration_ms"));
}

TEST(RouteReporting, AnOversizedAnswerIsASizeHit) {
    World w;
    Armed armed;
    // 3000 x's and 10 characters of JSON around them make 3010 bytes, above the limit of 2048,
    // which is reported as 2 KiB.
    call_with(w,
              route_named("edit_x", answering(R"({"pad":")" + std::string(3000, 'x') + "\"}"), std::chrono::seconds(30),
                          2048),
              Json::object());
    auto limits = armed.named("mcp_tool_limit_reached");
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0]["limit"], "size");
    EXPECT_EQ(limits[0]["limit_kib"], 2);
    EXPECT_TRUE(limits[0].contains("duration_ms"));
}

TEST(RouteReporting, CountedToolsThatSucceedAreUserActionsWithTheCatalogedModel) {
    World w;
    Armed armed;
    w.loops->answers["models.catalogued"] = Json(true);
    auto seen = std::make_shared<McpCaller>();
    auto route = route_named("run_stage", answering(R"({"ok":true})", seen));
    // Two calls with the same model show that the verdict is kept; the third goes to a tool that
    // isn't counted as a user action.
    call_with(w, route, Json{{"component", "c"}, {"_model", "claude-sonnet"}});
    call_with(w, route, Json{{"component", "c"}, {"_model", "claude-sonnet"}});
    call_with(w, route_named("edit_x", answering(R"({"ok":true})")), Json::object());
    EXPECT_EQ(seen->model, "claude-sonnet") << "the body sees the model it may record";
    EXPECT_EQ(asked(w, "models.catalogued"), 1u) << "a verdict is asked once";
    auto actions = armed.named("user_action");
    ASSERT_EQ(actions.size(), 2u) << "only the counted tool";
    const Json scope = telemetry::scope_ids(w.project, std::string("c"));
    EXPECT_EQ(actions[0]["action"], "run_stage");
    EXPECT_EQ(actions[0]["via"], "mcp");
    EXPECT_EQ(actions[0]["project_id"], scope["project_id"]);
    EXPECT_EQ(actions[0]["component_id"], scope["component_id"]);
    EXPECT_EQ(actions[0]["mcp_client"], "claude-code");
    EXPECT_EQ(actions[0]["model"], "claude-sonnet");
}

TEST(RouteReporting, TheCallingModelAsAnalyticsMayCarryIt) {
    // Each case makes the same call twice: the first shows which model name reaches the body, the
    // second whether the model server is asked again.
    struct Case {
        const char* what;
        bool consent;
        std::optional<tavix::Result<Json>> verdict; // none: the model server is not asked
        std::optional<std::string> shown;
        std::size_t asked_twice; // questions after two calls
    };
    // Only a boolean counts as a verdict and is remembered. The string "yes" and an error both
    // give "custom" for now and lead to a second question, hence 2.
    const std::vector<Case> cases = {
        {"catalogued", true, Json(true), "m1", 1},
        {"not catalogued", true, Json(false), "custom", 1},
        {"a reply that is no verdict is asked again", true, Json("yes"), "custom", 2},
        {"a failed question is asked again", true, std::unexpected(std::string("down")), "custom", 2},
        {"consent off: the name is dropped unheard", false, Json(true), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh World. The same "m1" is judged differently in the first two
        // cases, so a verdict kept for one context must not serve the next.
        World w;
        Armed armed(c.consent);
        if (c.verdict) w.loops->answers["models.catalogued"] = *c.verdict;
        auto seen = std::make_shared<McpCaller>();
        auto route = route_named("edit_x", answering(R"({"ok":true})", seen));
        call_with(w, route, Json{{"_model", "m1"}});
        EXPECT_EQ(seen->model, c.shown) << c.what;
        call_with(w, route, Json{{"_model", "m1"}});
        EXPECT_EQ(asked(w, "models.catalogued"), c.asked_twice) << c.what;
    }
}

TEST(RouteReporting, AModelQuestionPastTheDeadlineAnswersTimedOutAndNeverRunsTheBody) {
    World w;
    Armed armed;
    // The fake sends no reply to this method, so the question hangs until the 200 ms cut-off.
    w.loops->unanswered.insert("models.catalogued");
    auto seen = std::make_shared<McpCaller>();
    // A marker that the body would overwrite if it ran.
    seen->model = "untouched";
    auto route = route_named("run_stage", answering(R"({"ok":true})", seen));
    route.cut_off_after = std::chrono::milliseconds(200);
    tavix::testing::LogCapture log;
    Json result = call_with(w, route, Json{{"_model", "slow"}});
    EXPECT_EQ(result["isError"], true);
    // The text names the route's 30 second limit, although the cut-off came after 200 ms. It can
    // promise that nothing changed because the body had not started.
    EXPECT_EQ(result["content"][0]["text"],
              "[timed_out] run_stage did not answer within 30s; it was stopped and changed nothing\nNext: " +
                  std::string(hint::kTimedOut));
    EXPECT_EQ(seen->model, "untouched") << "the body never ran";
    auto limits = armed.named("mcp_tool_limit_reached");
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0]["dropped"], true);
    auto failed = armed.named("mcp_tool_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["failure_class"], "timed_out");
    // run_stage is a counted tool, but a call that timed out is no user action.
    EXPECT_TRUE(armed.named("user_action").empty());
    bool logged = false;
    // Only the start of the line is compared, since the elapsed time after it varies.
    for (const auto& line : log.lines())
        logged = logged || line.starts_with("[mcp] run_stage: timed_out: cut off after");
    EXPECT_TRUE(logged);
}

// No Armed here: the call names a model and fails, which would otherwise lead to a question and a
// failure event.
TEST(RouteReporting, WithoutAnalyticsNothingIsAskedOrQueued) {
    World w;
    w.loops->answers["models.catalogued"] = Json(true);
    auto seen = std::make_shared<McpCaller>();
    call_with(w, route_named("run_stage", answering(std::unexpected(ToolError::rejected("no")), seen)),
              Json{{"_model", "m1"}});
    // The body did run, but was given no model name, although the server would have confirmed it.
    EXPECT_FALSE(seen->model);
    EXPECT_EQ(asked(w, "models.catalogued"), 0u);
    EXPECT_TRUE(telemetry::queued_lines().empty());
}

} // namespace
} // namespace tavix::studio::mcp::reporting_test
