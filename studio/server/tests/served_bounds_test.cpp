// The served instance (served_instance.hpp) at an open-file limit of 1,024 with a read deadline
// of 3 s: event streams and agents' streams have a bound of their own and leave commands
// served; calls past the model servers' bound are refused at once and commands beside them
// answer; bodies are judged by whether they can arrive in time; the core's refusals carry the
// rule in words; a half-closed client gets its answer; events and waiting calls hold a bounded
// number of bytes; and every operator request is answered, whatever its id.
#include "studio/server/tests/served_instance.hpp"

#include "common/http/server.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/server/events.hpp"
#include "testing/scoped_env.hpp"

namespace tavix::studio::server::served_bounds_test {
namespace {

using namespace served_instance_test;
using ::tavix::http::test::body_of;
using ::tavix::http::test::status_of;

constexpr std::chrono::milliseconds kReadDeadline{3'000};

const proc::ConnectionBounds& bounds() {
    static const auto b = proc::connection_bounds(kTightLimit, 2, ::tavix::http::kMaxConnections);
    return b;
}

// The tight limits with the short read deadline; none when this process may not go that high.
std::optional<Start> quick(std::string unanswered = std::string(kWaiting)) {
    auto start = tight_limits(std::move(unanswered));
    if (start) start->read_deadline = kReadDeadline;
    return start;
}

std::string events_request(const ServedInstance& served) {
    return fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", served.token());
}

// The head, and for any status but 200 the rest of the answer too (a refusal closes).
std::string head_or_answer(RawConnection& c) {
    std::string got = c.read_until("\r\n\r\n");
    if (status_of(got) != 200) got += c.read_to_close();
    return got;
}

// A header's value in an answer's head, "" when it has none.
std::string header_of(std::string_view answer, std::string_view name) {
    const std::string head(answer.substr(0, answer.find("\r\n\r\n")));
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

Json failure_of(std::string_view answer) {
    return json::parse(body_of(answer)).value_or(Json());
}

std::string invoke_head(const ServedInstance& served, std::string_view name, std::size_t length) {
    return fmt::format("POST /api/invoke/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                       name, served.token(), length);
}

// A JSON body of exactly `length` bytes: {"pad":"xx…"}.
std::string padded_body(std::size_t length) {
    return R"({"pad":")" + std::string(length - 10, 'x') + R"("})";
}

// Sends `bytes` at about `per_second`, in tenths of a second, until sent or refused.
void send_at(RawConnection& c, std::string_view bytes, std::size_t per_second) {
    const std::size_t piece = std::max<std::size_t>(per_second / 10, 1);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (!c.send(bytes.substr(at, piece))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string operator_post(std::string_view session, std::string_view body) {
    return fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\n{}Content-Length: {}\r\n\r\n{}",
                       session.empty() ? "" : fmt::format("Mcp-Session-Id: {}\r\n", session), body.size(), body);
}

// A new operator session: its id, "" when initialize was not answered 200.
std::string new_session(std::uint16_t operator_port) {
    const auto got = exchange_raw(operator_port, initialize_request(), true);
    return got.status == 200 ? header_of(got.head + "\r\n\r\n", "Mcp-Session-Id") : "";
}

TEST(ServedLoad, EventStreamsTakeNoWaitingSlotAndPastTheirBoundAreToldWhenToComeBack) {
    auto start = quick();
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();
    ASSERT_EQ(bounds().streams, 32u);

    // Twice as many pages as the bound open a stream each: the bound's number are taken, the
    // newest ones are refused in words, with when to ask again.
    std::vector<std::unique_ptr<RawConnection>> pages;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < 2 * bounds().streams; ++i) {
        auto page = std::make_unique<RawConnection>(served.port());
        ASSERT_TRUE(page->send(events_request(served)));
        const std::string got = head_or_answer(*page);
        if (status_of(got) == 200 && got.find("text/event-stream") != std::string::npos) {
            ++taken;
            pages.push_back(std::move(page));
            continue;
        }
        EXPECT_EQ(status_of(got), 503) << "page " << i << "\n" << got;
        EXPECT_EQ(header_of(got, "Retry-After"), "5") << got;
        const Json failure = failure_of(got);
        EXPECT_EQ(failure.value("failureClass", ""), "unavailable") << got;
        EXPECT_NE(failure.value("error", "").find("streams"), std::string::npos) << got;
    }
    EXPECT_EQ(taken, bounds().streams);
    // Every command still answers, and what it changes reaches the pages that follow.
    Client client;
    const auto asked = Clock::now();
    const auto current = served.invoke(client, "workspaces_current", Json::object(), kAnswerWithin);
    ASSERT_EQ(current.status, 200) << current.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    const std::string id = json::parse(current.body).value()["id"];
    ASSERT_EQ(served.invoke(client, "workspaces_rename", Json{{"id", id}, {"name", "renamed"}}).status, 200);
    EXPECT_NE(pages.front()->read_until("event: workspace-changed"), "");
    EXPECT_NE(pages.back()->read_until("event: workspace-changed"), "");

    // Agents likewise: sessions past the bound that open their streams are refused those, and a
    // new agent's initialize is answered.
    std::vector<std::unique_ptr<RawConnection>> agents;
    std::size_t agent_streams = 0;
    for (std::size_t i = 0; i < bounds().streams + 8; ++i) {
        const std::string session = new_session(operator_port);
        ASSERT_NE(session, "") << "initialize " << i << "\n" << served.err();
        auto agent = std::make_unique<RawConnection>(operator_port);
        ASSERT_TRUE(agent->send(fmt::format("GET /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
                                            "Mcp-Session-Id: {}\r\n\r\n",
                                            session)));
        const std::string got = head_or_answer(*agent);
        if (status_of(got) == 200) {
            ++agent_streams;
            agents.push_back(std::move(agent));
        } else {
            EXPECT_EQ(status_of(got), 503) << got;
            EXPECT_NE(header_of(got, "Retry-After"), "") << got;
        }
    }
    EXPECT_EQ(agent_streams, bounds().streams);
    EXPECT_NE(new_session(operator_port), "");
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, CallsPastTheModelServersBoundAreRefusedAtOnceAndCommandsBesideThemAnswer) {
    auto start = quick();
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    const std::size_t places = bounds().model_server_waiting;
    ASSERT_LT(places, bounds().waiting);
    // As many calls as the model servers may hold wait on one that does not answer.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    place_waiting_calls(served, waiting, places);
    // 100 in all: the others are refused at once with the refusal of the waiting places, and
    // give their slots back.
    const std::string restore = invoke_request(
        served, "component_restore", json::to_compact(Json{{"repoDir", served.project().string()}, {"key", "cart"}}));
    for (std::size_t i = places; i < 100; ++i) {
        const auto got = exchange_raw(served.port(), restore);
        ASSERT_EQ(got.status, 500) << "call " << i << "\n" << got.head;
        EXPECT_LT(got.took, kAnswerWithin);
    }
    RawConnection last(served.port());
    ASSERT_TRUE(last.send(restore));
    const std::string refused = last.read_response();
    const Json failure = failure_of(refused);
    EXPECT_EQ(failure.value("failureClass", ""), "unavailable") << refused;
    EXPECT_EQ(failure.value("error", ""), fmt::format(fmt::runtime(loop_runner::kBusyText), places)) << refused;
    EXPECT_EQ(served.received(kWaiting), places);
    // Commands that need nothing of the model server answer beside them, and so does the
    // instance registry's read.
    Client client;
    for (const std::string_view command : {"features", "workspaces_current"}) {
        const auto asked = Clock::now();
        const auto got = served.invoke(client, std::string(command), Json::object(), kAnswerWithin);
        EXPECT_EQ(got.status, 200) << command << ": " << got.error << got.body;
        EXPECT_LT(Clock::now() - asked, kAnswerWithin) << command;
    }
    const auto attached = exchange_raw(
        served.port(), fmt::format("GET /api/attached HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n",
                                   served.token()));
    EXPECT_EQ(attached.status, 200) << attached.head;
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, BodiesThatTrickleGiveWayWithinSecondsAndAnHonestSlowOneIsRead) {
    auto start = quick();
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    // More than the reading cap, each with the token, each announcing a small body and sending
    // a byte of it now and then.
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(served.port()));
        ASSERT_TRUE(slow.back()->send(invoke_head(served, "features", i % 2 ? 1'000 : 60'000) + "{"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (auto& c : slow) (void)c->send(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = Clock::now();
    const auto features = exchange_raw(served.port(), invoke_request(served, "features", "{}"));
    EXPECT_EQ(features.status, 200) << features.head << "\n" << served.err();
    EXPECT_LT(features.took, kAnswerWithin);
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    // An honest slow link: 80 KiB at 40 KiB a second arrives in 2 s, inside the 3 s.
    {
        RawConnection honest(served.port());
        constexpr std::size_t kHonest = 80 * 1024;
        ASSERT_TRUE(honest.send(invoke_head(served, "features", kHonest)));
        send_at(honest, padded_body(kHonest), 40 * 1024);
        const std::string got = honest.read_response();
        EXPECT_EQ(status_of(got), 200) << got;
    }
    // Each trickler is told why, in words the page shows: too slow, or made to give way.
    std::map<std::string, int> classes;
    for (auto& c : slow) {
        const std::string got = c->read_response();
        const Json failure = failure_of(got);
        ++classes[fmt::format("{} {}", status_of(got), failure.value("failureClass", ""))];
        if (status_of(got) == 408) {
            EXPECT_NE(failure.value("error", "").find("a second"), std::string::npos) << got;
        }
    }
    done.store(true);
    trickle.join();
    int answered = 0;
    for (const auto& [what, n] : classes) {
        EXPECT_TRUE(what == "408 timed_out" || what == "503 unavailable") << what << ": " << n;
        answered += n;
    }
    EXPECT_EQ(answered, kSlow);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, RefusalsCarryTheRuleInWordsAHalfClosedClientIsAnsweredAndEveryOperatorRequestToo) {
    auto start = quick();
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();

    // Each refusal of the HTTP layer in the served API's shape.
    struct Case {
        std::string_view what;
        std::string head;
        std::size_t body, per_second; // sent after the head; per_second 0: at once
        int status;
        std::string_view failure_class, says;
    };
    const Case cases[] = {
        {"10 MiB announced", invoke_head(served, "features", std::size_t{10} << 20), 0, 0, 413, "oversized",
         "request bodies are limited to 4 MiB"},
        {"a head of 40 KiB",
         fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nX-Big: {}\r\n\r\n",
                     served.token(), std::string(40 * 1024, 'h')),
         0, 0, 431, "oversized", "request heads are limited to 32 KiB"},
        {"300 KiB at 40 KiB a second", invoke_head(served, "features", 300 * 1024), 300 * 1024, 40 * 1024, 408,
         "timed_out", "would take"},
        {"a small body at 100 bytes a second", invoke_head(served, "features", 1'000), 1'000, 100, 408, "timed_out",
         "the body arrived at"},
    };
    for (const Case& c : cases) {
        RawConnection raw(served.port());
        ASSERT_TRUE(raw.send(c.head)) << c.what;
        std::thread sender;
        if (c.body > 0) sender = std::thread([&] { send_at(raw, padded_body(c.body), c.per_second); });
        const auto asked = Clock::now();
        const std::string got = raw.read_response();
        EXPECT_LT(Clock::now() - asked, kReadDeadline) << c.what << ": refused early, not at the deadline";
        if (sender.joinable()) sender.join();
        EXPECT_EQ(status_of(got), c.status) << c.what << "\n" << got;
        EXPECT_NE(header_of(got, "Content-Type").find("application/json"), std::string::npos) << c.what;
        const Json failure = failure_of(got);
        EXPECT_EQ(failure.value("failureClass", ""), c.failure_class) << c.what << "\n" << got;
        EXPECT_NE(failure.value("error", "").find(c.says), std::string::npos) << c.what << "\n" << got;
    }
    // The token's refusal keeps its empty body.
    const auto no_token = exchange_raw(served.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(no_token.status, 401);

    // A client that shuts its side after its request (printf … | nc -N) reads its answer.
    {
        RawConnection half(served.port());
        ASSERT_TRUE(half.send(invoke_request(served, "features", "{}")));
        ::shutdown(half.fd(), SHUT_WR);
        const std::string got = half.read_response();
        EXPECT_EQ(status_of(got), 200) << got;
    }
    // One whose call waits on the model server goes at once, as one whose client left.
    {
        RawConnection half(served.port());
        ASSERT_TRUE(
            half.send(invoke_request(served, "component_restore",
                                     json::to_compact(Json{{"repoDir", served.project().string()}, {"key", "cart"}}))));
        ASSERT_TRUE(eventually([&] { return served.received(kWaiting) == 1; }, kReachWithin)) << served.err();
        ::shutdown(half.fd(), SHUT_WR);
        const auto asked = Clock::now();
        EXPECT_EQ(half.read_to_close(), "");
        EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    }

    // On the operator, a request is answered whatever its id: with its id when it is a string or
    // an integer, as invalid with the id null otherwise; never "accepted" with nothing to come.
    const std::string session = new_session(operator_port);
    ASSERT_NE(session, "") << served.err();
    (void)exchange_raw(operator_port,
                       operator_post(session, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    struct Id {
        std::string_view id;
        int status;
        std::string_view answer_id; // the id of the answer, compact
    };
    const Id ids[] = {
        {"7", 200, "7"},
        {R"("seven")", 200, R"("seven")"},
        {"1.5", 400, "null"},
        {"18446744073709551616", 400, "null"},
        {R"({"a":1})", 400, "null"},
        {"[1]", 400, "null"},
        {"true", 400, "null"},
        {"null", 400, "null"},
    };
    for (const Id& c : ids) {
        RawConnection raw(operator_port);
        ASSERT_TRUE(raw.send(
            operator_post(session, fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", c.id))));
        std::string got = raw.read_response();
        EXPECT_EQ(status_of(got), c.status) << c.id << "\n" << got;
        // An answer as JSON, or as a short event stream of one message.
        std::string text = body_of(got);
        if (const auto data = text.find("data: "); data != std::string::npos)
            text = text.substr(data + 6, text.find('\n', data) - data - 6);
        const Json message = json::parse(text).value_or(Json());
        ASSERT_TRUE(message.is_object()) << c.id << "\n" << got;
        EXPECT_EQ(json::to_compact(message.value("id", Json("missing"))), c.answer_id) << c.id;
        if (c.status == 400) {
            EXPECT_EQ(message["error"].value("code", 0), -32600) << c.id;
        } else {
            EXPECT_TRUE(message.contains("result")) << c.id << "\n" << got;
        }
    }
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, EventsAndWaitingCallsHoldNoMoreThanTheirBytes) {
    auto start = quick();
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    // Each rename is written to disk at once: on a memory file system when there is one.
    std::optional<::tavix::testing::ScopedEnv> in_memory;
    if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
    ServedInstance served(*start);
    in_memory.reset();
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json current = json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value();
    const std::string id = current["id"];

    // Pages that never read, and a live one, while renames with names of 400,000 characters make
    // events of 0.4 MB each: the context's channel lets each go once it is relayed, and the replay
    // and each page's queue keep their bytes' worth (kReplayBytes), where counts alone kept them
    // all, 1.2 MB an event.
    std::vector<std::unique_ptr<RawConnection>> still;
    for (int i = 0; i < 20; ++i) {
        still.push_back(std::make_unique<RawConnection>(served.port()));
        int small = 4096;
        ::setsockopt(still.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(still.back()->send(events_request(served)));
        ASSERT_NE(still.back()->read_until("\r\n\r\n"), "");
    }
    EventStream live(served);
    const std::uint64_t before = status_bytes(served.pid(), "VmRSS");
    constexpr int kRenames = 60;
    const std::string name(400'000, 'n');
    std::vector<Json> seen;
    std::thread reader([&] { seen = live.until("workspace-changed", kRenames); });
    for (int k = 0; k < kRenames; ++k) {
        const auto got =
            served.invoke(client, "workspaces_rename", Json{{"id", id}, {"name", fmt::format("{:03}{}", k, name)}});
        ASSERT_EQ(got.status, 200) << got.body;
    }
    reader.join();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRenames));
    const std::uint64_t after = status_bytes(served.pid(), "VmRSS");
    EXPECT_LT(after, before + (std::uint64_t{48} << 20))
        << "resident " << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";

    // Calls waiting on the model server hold their requests' bytes under one budget: bodies of
    // 2.5 MiB count 10 MiB each, and past the budget a call is refused at once, in words.
    const std::size_t body = (std::size_t{5} << 20) / 2;
    const std::size_t fit = loop_runner::kWaitingBytes / (body * loop_runner::kArgumentBytesPerBodyByte);
    ASSERT_LT(fit, bounds().model_server_waiting);
    const Json args{{"repoDir", served.project().string()}, {"key", "cart"}};
    std::string restore = json::to_compact(args);
    restore.insert(restore.size() - 1, R"(,"pad":")" + std::string(body - restore.size() - 9, 'p') + "\"");
    ASSERT_EQ(restore.size(), body);
    std::vector<std::unique_ptr<RawConnection>> calls;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < fit + 4; ++i) {
        calls.push_back(std::make_unique<RawConnection>(served.port()));
        ASSERT_TRUE(calls.back()->send(invoke_request(served, "component_restore", restore)));
        if (i < fit) {
            ASSERT_TRUE(eventually([&] { return served.received(kWaiting) == i + 1; }, kReachWithin))
                << "call " << i << "\n"
                << served.err();
            continue;
        }
        const std::string got = calls.back()->read_response();
        EXPECT_EQ(status_of(got), 500) << got;
        const Json failure = failure_of(got);
        EXPECT_EQ(failure.value("failureClass", ""), "unavailable") << got;
        EXPECT_NE(failure.value("error", "").find("MiB already"), std::string::npos) << got;
        ++refused;
    }
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(served.received(kWaiting), fit);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

} // namespace
} // namespace tavix::studio::server::served_bounds_test
