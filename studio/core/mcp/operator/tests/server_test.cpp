// The operator endpoint over real loopback HTTP: initialize, listing, the error table, the
// Host check, other paths, and the start-up's address rules.
#include "studio/core/mcp/operator/server.hpp"

#include "studio/core/mcp/operator/instructions.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/mcp/protocol/tests/http_exchange.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio;
using namespace tavix::studio::mcp;
using tavix::json::Json;
using test::exchange;
using test::World;

namespace {

// Members are destroyed in reverse order, so the endpoint handle is released before the world
// whose context and services the server was built from.
struct Running {
    World world;
    std::shared_ptr<Endpoint> endpoint;
    SocketAddress bound;
    Running() {
        auto server = OperatorServer::create(world.ctx, run_tools::catalog_tools(), world.services);
        // Port 0 lets the system pick a free port. The one picked is written to bound, and every
        // request of the fixture goes to it.
        endpoint = *serve_operator(server, "127.0.0.1:0", &bound);
    }
    // Opens a session and returns its id from the response header. Without a client, clientInfo is
    // left out entirely, so the server sees a nameless peer. Accept names only application/json,
    // which keeps the answer a single JSON body that Json::parse can read instead of an event
    // stream.
    std::string session(const std::optional<std::string>& client, const std::string& version = "2025-03-26",
                        Json* answer = nullptr) {
        Json params{{"protocolVersion", version}, {"capabilities", Json::object()}};
        if (client) params["clientInfo"] = Json{{"name", *client}, {"version", "1"}};
        auto got = exchange(bound.port, "POST", "/operator",
                            {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                            Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", params}}.dump());
        if (answer) *answer = Json::parse(got.body);
        return got.headers["mcp-session-id"];
    }
    // Returns the whole JSON-RPC message, not just its result, so a test can look at either
    // "result" or "error".
    Json rpc(const std::string& session, const std::string& method, Json params = Json::object()) {
        auto got = exchange(
            bound.port, "POST", "/operator",
            {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Mcp-Session-Id", session}},
            Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", method}, {"params", params}}.dump());
        return Json::parse(got.body);
    }
};

} // namespace

TEST(OperatorServer, InitializeAndListing) {
    Running r;
    Json init;
    const std::string claude = r.session("claude-code", "2025-03-26", &init);
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init["result"]["instructions"], std::string(kInstructions));
    EXPECT_EQ(init["result"]["capabilities"], Json::parse(R"({"tools":{"listChanged":true}})"));
    // No client name and a version the server does not know: the initialize still succeeds, and
    // the answer names the server's default version instead of the one asked for.
    Json later;
    (void)r.session(std::nullopt, "2030-01-01", &later);
    EXPECT_EQ(later["result"]["protocolVersion"], "2025-11-25");

    // The listing depends on the name given at initialize: the claude-code session sees 23 tools,
    // a nameless one 21. A tool added for every client changes both numbers.
    EXPECT_EQ(r.rpc(claude, "tools/list")["result"]["tools"].size(), 23u);
    EXPECT_EQ(r.rpc(r.session(std::nullopt), "tools/list")["result"]["tools"].size(), 21u);
    EXPECT_EQ(r.rpc(claude, "ping")["result"], Json::object());
    // The version matters after initialize too: this session gets an error whose message is the
    // bare method name, where the 2025-03-26 session above gets an empty result.
    EXPECT_EQ(r.rpc(r.session("x", "2026-07-28"), "ping")["error"]["message"], "ping");
}

TEST(OperatorServer, MethodTable) {
    Running r;
    const std::string s = r.session("claude-code");
    // These listings succeed with an empty array, so a client that probes them gets no error.
    const std::pair<const char*, const char*> empty[] = {
        {"prompts/list", R"({"prompts":[]})"},
        {"resources/list", R"({"resources":[]})"},
        {"resources/templates/list", R"({"resourceTemplates":[]})"},
    };
    for (const auto& [method, result] : empty) EXPECT_EQ(r.rpc(s, method)["result"], Json::parse(result)) << method;
    for (const char* method :
         {"prompts/get", "resources/read", "resources/subscribe", "resources/unsubscribe", "logging/setLevel",
          "subscriptions/listen", "tasks/get", "tasks/update", "tasks/cancel", "no/such/method"}) {
        Json answer = r.rpc(s, method);
        EXPECT_EQ(answer["error"]["code"], -32601) << method;
        EXPECT_EQ(answer["error"]["message"], method);
    }
    // An unknown tool name fails as a JSON-RPC error, with the failure class and next step in
    // "data". The call below without a name comes back as a normal result marked isError.
    Json missing = r.rpc(s, "tools/call", Json{{"name", "no_such_tool"}});
    EXPECT_EQ(missing["error"]["code"], -32602);
    EXPECT_EQ(missing["error"]["message"], "[rejected] tool not found\nNext: " + std::string(hint::kRejected));
    EXPECT_EQ(missing["error"]["data"], (Json{{"failureClass", "rejected"}, {"nextStep", hint::kRejected}}));
    Json unnamed = r.rpc(s, "tools/call", Json::object());
    EXPECT_EQ(unnamed["result"]["isError"], true);

    // The tool exists but its run does not, so the failure travels inside the result: the class in
    // _meta, and again in brackets at the start of the text.
    Json run = r.rpc(s, "tools/call", Json{{"name", "read_run"}, {"arguments", {{"runId", "run-1"}}}});
    EXPECT_EQ(run["result"]["isError"], true);
    EXPECT_EQ(run["result"]["_meta"]["tavix.studio/failureClass"], "rejected");
    EXPECT_EQ(run["result"]["content"][0]["text"],
              "[rejected] no run 'run-1' for this project\nNext: " + std::string(hint::kRejected));

    // The same tool without runId is classed as malformed, not rejected, and the text names the
    // missing field.
    Json bad = r.rpc(s, "tools/call", Json{{"name", "read_run"}, {"arguments", Json::object()}});
    EXPECT_EQ(bad["result"]["content"][0]["text"],
              "[malformed] read_run: invalid arguments — missing field `runId`\nNext: " +
                  std::string(hint::kMalformed));
}

TEST(OperatorServer, HostCheckAndOtherPaths) {
    Running r;
    // The connection still goes to loopback; only the Host header differs. The refusal comes
    // before the body or a session id is looked at, so "{}" is enough here.
    auto wrong = exchange(r.bound.port, "POST", "/operator",
                          {{"Host", "example.com"}, {"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.body, "Forbidden: Host header is not allowed");
    // The path has to match exactly: neither a sibling nor something below /operator is served.
    EXPECT_EQ(exchange(r.bound.port, "GET", "/other", {}).status, 404);
    EXPECT_EQ(exchange(r.bound.port, "POST", "/operator/x", {{"Content-Type", "application/json"}}, "{}").status, 404);
}

TEST(OperatorServer, StartUpAddresses) {
    World w;
    {
        tavix::testing::ScopedEnv env("TAVIX_STUDIO_OPERATOR_ADDR", std::nullopt);
        auto bound = start_operator_on(w.ctx, "127.0.0.1:0");
        ASSERT_TRUE(bound) << bound.error();
        EXPECT_EQ(bound->host, "127.0.0.1");
        EXPECT_NE(bound->port, 0);
        EXPECT_EQ(w.ctx->operator_port(), bound->port);
        auto second = start_operator_on(w.ctx, "[::1]:0");
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(w.ctx->operator_port(), bound->port); // the first port stays
    }
    const std::pair<std::optional<std::string>, const char*> rows[] = {
        {"localhost:8080", "TAVIX_STUDIO_OPERATOR_ADDR='localhost:8080' is not an ip:port address"},
        {"", "TAVIX_STUDIO_OPERATOR_ADDR='' is not an ip:port address"},
        {"127.0.0.1", "TAVIX_STUDIO_OPERATOR_ADDR='127.0.0.1' is not an ip:port address"},
        {"127.0.0.1:65536", "TAVIX_STUDIO_OPERATOR_ADDR='127.0.0.1:65536' is not an ip:port address"},
    };
    // The address passed in is valid for every row, so a failure can only come from the variable,
    // which takes precedence. In the last row 65536 is one above the highest port.
    for (const auto& [value, error] : rows) {
        tavix::testing::ScopedEnv env("TAVIX_STUDIO_OPERATOR_ADDR", value);
        auto got = start_operator_on(w.ctx, "127.0.0.1:0");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), error);
    }
    SocketAddress taken;
    // The holder keeps listening until the test ends, so the start below meets a port that is
    // really in use.
    auto holder = serve_operator(OperatorServer::create(w.ctx), "127.0.0.1:0", &taken);
    ASSERT_TRUE(holder);
    tavix::testing::ScopedEnv env("TAVIX_STUDIO_OPERATOR_ADDR", taken.text());
    auto busy = start_operator_on(w.ctx, "127.0.0.1:0");
    ASSERT_FALSE(busy);
    // Only the prefix is compared, because the rest of the text is the system's own wording.
    EXPECT_TRUE(busy.error().starts_with("operator bind " + taken.text() + ": ")) << busy.error();
    {
        // These bytes are not valid UTF-8. Such a value is passed over and the start uses the
        // given address, unlike readable text that is no address, which is an error.
        tavix::testing::ScopedEnv invalid("TAVIX_STUDIO_OPERATOR_ADDR", std::string("\xff\xfe"));
        EXPECT_TRUE(start_operator_on(w.ctx, "127.0.0.1:0"));
    }
}
