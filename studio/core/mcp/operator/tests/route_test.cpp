// The tool-call route: reserved arguments, the cut-off of a read tool, client cancellation,
// misses and project binding.
#include "studio/core/mcp/operator/route.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/mcp/tool_error/expectations.hpp"
#include "testing/log_capture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace tavix::studio::mcp::route_test {
namespace {

using tavix::json::Json;
using test::World;

// Joins the lines captured so far, so that one search covers the whole log. Lines logged later
// need another call.
std::string all(const tavix::testing::LogCapture& log) {
    std::string out;
    for (const auto& line : log.lines()) out += line + "\n";
    return out;
}

// A tool named as a catalog tool whose body is given by the test.
Route test_route(std::string name, HandlerFn body) {
    // The limits given here come back in the expected texts: 30 seconds in the timeout message and
    // 100 bytes in the oversize one. The schema declares only `component`, so another plain
    // argument counts as one the tool does not read.
    catalog::Tool tool{
        std::move(body), std::chrono::seconds(30), 100, Expect::Nothing, "x", [] {
            return Json{{"name", "x"},
                        {"description", ""},
                        {"inputSchema", {{"type", "object"}, {"properties", {{"component", {{"type", "string"}}}}}}}};
        }};
    Route r = route_for(tool);
    // The name is replaced after the route is built, so messages carry the test's name and not the
    // catalog's "x".
    r.name = std::move(name);
    return r;
}

// Stays suspended on a timer far longer than a test, so only cancellation ends it in practice. The
// aborted wait then throws, and the "never" answer is not reached.
rt::Task<ToolAnswer> forever(Ctx, Json, std::optional<std::string>, McpCaller, std::shared_ptr<const Services>) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return "never";
}

TEST(Route, ReservedArgumentsNeverReachTheBodyNorTheMisses) {
    World w;
    Json seen;
    std::optional<std::string> project;
    auto route = test_route("edit_x",
                            [&](Ctx, Json args, std::optional<std::string> p, McpCaller,
                                std::shared_ptr<const Services>) -> rt::Task<ToolAnswer> {
                                // Copies out what the body was given. The locals are captured by
                                // reference, so they have to outlive the call, which block_on sees
                                // to by waiting for the result.
                                seen = args;
                                project = p;
                                co_return R"({"ok":true})";
                            });
    tavix::testing::LogCapture log;
    Json result = rt::block_on(call(route, CallContext{w.ctx, w.services, nullptr, nullptr},
                                    Json::parse(R"({"_project":" repo ","_model":"m","component":"c","Stage":1})")));
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["content"][0]["text"], R"({"ok":true})");
    // `Stage` is logged as a miss but still passed on; only the underscore names are taken out.
    // `_project` travels as its own parameter, with its spaces untouched.
    EXPECT_EQ(seen, Json::parse(R"({"component":"c","Stage":1})"));
    EXPECT_EQ(project, " repo ");
    const std::string text = all(log);
    EXPECT_NE(text.find("[mcp] edit_x: malformed: the arguments carry `Stage`, which the tool does not read"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("_model"), std::string::npos);
    EXPECT_EQ(text.find("_project"), std::string::npos);

    // A `_project` that is not a string counts as not given. The earlier call left " repo " in the
    // local, so finding it empty shows that the body ran again and received none.
    Json numbered =
        rt::block_on(call(route, CallContext{w.ctx, w.services, nullptr, nullptr}, Json::parse(R"({"_project":5})")));
    EXPECT_EQ(numbered["isError"], false);
    EXPECT_FALSE(project);
}

TEST(Route, AReadToolIsCutOffAtItsLimit) {
    World w;
    auto route = test_route("read_run", forever);
    // Shortens the real wait to 20 ms. The message below still says 30s, because it quotes the
    // tool's declared limit and not the time at which this call was cut off.
    route.cut_off_after = std::chrono::milliseconds(20);
    tavix::testing::LogCapture log;
    Json result = rt::block_on(call(route, CallContext{w.ctx, w.services, nullptr, nullptr}, Json()));
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"],
              "[timed_out] read_run did not answer within 30s; it was stopped and changed nothing\nNext: " +
                  std::string(hint::kTimedOut));
    EXPECT_EQ(result["_meta"]["tavix.studio/failureClass"], "timed_out");
    EXPECT_NE(all(log).find("[mcp] read_run: timed_out: cut off after"), std::string::npos);
}

TEST(Route, ClientCancelEndsAReadTool) {
    World w;
    auto route = test_route("read_run", forever);
    auto cancellation = std::make_shared<protocol::Cancellation>();
    // Cancelled before the call begins, so a token that is already set must be noticed too, not
    // only a later signal.
    cancellation->cancel();
    Json result = rt::block_on(call(route, CallContext{w.ctx, w.services, nullptr, cancellation}, Json()));
    // The whole answer is compared: unlike a timeout, a client's cancel carries no failure class
    // and no next step.
    EXPECT_EQ(
        result,
        Json::parse(R"({"content":[{"type":"text","text":"the call was cancelled by the client"}],"isError":true})"));
}

TEST(Route, OversizedAnswersAreSentAndLogged) {
    World w;
    auto route =
        test_route("edit_x",
                   [](Ctx, Json, std::optional<std::string>, McpCaller,
                      std::shared_ptr<const Services>) -> rt::Task<ToolAnswer> { co_return std::string(101, 'x'); });
    // 101 bytes against a limit of 100 is one too many. The answer still goes out whole, and the
    // log gets two separate misses, one for its size and one for not being JSON.
    tavix::testing::LogCapture log;
    Json result = rt::block_on(call(route, CallContext{w.ctx, w.services, nullptr, nullptr}, Json::object()));
    EXPECT_EQ(result["content"][0]["text"], std::string(101, 'x'));
    EXPECT_NE(all(log).find("[mcp] edit_x: oversized: the answer is 101 bytes, past the 100 the call is held to"),
              std::string::npos);
    EXPECT_NE(all(log).find("[mcp] edit_x: malformed: the answer is not JSON"), std::string::npos);
}

TEST(Route, ProjectBinding) {
    World w;
    EXPECT_EQ(*project_dir(w.ctx, std::nullopt), w.project);
    // Surrounding spaces and a trailing slash are ignored when a path is matched; the next line
    // finds the same project by a short name.
    EXPECT_EQ(*project_dir(w.ctx, " " + w.project.string() + "/ "), w.project);
    EXPECT_EQ(*project_dir(w.ctx, "repo"), w.project);
    auto none = project_dir(w.ctx, "elsewhere");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no project 'elsewhere' among " + w.project.string());
    EXPECT_EQ(none.error().word(), "rejected");
    // With no project open, a named project and an omitted one fail with different messages, and
    // neither lists candidates.
    w.ctx->set_open(std::nullopt);
    EXPECT_EQ(project_dir(w.ctx, "x").error().message, "no project 'x': no project is open");
    EXPECT_EQ(project_dir(w.ctx, std::nullopt).error().message, "operator: no active project");
}

TEST(Expectations, AnswersOfStartedAndRetriedRuns) {
    struct Row {
        Expect expect;
        std::string answer;
        std::size_t misses;
    };
    // Each row gives the number of misses expected. A started run must carry its status as well as
    // its id, and a retried run must say what it retries. Text that is not JSON counts as one
    // miss, not one for each absent key. An `answered` of false is still a complete answer.
    const std::vector<Row> rows = {
        {Expect::StartedRun, R"({"runId":"run-1","status":"running"})", 0},
        {Expect::StartedRun, R"({"runId":"run-1"})", 1},
        {Expect::RetriedRun, R"({"retries":"run-4","runId":"run-9","tool":"run_workflow"})", 0},
        {Expect::RetriedRun, R"({"runId":"run-9"})", 1},
        {Expect::RetriedRun, "not json", 1},
        {Expect::Answered, R"({"answered":false})", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(expectations::check_answer(row.expect, row.answer, Json::object()).size(), row.misses) << row.answer;
}

} // namespace
} // namespace tavix::studio::mcp::route_test
