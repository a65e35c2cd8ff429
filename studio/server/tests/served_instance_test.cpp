// The served instance (served_instance.hpp): commands that wait on the model server hold no
// other command, SIGTERM still ends the instance at once, and renames at once end with the
// page told the saved name. Clients without the token (half-sent heads, near-complete bodies)
// shut no one out and hold no memory, and waiting calls, whether their clients left or stay,
// take no slot from others.
#include "studio/server/tests/served_instance.hpp"

namespace tavix::studio::server::served_instance_test {
namespace {

TEST(ServedInstance, CommandsThatWaitOnTheModelServerHoldNoOtherCommand) {
    ServedInstance served;
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json restore{{"repoDir", served.project().string()}, {"key", "cart"}};

    // More waiting bodies than any pool of a fixed size the served mode ever had.
    constexpr std::size_t kWaitingCalls = 20;
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (std::size_t i = 0; i < kWaitingCalls; ++i) {
        callers.emplace_back([&] {
            Client own;
            (void)served.invoke(own, "component_restore", restore, std::chrono::seconds(60));
            ++answered;
        });
    }
    const bool all_waiting =
        eventually([&] { return served.received(kWaiting) == kWaitingCalls; }, std::chrono::seconds(20));
    EXPECT_TRUE(all_waiting) << served.received(kWaiting) << " of " << kWaitingCalls << " reached the model server\n"
                             << served.err();

    for (const char* name : {"features", "workspaces_current"}) {
        const auto asked = Clock::now();
        auto got = served.invoke(client, name, Json::object(), std::chrono::seconds(5));
        const auto took = Clock::now() - asked;
        EXPECT_EQ(got.status, 200) << name << ": " << got.body << got.error;
        EXPECT_LT(took, std::chrono::seconds(1)) << name;
    }
    EXPECT_EQ(answered.load(), 0) << "the waiting calls still wait";

    const auto [code, took] = served.terminate();
    EXPECT_EQ(code, 0) << served.err();
    EXPECT_LT(took, std::chrono::seconds(1));
    for (auto& t : callers) t.join();
}

TEST(ServedInstance, RenamesAtOnceEndWithThePageToldTheSavedName) {
    ServedInstance served;
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json current = json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value();
    ASSERT_TRUE(current.is_object()) << current;
    const std::string id = current["id"];
    EventStream events(served);
    const fs::path registry = served.data() / "instances" / fmt::format("{}.json", served.pid());

    struct Rounds {
        int rounds;
        int renames;
    };
    std::size_t told = 0;
    int stale = 0;
    for (const Rounds r : {Rounds{100, 2}, Rounds{20, 8}}) {
        for (int round = 0; round < r.rounds; ++round) {
            std::vector<std::thread> renames;
            for (int t = 0; t < r.renames; ++t) {
                renames.emplace_back([&, t] {
                    Client own;
                    auto got = served.invoke(own, "workspaces_rename",
                                             Json{{"id", id}, {"name", fmt::format("name {}.{}", round, t)}});
                    EXPECT_EQ(got.status, 200) << got.body;
                });
            }
            for (auto& t : renames) t.join();
            told += static_cast<std::size_t>(r.renames);
            const auto changed = events.until("workspace-changed", told);
            ASSERT_EQ(changed.size(), told);
            const Json saved = json::parse(slurp(served.data() / "workspaces.json")).value()["workspaces"][0]["name"];
            const Json shown =
                json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value_or(Json())["name"];
            const Json entry = json::parse(slurp(registry)).value_or(Json())["workspace"];
            const Json last = changed.back()["name"];
            if (last != saved || shown != saved || entry != saved) ++stale;
            EXPECT_EQ(last, saved) << r.renames << " renames, round " << round;
            EXPECT_EQ(shown, saved);
            EXPECT_EQ(entry, saved);
        }
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

// ---- clients that cannot name the token, and clients that leave -----------------------------

TEST(ServedInstance, ServesWithTheHardOpenFileLimitAndGivesItsChildrenTheirs) {
    const Start start = desktop_limits();
    if (!start.soft_open_files) GTEST_SKIP() << "the hard open-file limit is no higher than a desktop's soft one";
    ServedInstance served(start);
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    // A command on the project starts its model server, a child of the instance.
    const Json restore{{"repoDir", served.project().string()}, {"key", "cart"}};
    std::thread waiting([&] {
        Client own;
        (void)served.invoke(own, "component_restore", restore, std::chrono::seconds(60));
    });
    EXPECT_TRUE(eventually([&] { return served.received(kWaiting) == 1; }, std::chrono::seconds(20))) << served.err();
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const std::string hard = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
    EXPECT_EQ(open_file_limits(served.pid()), hard + " " + hard);
    std::size_t children = 0;
    for (int child : children_of(served.pid())) {
        ++children;
        EXPECT_EQ(open_file_limits(child), fmt::format("{} {}", kDesktopSoftLimit, hard))
            << slurp(fmt::format("/proc/{}/cmdline", child));
    }
    EXPECT_GE(children, 1u);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
    waiting.join();
}

TEST(ServedInstance, HalfSentHeadsWithoutTheTokenShutNothingOut) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();

    // More than either port's reading cap, each head never finished.
    constexpr int kHeads = 300;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < kHeads; ++i) {
        for (auto [port, head] : {std::pair{served.port(), "POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
                                  std::pair{operator_port, "POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\n"}}) {
            held.push_back(std::make_unique<RawConnection>(port));
            EXPECT_TRUE(held.back()->send(head));
        }
    }
    expect_served(served, operator_port);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedInstance, NearCompleteBodiesWithoutTheTokenHoldNoMoreThanTheBudgets) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();
    Client client;
    ASSERT_EQ(served.invoke(client, "features", Json::object()).status, 200);
    const std::uint64_t before = status_bytes(served.pid(), "VmRSS");

    // The body cap of both ports, announced and all but sent.
    constexpr std::size_t kBody = std::size_t{4} << 20;
    constexpr int kBodies = 250;
    const std::string served_head =
        fmt::format("POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: {}\r\n\r\n",
                    kBody);
    const std::string operator_head =
        fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n\r\n",
                    kBody);
    std::vector<std::unique_ptr<RawConnection>> to_served, to_operator;
    for (int i = 0; i < kBodies; ++i) {
        to_served.push_back(std::make_unique<RawConnection>(served.port()));
        to_operator.push_back(std::make_unique<RawConnection>(operator_port));
    }
    std::thread served_sender([&] { send_near_complete(to_served, served_head, kBody); });
    send_near_complete(to_operator, operator_head, kBody);
    served_sender.join();

    // The two ports' budgets (32 MiB each), and room for the allocator's own keeping.
    constexpr std::uint64_t kBudgets = std::uint64_t{64} << 20;
    constexpr std::uint64_t kMargin = std::uint64_t{96} << 20;
    const std::uint64_t after = status_bytes(served.pid(), "VmRSS");
    EXPECT_LT(after, before + kBudgets + kMargin)
        << "resident " << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";
    // The senders go with a reset. (Closed in order instead, every byte they had queued is
    // still delivered and read, a budget's worth at a time, before a newcomer's body gets its
    // share: on a port without the token, a flood of bodies delays the others while it lasts.)
    for (auto* connections : {&to_served, &to_operator}) {
        for (auto& c : *connections) {
            linger hard{1, 0};
            ::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        connections->clear();
    }
    expect_served(served, operator_port);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedInstance, WaitingCallsWhoseClientsHungUpLeaveNoSlotTaken) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    // More than the reading cap; each call waits on the model server after its client went.
    constexpr std::size_t kCalls = 300;
    {
        std::vector<std::unique_ptr<RawConnection>> callers;
        place_waiting_calls(served, callers, kCalls);
    }
    Client client;
    const auto asked = Clock::now();
    auto got = served.invoke(client, "features", Json::object(), kAnswerWithin);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedInstance, AsManyLiveWaitingCallsAsTheLimitAllowsLeaveCommandsServed) {
    // Each waiting call holds a descriptor here, and counts two in the instance (open_files.hpp).
    constexpr std::size_t kCalls = 1'000;
    const std::uint64_t hard = raise_own_limit();
    const std::size_t instance_cap =
        proc::connection_bounds(hard, 2, ::tavix::http::kMaxConnections).model_server_waiting;
    if (hard < kCalls + 256 || instance_cap <= kCalls)
        GTEST_SKIP() << "the hard open-file limit (" << hard << ") allows " << instance_cap
                     << " waiting calls, fewer than " << kCalls;
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    std::vector<std::unique_ptr<RawConnection>> callers;
    place_waiting_calls(served, callers, kCalls);
    Client client;
    const auto asked = Clock::now();
    auto got = served.invoke(client, "features", Json::object(), kAnswerWithin);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

} // namespace
} // namespace tavix::studio::server::served_instance_test
