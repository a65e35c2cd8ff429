// The served instance (served_instance.hpp) under bursts, slow senders, pages that never read
// and callers that leave: every whole request gets a status, a small body never waits for
// large ones, event streams share what they send, and the calls waiting on a model server that
// never answers hold no more than its waiting places.
#include "studio/server/tests/served_instance.hpp"

#include "common/http/server.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "testing/scoped_env.hpp"

namespace tavix::studio::server::served_instance_test {
namespace {

// The threads of a process now.
std::size_t threads_of(int pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) ++n;
    return n;
}

// Whether an answer (or the end) waits on the connection, looking for at most `within`.
bool readable(const RawConnection& c, std::chrono::milliseconds within) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

TEST(ServedLoad, EveryWholeRequestOfABurstGetsAStatusOnBothPorts) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();
    // Far more than either port's reading cap, each client's whole request in the system's
    // buffers before the instance reads anything: it is stopped while they connect and send, so
    // that, once it goes on, its accept loop finds them all there at once.
    constexpr int kClients = 1000;
    for (const auto& [port, request] : {std::pair{served.port(), invoke_request(served, "features", "{}")},
                                        std::pair{operator_port, initialize_request()}}) {
        std::vector<std::unique_ptr<RawConnection>> clients;
        ASSERT_EQ(::kill(served.pid(), SIGSTOP), 0);
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<RawConnection>(port));
            EXPECT_TRUE(clients.back()->send(request));
        }
        ASSERT_EQ(::kill(served.pid(), SIGCONT), 0);
        int closed = 0;
        for (auto& c : clients)
            if (::tavix::http::test::status_of(c->read_response()) == 0) ++closed;
        EXPECT_EQ(closed, 0) << "of " << kClients << " whole requests to port " << port << " closed without a status";
    }
    expect_served(served, operator_port);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, LargeBodiesTooSlowForTheirSharesLeaveASmallBodyAnsweredOnBothPorts) {
    ServedInstance served;
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();
    // The body cap of both ports, announced, and the first byte of it sent; the token holder's
    // own on the served port, anyone's on the operator. Eight of them ask for the whole budget.
    constexpr std::size_t kBody = std::size_t{4} << 20;
    constexpr int kSlow = 8;
    struct Port {
        std::uint16_t port;
        std::string slow_head;
        std::string small;
    };
    const Port ports[] = {
        {served.port(),
         fmt::format("POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                     "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{{",
                     served.token(), kBody),
         invoke_request(served, "features", "{}")},
        {operator_port,
         fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n\r\n{{",
                     kBody),
         initialize_request()},
    };
    for (const Port& p : ports) {
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < kSlow; ++i) {
            slow.push_back(std::make_unique<RawConnection>(p.port));
            EXPECT_TRUE(slow.back()->send(p.slow_head));
        }
        // A small body, sent after them, is answered while they hold their shares or wait.
        const auto small = exchange_raw(p.port, p.small);
        EXPECT_EQ(small.status, 200) << "port " << p.port << "\n" << served.err();
        // Each slow one is refused for its rate, long before its read deadline (30 s) would
        // have ended it, and its share goes to the next.
        for (auto& c : slow) {
            const std::string answer = c->read_response();
            EXPECT_EQ(::tavix::http::test::status_of(answer), 408) << "port " << p.port << ": " << answer;
        }
    }
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, PageStreamsThatNeverReadShareEveryEventAndALiveOneMissesNone) {
    constexpr int kStill = 200;
    const std::uint64_t hard = raise_own_limit();
    if (proc::connection_bounds(hard, 2, ::tavix::http::kMaxConnections).streams <= kStill)
        GTEST_SKIP() << "the hard open-file limit (" << hard << ") allows fewer than " << kStill + 1 << " streams";
    Start start = desktop_limits();
    start.env = no_quarantine();
    // Each rename is written to disk at once: on a memory file system when there is one.
    std::optional<::tavix::testing::ScopedEnv> in_memory;
    if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
    ServedInstance served(start);
    in_memory.reset();
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json current = json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value();
    ASSERT_TRUE(current.is_object()) << current;
    const std::string id = current["id"];

    std::vector<std::unique_ptr<RawConnection>> still;
    for (int i = 0; i < kStill; ++i) {
        still.push_back(std::make_unique<RawConnection>(served.port()));
        int small = 4096;
        ::setsockopt(still.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(still.back()->send(
            fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", served.token())));
        ASSERT_NE(still.back()->read_until("\r\n\r\n"), "") << "stream " << i; // and nothing more, ever
    }
    EventStream live(served);
    ASSERT_EQ(served.invoke(client, "features", Json::object()).status, 200);
    const std::uint64_t before = status_bytes(served.pid(), "VmRSS");
    // The peak from here on.
    const bool peak_reset = static_cast<bool>(std::ofstream(fmt::format("/proc/{}/clear_refs", served.pid())) << "5");
    const std::uint64_t peak_before = status_bytes(served.pid(), "VmHWM");

    // 2,000 events of about 5 KB: renames with long names, from a few clients at once.
    constexpr int kRenamers = 4;
    constexpr int kEach = 500;
    constexpr std::size_t kEvents = kRenamers * kEach;
    const std::string padding(5000, 'n');
    std::vector<Json> seen;
    std::thread reader([&] { seen = live.until("workspace-changed", kEvents); });
    std::vector<std::thread> renamers;
    for (int t = 0; t < kRenamers; ++t) {
        renamers.emplace_back([&, t] {
            Client own;
            for (int k = 0; k < kEach; ++k) {
                auto got = served.invoke(own, "workspaces_rename",
                                         Json{{"id", id}, {"name", fmt::format("{}.{:04} {}", t, k, padding)}});
                EXPECT_EQ(got.status, 200) << got.body;
            }
        });
    }
    for (auto& t : renamers) t.join();
    reader.join();

    const std::uint64_t peak = status_bytes(served.pid(), "VmHWM");
    const std::uint64_t grew = peak - (peak_reset ? before : std::max(before, peak_before));
    EXPECT_LT(grew, std::uint64_t{100} << 20)
        << "resident " << (before >> 20) << " MiB before, peak " << (peak >> 20) << " MiB";
    // The live page got every event, in order: one id after the other.
    ASSERT_EQ(seen.size(), kEvents);
    const auto& ids = live.ids();
    ASSERT_GE(ids.size(), kEvents);
    for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1) << "a gap or a repeat at " << i;
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

// ---- calls that wait on a model server that never answers, whose clients leave ----------------

TEST(ServedLoad, DepartedCallsOnAModelServerThatNeverAnswersHoldNoMoreThanItsWaitingPlaces) {
    auto start = tight_limits(std::string(kWaiting));
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    const std::size_t places =
        proc::connection_bounds(kTightLimit, 2, ::tavix::http::kMaxConnections).model_server_waiting;
    ASSERT_EQ(places, 36u);
    // The first call starts the model server, and waits on it like the others.
    std::vector<std::unique_ptr<RawConnection>> first;
    place_waiting_calls(served, first, 1);
    Client client;
    ASSERT_EQ(served.invoke(client, "features", Json::object()).status, 200);
    const std::size_t threads_before = threads_of(served.pid());
    const std::uint64_t resident_before = status_bytes(served.pid(), "VmRSS");
    const auto placed = Clock::now();

    // 100 calls, each with an argument of most of a MiB (a request the model server still gets
    // as one line), whose clients leave once the call reached the model server or was answered.
    constexpr int kCalls = 100;
    const std::string key(std::size_t{768} << 10, 'k');
    const std::string restore = invoke_request(
        served, "component_restore", json::to_compact(Json{{"repoDir", served.project().string()}, {"key", key}}));
    std::size_t reached = 1;
    std::size_t refused = 0;
    for (int i = 0; i < kCalls; ++i) {
        const auto sent_before = fs::file_size(served.transcript());
        RawConnection call(served.port());
        ASSERT_TRUE(call.send(restore));
        bool settled = false;
        for (const auto until = Clock::now() + kReachWithin; !settled && Clock::now() < until;) {
            if (readable(call, std::chrono::milliseconds(20))) {
                const std::string answer = call.read_response();
                EXPECT_EQ(::tavix::http::test::status_of(answer), 500) << answer;
                const auto failure = json::parse(::tavix::http::test::body_of(answer)).value_or(Json());
                EXPECT_EQ(failure.value("failureClass", ""), "unavailable") << answer;
                EXPECT_NE(failure.value("error", "").find("busy"), std::string::npos) << answer;
                ++refused;
                settled = true;
            } else if (fs::file_size(served.transcript()) >= sent_before + key.size()) {
                ++reached; // its request, key and all, is in the model server's transcript
                settled = true;
            }
        }
        ASSERT_TRUE(settled) << "call " << i << " neither reached the model server nor was answered\n" << served.err();
    }
    // A call of component.restore is held to 30 s: past that the first ones give their places back.
    if (Clock::now() - placed < std::chrono::seconds(25)) {
        EXPECT_EQ(reached, places) << refused << " refused";
        EXPECT_EQ(served.received(kWaiting), reached);
    }
    EXPECT_EQ(reached + refused, static_cast<std::size_t>(kCalls) + 1);
    // A thread for each waiting call, no more, and their arguments' memory, no more than a MiB
    // a call besides.
    EXPECT_LE(threads_of(served.pid()), threads_before + (places - 1) + 8);
    const std::uint64_t resident = status_bytes(served.pid(), "VmRSS");
    EXPECT_LT(resident, resident_before + (reached - 1) * key.size() + kCalls * (std::uint64_t{1} << 20))
        << "resident " << (resident_before >> 20) << " MiB before, " << (resident >> 20) << " MiB after";
    const auto asked = Clock::now();
    auto got = served.invoke(client, "features", Json::object(), kAnswerWithin);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedLoad, AReadWhoseClientLeftStopsWaitingAndGivesItsPlaceBack) {
    constexpr std::string_view kRead = "usage.report";
    auto start = tight_limits(fmt::format("{},{}", kWaiting, kRead));
    if (!start) GTEST_SKIP() << "the hard open-file limit is below " << kTightLimit;
    raise_own_limit();
    ServedInstance served(*start);
    ASSERT_TRUE(served.listening()) << served.err();
    const std::size_t places =
        proc::connection_bounds(kTightLimit, 2, ::tavix::http::kMaxConnections).model_server_waiting;
    Client client;
    ASSERT_EQ(served.invoke(client, "features", Json::object()).status, 200);
    const std::size_t threads_before = threads_of(served.pid());
    // As many reads as the model server has places, each left by its client once it reached it.
    const std::string read =
        invoke_request(served, "usage_report", json::to_compact(Json{{"repoDir", served.project().string()}}));
    for (std::size_t i = 0; i < places; ++i) {
        RawConnection call(served.port());
        ASSERT_TRUE(call.send(read));
        ASSERT_TRUE(eventually([&] { return served.received(kRead) == i + 1; }, kReachWithin))
            << "read " << i << " did not reach the model server\n"
            << served.err();
    }
    // Each stopped waiting as its client went (the model server still has not answered, and
    // holds the method to 30 s): its thread ends, and its place is free again.
    EXPECT_TRUE(eventually([&] { return threads_of(served.pid()) <= threads_before + 2; }, kReachWithin))
        << threads_of(served.pid()) << " threads, " << threads_before << " before";
    std::vector<std::unique_ptr<RawConnection>> waiting;
    place_waiting_calls(served, waiting, 1);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

} // namespace
} // namespace tavix::studio::server::served_instance_test
