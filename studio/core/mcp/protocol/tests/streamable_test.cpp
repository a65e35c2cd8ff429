// The streamable-HTTP layer on a real loopback server with a stand-in session handler.
#include "studio/core/mcp/protocol/streamable.hpp"

#include "common/http/router.hpp"
#include "studio/core/mcp/protocol/tests/http_exchange.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio::mcp;
using namespace tavix::studio::mcp::protocol;
using tavix::json::Json;
using test::exchange;

namespace {

class Echo final : public SessionHandler {
public:
    void request(const RequestContext& context, const std::string& method, const Json& params,
                 Respond respond) override {
        if (method == "fail") return respond(tavix::jsonrpc::Error{-32601, "fail", std::nullopt});
        respond(Json{{"method", method},
                     {"params", params},
                     {"client", context.peer->client_name().value_or("")},
                     {"version", context.peer->protocol_version}});
    }
};

struct Endpoint {
    Streamable mcp{[] { return std::make_shared<Echo>(); }};
    std::unique_ptr<tavix::http::Server> server;
    Endpoint() {
        tavix::http::Router router;
        router.on("", "/operator", [this](tavix::http::Request r, tavix::http::Reply reply) {
            mcp.handle(std::move(r), std::move(reply));
        });
        server = std::move(*tavix::http::Server::start({}, router.handler()));
    }
    std::uint16_t port() const { return server->port(); }
};

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"},
                                                                {"Accept", "application/json"}};

std::string initialize(Endpoint& e, const std::string& version = "2025-06-18") {
    auto got = exchange(e.port(), "POST", "/operator", kJson,
                        Json{{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "initialize"},
                             {"params", {{"protocolVersion", version}, {"clientInfo", {{"name", "claude-code"}}}}}}
                            .dump());
    EXPECT_EQ(got.status, 200) << got.body;
    return got.headers["mcp-session-id"];
}

} // namespace

TEST(Streamable, HostAndOriginChecks) {
    Endpoint e;
    struct Row {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* body_has;
    };
    const Row rows[] = {
        {{{"Host", "evil.example:80"}}, 403, "Forbidden: Host header is not allowed"},
        {{{"Host", "127.0.0.1.evil.example"}}, 403, "Forbidden: Host header is not allowed"},
        {{{"-Host", ""}}, 400, "Host"},
        {{{"Host", "localhost:9"}, {"Origin", "https://evil.example"}},
         403,
         "Forbidden: Origin https://evil.example is not allowed"},
        {{{"Host", "localhost"}, {"Origin", "null"}}, 403, "Origin null is not allowed"},
        {{{"Host", "localhost"}, {"Origin", "http://localhost.evil.example"}}, 403, "not allowed"},
        // Loopback pages and hosts pass the checks (and then lack a session).
        {{{"Host", "[::1]:5"}, {"Origin", "http://127.0.0.1:5173"}}, 400, "Mcp-Session-Id header is required"},
        {{{"Host", "localhost"}, {"Origin", "http://[::1]:3000"}}, 400, "Mcp-Session-Id header is required"},
        {{{"Host", "LOCALHOST:1"}}, 400, "Mcp-Session-Id header is required"},
    };
    for (const auto& row : rows) {
        auto headers = row.headers;
        headers.insert(headers.end(), kJson.begin(), kJson.end());
        auto got = exchange(e.port(), "POST", "/operator", headers, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        EXPECT_EQ(got.status, row.status) << got.body;
        EXPECT_NE(got.body.find(row.body_has), std::string::npos) << got.body;
    }
    auto refused = exchange(e.port(), "POST", "/operator", {{"Origin", "https://evil.example"}, kJson[0]}, "{}");
    auto error = Json::parse(refused.body);
    EXPECT_EQ(error["error"]["code"], -32000);
    EXPECT_TRUE(error["id"].is_null());
}

TEST(Streamable, SessionsFromInitializeToDelete) {
    Endpoint e;
    const std::string session = initialize(e);
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(e.mcp.sessions(), 1u);

    auto with = kJson;
    with.emplace_back("Mcp-Session-Id", session);
    auto note =
        exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(note.status, 202);
    EXPECT_TRUE(note.body.empty());

    auto got = exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], "application/json");
    auto answer = Json::parse(got.body);
    EXPECT_EQ(answer["id"], "a");
    EXPECT_EQ(answer["result"]["client"], "claude-code");
    EXPECT_EQ(answer["result"]["version"], "2025-06-18");

    auto failed = exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":2,"method":"fail"})");
    EXPECT_EQ(Json::parse(failed.body)["error"]["code"], -32601);

    auto unknown = kJson;
    unknown.emplace_back("Mcp-Session-Id", "nope");
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", unknown, R"({"jsonrpc":"2.0","id":1,"method":"x"})").status, 404);
    auto bad_version = with;
    bad_version.emplace_back("MCP-Protocol-Version", "1999-01-01");
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", bad_version, R"({"jsonrpc":"2.0","id":1,"method":"x"})").status,
              400);
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", with, "{not json").status, 400);
    EXPECT_EQ(exchange(e.port(), "PUT", "/operator", with, "{}").status, 405);

    EXPECT_EQ(exchange(e.port(), "DELETE", "/operator", {{"Mcp-Session-Id", session}}).status, 200);
    EXPECT_EQ(e.mcp.sessions(), 0u);
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":3,"method":"x"})").status, 404);
}

TEST(Streamable, EventStreamAnswersAndUnknownVersionsNegotiated) {
    Endpoint e;
    const std::string session = initialize(e, "2099-01-01");
    std::vector<std::pair<std::string, std::string>> sse = {{"Content-Type", "application/json"},
                                                            {"Accept", "application/json, text/event-stream"},
                                                            {"Mcp-Session-Id", session}};
    auto got = exchange(e.port(), "POST", "/operator", sse, R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], "text/event-stream");
    auto events = got.events();
    ASSERT_EQ(events.size(), 1u);
    auto answer = Json::parse(events[0]);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"]["version"], "2025-11-25");
}

TEST(Streamable, QueuedMessagesWaitForTheStandingStreamUpToTheCap) {
    Endpoint e;
    const std::string session = initialize(e);
    for (std::size_t i = 0; i < kOutgoingQueue; ++i)
        EXPECT_TRUE(e.mcp.send(session, Json{{"jsonrpc", "2.0"}, {"method", "n"}, {"params", {{"i", i}}}}));
    EXPECT_FALSE(e.mcp.send(session, Json{{"jsonrpc", "2.0"}, {"method", "n"}}));
    EXPECT_FALSE(e.mcp.send("no-such-session", Json::object()));
    EXPECT_EQ(exchange(e.port(), "GET", "/operator", {{"Mcp-Session-Id", session}}).status, 406);
}
