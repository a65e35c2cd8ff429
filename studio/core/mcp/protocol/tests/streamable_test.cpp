// The streamable-HTTP layer on a real loopback server with a stand-in session handler.
#include "studio/core/mcp/protocol/streamable.hpp"

#include "common/http/router.hpp"
#include "studio/core/mcp/protocol/tests/http_exchange.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <optional>
#include <thread>

using namespace tavix::studio::mcp;
using namespace tavix::studio::mcp::protocol;
using tavix::json::Json;
using test::exchange;

namespace tavix::studio::mcp::protocol::streamable_test {
namespace {

// Answers before request() returns, on the calling thread. The result reflects what the session
// passed in, including the client name and agreed version from the Peer, so a test can read the
// session's state out of an ordinary response. The method "fail" gives the error branch of
// Outcome.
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

// The route captures `this`, so an Endpoint has to stay where it was built; the Streamable member
// already rules out copying and moving. `mcp` is declared before `server` so that the server is
// destroyed first, while the object its route calls still exists.
struct Endpoint {
    Streamable mcp{[] { return std::make_shared<Echo>(); }};
    std::unique_ptr<tavix::http::Server> server;
    Endpoint() {
        tavix::http::Router router;
        // One route carries the POST, GET, DELETE and PUT requests of the tests, which leaves the
        // choice by method to Streamable::handle.
        router.on("", "/operator", [this](tavix::http::Request r, tavix::http::Reply reply) {
            mcp.handle(std::move(r), std::move(reply));
        });
        server = std::move(*tavix::http::Server::start({}, router.handler()));
    }
    std::uint16_t port() const { return server->port(); }
};

// Accept names JSON alone, so a POST with these headers is answered with a single JSON body; the
// tests that want an event stream list text/event-stream as well.
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"},
                                                                {"Accept", "application/json"}};

// Opens a session and returns its id. A failed initialize is only recorded, since gtest's ASSERT
// macros need a void function; with no session header in the response the returned id is an empty
// string.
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

// A standing GET stream held open by the test: the head is read at once, then events one by
// one as they arrive (the body is chunked; the chunk framing is skipped, since every event
// line ends with a line break of its own).
class OpenStream {
public:
    // Any failure on the way returns early and leaves `head` empty, so callers check that it
    // starts with "HTTP/1.1 200" before they read events.
    OpenStream(std::uint16_t port, const std::string& session) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{5, 0}; // a lost event fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string text = "GET /operator HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n";
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return;
        // One recv may bring half a head or the head with part of the body, hence the loop until
        // the blank line is found.
        while (wire_.find("\r\n\r\n") == std::string::npos)
            if (!receive()) return;
        const auto end = wire_.find("\r\n\r\n");
        head = wire_.substr(0, end);
        wire_.erase(0, end + 4);
        // Chunks that came along with the head are unpacked now. Otherwise next_block() would wait
        // on the socket for new bytes while a complete event already lay in wire_.
        decode();
    }
    // Closing the socket is also how a test plays a client that leaves its stream.
    ~OpenStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The data of the next event; none when the stream ended or nothing came in time.
    std::optional<std::string> next() {
        // Blocks without a data line, such as ": stream open" or a lone "retry: 3000", are passed
        // over, so a caller sees messages only. Use next_block() to check those blocks themselves.
        while (auto block = next_block()) {
            std::string data;
            for (std::size_t from = 0; from < block->size();) {
                auto to = block->find('\n', from);
                if (to == std::string::npos) to = block->size();
                std::string line = block->substr(from, to - from);
                if (line.starts_with("data: ")) data += line.substr(6);
                from = to + 1;
            }
            if (!data.empty()) return data;
        }
        return std::nullopt;
    }
    // The text of the next block up to its blank line (comments and field-only events too).
    std::optional<std::string> next_block() {
        for (;;) {
            // Buffered text is served before the end flag is looked at, so events that arrived
            // together with the end of the stream are still returned.
            if (auto at = body_.find("\n\n"); at != std::string::npos) {
                std::string block = body_.substr(0, at);
                body_.erase(0, at + 2);
                return block;
            }
            if (ended_ || !receive()) return std::nullopt;
            decode();
        }
    }
    // True when the server ended the stream within the receive limit.
    bool ended() {
        while (!ended_) {
            // A closed connection sets ended_ inside receive() and gives true here; a timeout
            // leaves it unset and gives false, which tells a stream that ended from one that is
            // merely silent.
            if (!receive()) return ended_;
            decode();
        }
        return true;
    }
    std::string head;

private:
    bool receive() {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero bytes means the peer closed its side. A negative result, such as the receive
        // timeout, also returns false but does not count as the end.
        if (n == 0) ended_ = true;
        if (n <= 0) return false;
        wire_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Whole chunks move from the wire to the body; the last chunk (size 0) ends the stream.
    void decode() {
        for (;;) {
            auto line_end = wire_.find("\r\n");
            if (line_end == std::string::npos) return;
            const std::size_t size = std::stoul(wire_.substr(0, line_end), nullptr, 16);
            // A chunk is taken only when its size line, data and closing line break are all there.
            // "5\r\nhel" holds 6 bytes of the 1 + 2 + 5 + 2 = 10 needed, so it stays in wire_
            // until more arrives. The final "0\r\n\r\n" needs 5.
            if (wire_.size() < line_end + 2 + size + 2) return;
            body_ += wire_.substr(line_end + 2, size);
            wire_.erase(0, line_end + 2 + size + 2);
            if (size == 0) ended_ = true;
        }
    }
    int fd_ = -1;
    // Bytes as received, chunk framing included; decode() removes what it has unpacked.
    std::string wire_;
    // Unframed event text that next_block() has not yet handed out.
    std::string body_;
    bool ended_ = false;
};

} // namespace

TEST(Streamable, HostAndOriginChecks) {
    Endpoint e;
    struct Row {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char* body_has;
    };
    // The refused rows include names that merely begin with a loopback name, such as
    // 127.0.0.1.evil.example, so a prefix comparison would fail here. The upper-case LOCALHOST row
    // requires the host to be matched without regard to case. A missing Host and a missing session
    // both give 400, so the body text is what tells them apart.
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
    // No Host is given, so exchange() adds the loopback one and the Origin alone causes the
    // refusal. The body must still be a JSON-RPC error, with a null id.
    auto refused = exchange(e.port(), "POST", "/operator", {{"Origin", "https://evil.example"}, kJson[0]}, "{}");
    auto error = Json::parse(refused.body);
    EXPECT_EQ(error["error"]["code"], -32000);
    EXPECT_TRUE(error["id"].is_null());
}

TEST(Streamable, SessionsFromInitializeToDelete) {
    Endpoint e;
    const std::string session = initialize(e);
    // Stops the test here if no id came back, since every later request depends on it.
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(e.mcp.sessions(), 1u);

    auto with = kJson;
    with.emplace_back("Mcp-Session-Id", session);
    auto note =
        exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // A notification carries no id and gets no JSON-RPC answer, only 202 with an empty body.
    EXPECT_EQ(note.status, 202);
    EXPECT_TRUE(note.body.empty());

    auto got = exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], "application/json");
    auto answer = Json::parse(got.body);
    // The id must come back with its own type: a string here, a number in the event-stream test.
    EXPECT_EQ(answer["id"], "a");
    // This request does not carry the client name; it can only come from what the session kept at
    // initialize.
    EXPECT_EQ(answer["result"]["client"], "claude-code");
    EXPECT_EQ(answer["result"]["version"], "2025-06-18");

    auto failed = exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":2,"method":"fail"})");
    EXPECT_EQ(Json::parse(failed.body)["error"]["code"], -32601);

    auto unknown = kJson;
    unknown.emplace_back("Mcp-Session-Id", "nope");
    // An id that names no session gives 404, whereas leaving the header out gives 400, as the host
    // and origin rows show.
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", unknown, R"({"jsonrpc":"2.0","id":1,"method":"x"})").status, 404);
    auto bad_version = with;
    // The session is live and the request well formed, so the 400 comes from the version header
    // alone.
    bad_version.emplace_back("MCP-Protocol-Version", "1999-01-01");
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", bad_version, R"({"jsonrpc":"2.0","id":1,"method":"x"})").status,
              400);
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", with, "{not json").status, 400);
    // Sent with a live session, so that 405 is about the method and not about a missing or unknown
    // session.
    EXPECT_EQ(exchange(e.port(), "PUT", "/operator", with, "{}").status, 405);

    EXPECT_EQ(exchange(e.port(), "DELETE", "/operator", {{"Mcp-Session-Id", session}}).status, 200);
    EXPECT_EQ(e.mcp.sessions(), 0u);
    // The id that worked before the DELETE is now treated like one that never existed.
    EXPECT_EQ(exchange(e.port(), "POST", "/operator", with, R"({"jsonrpc":"2.0","id":3,"method":"x"})").status, 404);
}

TEST(Streamable, EventStreamAnswersAndUnknownVersionsNegotiated) {
    Endpoint e;
    // "2099-01-01" is not in kVersions, so the session is opened with kDefaultVersion rather than
    // refused; the echoed version below shows it.
    const std::string session = initialize(e, "2099-01-01");
    std::vector<std::pair<std::string, std::string>> sse = {{"Content-Type", "application/json"},
                                                            {"Accept", "application/json, text/event-stream"},
                                                            {"Mcp-Session-Id", session}};
    auto got = exchange(e.port(), "POST", "/operator", sse, R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], "text/event-stream");
    // exchange() returns only once the connection closes, so getting here also shows that the
    // server ends a POST's stream after its answer.
    auto events = got.events();
    ASSERT_EQ(events.size(), 1u);
    auto answer = Json::parse(events[0]);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"]["version"], "2025-11-25");
}

// Each event stream tells its client the reconnect delay once, on its first event: riding
// with the first message, or alone (no data line, so nothing is dispatched) when none waits.
TEST(Streamable, EveryEventStreamAnnouncesTheReconnectDelayOnItsFirstEvent) {
    Endpoint e;
    const std::string session = initialize(e);
    // A batch of two requests shares one stream and gives two events, which lets the test see a
    // first event and a later one in the same body.
    auto got = exchange(e.port(), "POST", "/operator",
                        {{"Content-Type", "application/json"},
                         {"Accept", "application/json, text/event-stream"},
                         {"Mcp-Session-Id", session}},
                        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.events().size(), 2u);
    EXPECT_TRUE(got.body.starts_with("event: message\nretry: 3000\ndata: {")) << got.body;
    // The search starts at the first data line, past the retry field that belongs to the first
    // event, so any match would be a second announcement.
    EXPECT_EQ(got.body.find("retry: ", got.body.find("data: ")), std::string::npos) << "only the first event";

    {
        // Nothing was sent to this session, so the delay has to arrive in a block of its own.
        // next_block() is used because next() would skip both blocks.
        OpenStream idle(e.port(), session);
        ASSERT_TRUE(idle.head.starts_with("HTTP/1.1 200")) << idle.head;
        EXPECT_EQ(idle.next_block(), ": stream open");
        EXPECT_EQ(idle.next_block(), "retry: 3000");
    }
    // Messages waiting for a session's stream: the first carries the delay.
    const std::string waiting = initialize(e);
    auto note = Json{{"jsonrpc", "2.0"}, {"method", "notifications/n"}};
    // Both messages are sent before the stream opens, so they are waiting in the session's queue
    // when it does.
    ASSERT_TRUE(e.mcp.send(waiting, note));
    ASSERT_TRUE(e.mcp.send(waiting, note));
    OpenStream queued(e.port(), waiting);
    ASSERT_TRUE(queued.head.starts_with("HTTP/1.1 200")) << queued.head;
    EXPECT_EQ(queued.next_block(), ": stream open");
    const std::string text = tavix::json::to_compact(note);
    // Whole blocks are compared, which fixes the order of the fields and the compact form of the
    // JSON as well as the content.
    EXPECT_EQ(queued.next_block(), "event: message\nretry: 3000\ndata: " + text);
    EXPECT_EQ(queued.next_block(), "event: message\ndata: " + text);
}

TEST(Streamable, QueuedMessagesWaitForTheStandingStreamUpToTheCap) {
    Endpoint e;
    const std::string session = initialize(e);
    // With no stream open, exactly kOutgoingQueue messages (16) fit; the next one is refused and
    // send() returns false.
    for (std::size_t i = 0; i < kOutgoingQueue; ++i)
        EXPECT_TRUE(e.mcp.send(session, Json{{"jsonrpc", "2.0"}, {"method", "n"}, {"params", {{"i", i}}}}));
    EXPECT_FALSE(e.mcp.send(session, Json{{"jsonrpc", "2.0"}, {"method", "n"}}));
    EXPECT_FALSE(e.mcp.send("no-such-session", Json::object()));
    // This GET names a live session but has no Accept for text/event-stream, hence 406.
    EXPECT_EQ(exchange(e.port(), "GET", "/operator", {{"Mcp-Session-Id", session}}).status, 406);
}

TEST(Streamable, TheStandingStreamDeliversQueuedThenLiveMessagesInOrder) {
    Endpoint e;
    const std::string session = initialize(e);
    auto note = [](int i) { return Json{{"jsonrpc", "2.0"}, {"method", "notifications/n"}, {"params", {{"i", i}}}}; };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.mcp.send(session, note(i)));

    OpenStream stream(e.port(), session);
    ASSERT_TRUE(stream.head.starts_with("HTTP/1.1 200")) << stream.head;
    EXPECT_NE(stream.head.find("text/event-stream"), std::string::npos) << stream.head;
    EXPECT_NE(stream.head.find(session), std::string::npos) << "the stream names its session";
    // The messages sent before the stream existed must come first and in the order they were sent.
    for (int i = 0; i < 3; ++i) {
        auto got = stream.next();
        ASSERT_TRUE(got) << "queued message " << i;
        EXPECT_EQ(Json::parse(*got), note(i));
    }
    // Past the queue's cap: a live stream takes every message as it is sent.
    for (int i = 3; i < 3 + static_cast<int>(kOutgoingQueue) + 4; ++i) ASSERT_TRUE(e.mcp.send(session, note(i)));
    // i runs from 3 to 22, 20 messages against a queue of 16, so this passes only if a live stream
    // drains them. They are read after all were sent, which checks their order too.
    for (int i = 3; i < 3 + static_cast<int>(kOutgoingQueue) + 4; ++i) {
        auto got = stream.next();
        ASSERT_TRUE(got) << "live message " << i;
        EXPECT_EQ(Json::parse(*got), note(i));
    }
    // A session has one standing stream at a time: a second GET gets 409 while the first is open.
    // The refusal is a complete response, so exchange() can read it to its end.
    EXPECT_EQ(
        exchange(e.port(), "GET", "/operator", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}).status,
        409);

    // Ending the session ends its stream, and nothing more is taken for it.
    EXPECT_EQ(exchange(e.port(), "DELETE", "/operator", {{"Mcp-Session-Id", session}}).status, 200);
    // ended() drains what is left and waits for the server to finish the stream; a timeout would
    // give false.
    EXPECT_TRUE(stream.ended());
    EXPECT_FALSE(e.mcp.send(session, note(99)));
}

TEST(Streamable, AfterTheClientLeavesItsStreamMessagesWaitForTheNextOne) {
    Endpoint e;
    const std::string session = initialize(e);
    {
        OpenStream first(e.port(), session);
        ASSERT_TRUE(first.head.starts_with("HTTP/1.1 200")) << first.head;
    }
    // The server learns of the close on its own; until then a new stream is refused.
    std::optional<OpenStream> second;
    // Up to 200 tries with 10 ms between them allow at least two seconds for the server to notice
    // the close. A refused attempt is reset, since the loop stops as soon as `second` holds a
    // stream.
    for (int tries = 0; tries < 200 && !second; ++tries) {
        second.emplace(e.port(), session);
        if (!second->head.starts_with("HTTP/1.1 200")) {
            second.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(second) << "a second stream was never accepted";
    // Sent only after the second stream was accepted, so its arrival there shows that the session
    // has let go of the first one.
    ASSERT_TRUE(e.mcp.send(session, Json{{"jsonrpc", "2.0"}, {"method", "notifications/again"}}));
    auto got = second->next();
    ASSERT_TRUE(got);
    EXPECT_EQ(Json::parse(*got)["method"], "notifications/again");
}

} // namespace tavix::studio::mcp::protocol::streamable_test
