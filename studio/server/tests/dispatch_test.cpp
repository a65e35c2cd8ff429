/*
 * Drives the command dispatcher in process: requests are built by hand and passed to `answer` with
 * the standard command table, so statuses and JSON bodies are checked without a socket. The
 * context starts with nobody signed in, and the tests that want to get past the gate turn the demo
 * bypass on first. One test then runs the whole table through both `invoke` and
 * `commands::run_row` to hold the two ways of calling together. The last one needs no command at
 * all and looks at how refusals made below the dispatcher are worded.
 */
#include "studio/server/dispatch.hpp"

#include "common/json/json.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/server/host/host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavix::studio::server::dispatch {
namespace {

// A new fixture is made for each test, so a bypass turned on in one does not carry over to the
// next. The order of the members matters: the host inside `ctx` is built from `data.path()`, so
// the folder has to be declared first, and it is then also destroyed last.
class Dispatch : public ::testing::Test {
protected:
    tavix::testing::TempDir data{"tavix-served-dispatch"};
    Ctx ctx = Ctx::create(std::make_shared<server::host::ServerHost>(DataDir(data.path()), std::nullopt));
    commands::CommandTable table = commands::CommandTable::standard();

    // The name is handed over as it would stand in the URL, still percent-encoded: "set_zoom%20"
    // comes back in the error as 'set_zoom ', so the decoding happens inside `answer`. An empty
    // `type` leaves the Content-Type header out altogether instead of sending an empty one.
    http::Response post(std::string_view name, std::string body, std::string type = "application/json") {
        http::Request r;
        r.method = "POST";
        r.target = "/api/invoke/" + std::string(name);
        if (!type.empty()) r.headers.push_back({"Content-Type", type});
        r.body = std::move(body);
        return answer(table, ctx, name, r);
    }
};

TEST_F(Dispatch, AnswersWithTheStatusOfTheFailureClass) {
    // With the gate closed these rows would end in 403 before their names or arguments were looked
    // at.
    ctx->demo_bypass().turn_on();
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        int status;
        std::string error; // a prefix of the answer's "error"; "" for success
        std::string failure_class;
    };
    // "not json" passes as text/plain while "{not json" fails as JSON, with or without a charset.
    // A missing argument reads as null, hence "invalid type: null" for `{}`; `repo_dir` does not
    // count as `repoDir`, and once `repoDir` is there the complaint moves on to `recheck`. A wrong
    // argument is a 400 and an unknown name a 404, while a failure of the command itself, as in
    // `project_focus`, is a 500 without a class.
    const std::vector<Case> cases = {
        {"features", "", "", 200, "", ""},
        {"features", "not json", "text/plain", 200, "", ""},
        {"features", "[1,2]", "application/json", 200, "", ""},
        {"features", "\"x\"", "application/json", 200, "", ""},
        {"features", "null", "application/json", 200, "", ""},
        {"features", "{\"extra\":1}", "application/json", 200, "", ""},
        {"features", "{not json", "application/json", 400, "the request body is not JSON", "malformed"},
        {"features", "{not json", "application/json; charset=utf-8", 400, "the request body is not JSON", "malformed"},
        {"stat_path", "", "", 400, "argument 'path': invalid type: null, expected a string", "malformed"},
        {"legacy_project_state", "{}", "application/json", 400, "argument 'repoDir': invalid type: null", "malformed"},
        {"legacy_project_state", "{\"repo_dir\":\"/x\"}", "application/json", 400, "argument 'repoDir':", "malformed"},
        {"legacy_project_state", "{\"repoDir\":\"/x\"}", "application/json", 400,
         "argument 'recheck': invalid type: null", "malformed"},
        {"legacy_project_state", "{\"repoDir\":5}", "application/json", 400,
         "argument 'repoDir': invalid type: integer `5`", "malformed"},
        {"set_zoom_percent", "{\"percent\":100.5}", "application/json", 400, "argument 'percent':", "malformed"},
        {"set_zoom_percent", "{\"percent\":-1}", "application/json", 400, "argument 'percent':", "malformed"},
        {"set_zoom_percent", "{\"percent\":110}", "application/json", 200, "", ""},
        {"Set_zoom", "{}", "application/json", 404, "unknown command 'Set_zoom'", "rejected"},
        {"set_zoom%20", "{}", "application/json", 404, "unknown command 'set_zoom '", "rejected"},
        {"project_focus", "{\"dir\":\"/nowhere\"}", "application/json", 500, "/nowhere is not an open project", ""},
        {"pick_folder", "{}", "application/json", 200, "", ""},
    };
    for (const auto& c : cases) {
        auto r = post(c.name, c.body, c.type);
        const std::string what = std::string(c.name) + " " + c.body;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
        auto body = json::parse(r.body);
        // Success answers have to be JSON too. This must stop the test, since the lines below
        // dereference `body`.
        ASSERT_TRUE(body) << what;
        if (c.error.empty()) continue;
        ASSERT_TRUE(body->is_object() && body->contains("error")) << what << ": " << r.body;
        EXPECT_TRUE((*body)["error"].get<std::string>().starts_with(c.error)) << what << ": " << r.body;
        // An empty class in the table means the key must be absent, not present with an empty
        // value.
        if (c.failure_class.empty()) {
            EXPECT_FALSE(body->contains("failureClass")) << what;
        } else {
            EXPECT_EQ((*body)["failureClass"], c.failure_class) << what;
        }
    }
    // The loop does not look at the value of a success. Here it matters: the command succeeds with
    // a marker that hands the picking over, not with a path.
    EXPECT_EQ(json::parse(post("pick_folder", "{}").body).value(), json::Json({{"delegate", true}}));
}

TEST_F(Dispatch, TheGateRefusesBeforeTheNameIsMatchedWhileNobodyIsSignedIn) {
    ASSERT_FALSE(ctx->demo_bypass().on()); // a fresh context: nobody is signed in
    // With the gate open the second name would be a 404. Getting the same 403 for both shows that
    // the gate comes first, so a signed-out caller cannot tell which commands exist.
    for (const char* name : {"features", "no_such_command"}) {
        auto r = post(name, "{}");
        EXPECT_EQ(r.status, 403) << name;
        EXPECT_EQ(json::parse(r.body).value()["failureClass"], "missing") << name;
        EXPECT_EQ(json::parse(r.body).value()["error"], studio::auth::kSignInRequired) << name;
    }
    // The one command tried here that passes the closed gate, so the sign-in state can be asked
    // for while signed out.
    EXPECT_EQ(post("auth_status", "{}").status, 200);
}

// Both runs of a command share one context, the served one going first. A command whose result
// depends on having run before would therefore differ between the two and fail here.
TEST_F(Dispatch, EveryCommandOfTheTableAnswersHereAsInTheWindow) {
    ctx->demo_bypass().turn_on();
    std::vector<std::string> listed(std::begin(commands::catalog::kCommandNames),
                                    std::end(commands::catalog::kCommandNames));
    // The vectors are compared position by position, so the catalog may list its names in any
    // order but `names()` has to return them sorted.
    std::ranges::sort(listed);
    ASSERT_EQ(table.names(), listed); // every command of the list is tried
    for (const auto& name : table.names()) {
        const json::Json none = json::Json::object();
        auto served = invoke(table, ctx, name, none);
        auto window = commands::run_row(*table.find(name), ctx, none);
        EXPECT_EQ(served.has_value(), window.ok) << name;
        if (served && window.ok) {
            EXPECT_EQ(*served, window.value) << name;
        } else if (!served && window.value.is_object()) {
            // A body's failure: the same wire form on both ways.
            EXPECT_EQ(served.error().wire(), window.value) << name;
        } else if (!served) {
            // An argument error: the window names the command, served mode the key alone.
            EXPECT_EQ(served.error().failure_class, loops_wire::FailureClass::Malformed) << name;
            EXPECT_TRUE(served.error().message.starts_with("argument '")) << name << ": " << served.error().message;
        }
    }
}

// The refusal kind is the same in all rows, so the class in the body follows from the status
// alone, and 500 gets none. Of the two texts in the refusal, the longer rule is what the client
// reads; "short" must not show up.
TEST_F(Dispatch, TheHttpLayersRefusalsReadAsACommandsFailure) {
    struct Case {
        int status;
        std::optional<std::chrono::seconds> retry_after;
        std::string body;
    };
    const Case cases[] = {
        {400, std::nullopt, R"({"error":"the rule","failureClass":"malformed"})"},
        {408, std::nullopt, R"({"error":"the rule","failureClass":"timed_out"})"},
        {413, std::nullopt, R"({"error":"the rule","failureClass":"oversized"})"},
        {431, std::nullopt, R"({"error":"the rule","failureClass":"oversized"})"},
        {503, std::chrono::seconds(5), R"({"error":"the rule","failureClass":"unavailable"})"},
        {500, std::nullopt, R"({"error":"the rule"})"},
    };
    for (const auto& c : cases) {
        const auto r =
            core_refusal(http::Refusal{c.status, http::RefusalKind::GaveWay, "short", "the rule", c.retry_after});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body) << c.status;
        EXPECT_EQ(http::find_header(r.headers, "Content-Type"), "application/json");
        // Five seconds become the bare text "5". Without a retry time the header has to be
        // missing, which `nullopt` tells apart from an empty value.
        EXPECT_EQ(http::find_header(r.headers, "Retry-After"),
                  c.retry_after ? std::optional<std::string_view>("5") : std::nullopt)
            << c.status;
    }
    EXPECT_EQ(starting().status, 503);
    EXPECT_EQ(starting().body, R"({"error":"Studio is still starting; try again","failureClass":"unavailable"})");
}

} // namespace
} // namespace tavix::studio::server::dispatch
