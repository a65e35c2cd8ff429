/*
 * Exercises the shared context from outside: state written through its setters is read back, and
 * emitted events are checked at their two exits, the host's record and the subscribers' channels.
 * Most tests run over a fake host that stores what it is told, so a test calls the context first
 * and then inspects the host or a receiver. A receiver has to be subscribed before the emit it
 * should see. The last test swaps in the server host, where opening a browser becomes an event.
 */
#include "studio/core/context/ctx.hpp"

#include "common/log.hpp"
#include "studio/core/context/events.hpp"
#include "studio/server/host/host.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavix::studio {
namespace {
using testing::FakeHost;

struct Fixture : ::testing::Test {
    // The test keeps its own pointer to the host it gives the context, so it can read what arrived
    // there and set the answers it returns.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Ctx ctx = Ctx::create(host);
};

using CtxTest = Fixture;

TEST_F(CtxTest, NothingIsOpenAtStart) {
    EXPECT_TRUE(ctx->open_projects().empty());
    EXPECT_FALSE(ctx->active_project());
    EXPECT_FALSE(ctx->pending_project());
    EXPECT_FALSE(ctx->open_workspace());
    EXPECT_FALSE(ctx->operator_port());
    EXPECT_EQ(ctx->instance_page(), nullptr);
}

TEST_F(CtxTest, TheOpenWorkspaceIsCopiedInAndOut) {
    // The members are id, own projects, projects held elsewhere and focus. "/c", held by process
    // 42, must not appear among the open projects, and the active project is the focus "/b", not
    // the first entry.
    ctx->set_open(OpenWorkspace{"workspace-1", {"/a", "/b"}, {{"/c", 42}}, std::filesystem::path("/b")});
    EXPECT_EQ(ctx->open_projects(), (std::vector<std::filesystem::path>{"/a", "/b"}));
    EXPECT_EQ(ctx->active_project(), std::filesystem::path("/b"));
    ctx->set_pending_project(std::filesystem::path("/p"));
    EXPECT_EQ(ctx->pending_project(), std::filesystem::path("/p"));
    ctx->set_open(std::nullopt);
    EXPECT_TRUE(ctx->open_projects().empty());
}

TEST_F(CtxTest, SetOnceValues) {
    EXPECT_TRUE(ctx->set_operator_port(4321));
    // A refused second set returns false and leaves the first value in place: the port stays 4321,
    // not 1.
    EXPECT_FALSE(ctx->set_operator_port(1));
    EXPECT_EQ(ctx->operator_port(), 4321);
    EXPECT_TRUE(ctx->set_instance_page(Page{"http://127.0.0.1:9/", std::nullopt}));
    EXPECT_FALSE(ctx->set_instance_page(Page{"http://other/", std::nullopt}));
    EXPECT_EQ(ctx->instance_page()->address, "http://127.0.0.1:9/");
}

TEST_F(CtxTest, EmitReachesTheHostEvenWithoutSubscribers) {
    ctx->emit("lock-changed", json::Json{{"repoDir", "/a"}});
    ASSERT_EQ(host->emitted.size(), 1u);
    EXPECT_EQ(host->emitted[0].first, "lock-changed");
}

// What the page receives is what the sites built by hand before their payloads had records.
TEST_F(CtxTest, AnEventOfTheListIsWrittenThroughItsDescription) {
    ctx->emit(events::kTaskDismissed, {7});
    // The expected text has "code" before "id" although the id is given first, because the JSON
    // object orders its members by name.
    ctx->emit(events::kAgentExit, {7, -1});
    ctx->emit(events::kLockChanged, {"/p", {"a", "b"}});
    ctx->emit(events::kLockChanged, {"/p", {}});
    ctx->emit(events::kAuthLoginUrl, {"https://accounts.example/x"});
    ctx->emit(events::kWorkspaceChanged, std::nullopt);
    ctx->emit(events::kUsageWarning, {5.0, 20, loops_wire::UsagePeriod::Day});
    // Absent optionals are written as null members here, not left out: "error" and "waiting" both
    // appear.
    ctx->emit(events::kLoopsChecked, {"/p", {5, std::nullopt, true, std::nullopt}});
    std::vector<std::string> shown;
    for (const auto& [name, payload] : host->emitted) shown.push_back(name + " " + json::to_compact(payload));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         R"(task-dismissed {"id":7})",
                         R"(agent-exit {"code":-1,"id":7})",
                         R"(lock-changed {"repoDir":"/p","synced":["a","b"]})",
                         R"(lock-changed {"repoDir":"/p","synced":[]})",
                         R"(auth-login-url {"url":"https://accounts.example/x"})",
                         R"(workspace-changed null)",
                         R"(usage-warning {"amountUsd":20.0,"period":"day","spentUsd":5.0})",
                         R"(loops-checked {"checkedAt":5,"checking":true,"error":null,"repoDir":"/p","waiting":null})",
                     }));
}

TEST(ProgramEvents, EachNameIsListedOnce) {
    std::set<std::string_view> names;
    std::size_t count = 0;
    events::for_each_event([&](const auto& event) {
        names.insert(event.name);
        ++count;
    });
    // The set folds equal names together, so a name used twice makes its size smaller than the
    // count.
    EXPECT_EQ(names.size(), count);
    // Adding an event to the list or removing one means changing this number too.
    EXPECT_EQ(count, 13u);
}

TEST_F(CtxTest, ALateSubscriberMissesEarlierEventsAndAFarBehindOneLearnsItLagged) {
    ctx->emit("early", nullptr);
    auto late = ctx->subscribe();
    auto lagging = ctx->subscribe();
    ctx->emit("later", 1);
    auto first = late.try_recv();
    ASSERT_TRUE(std::holds_alternative<Event>(first));
    EXPECT_EQ(std::get<Event>(first).name, "later");
    EXPECT_EQ(std::get<Event>(first).payload, 1);
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(late.try_recv()));

    // With "later" that makes 1030 unread events for the lagging receiver; 6 reported missed means
    // the channel kept the newest 1024.
    for (int i = 0; i < 1029; ++i) ctx->emit("burst", i); // 1030 after `lagging` subscribed
    auto lag = lagging.try_recv();
    ASSERT_TRUE(std::holds_alternative<rt::Lagged>(lag));
    EXPECT_EQ(std::get<rt::Lagged>(lag).missed, 6u);
}

TEST_F(CtxTest, TheSignInFrontEnd) {
    std::vector<std::string> lines;
    // The sink writes into a local vector, so the previous sink is put back at the end of the
    // test.
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    auto rx = ctx->subscribe();

    ctx->open_browser("https://accounts.example/sign-in");
    EXPECT_EQ(host->opened, std::vector<std::string>{"https://accounts.example/sign-in"});
    // A host that opened the address leaves the page nothing to do, so no event follows.
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv()));

    // A failing opener is only logged; subscribers still hear nothing.
    host->open_answer = fail("no opener");
    ctx->open_browser("https://accounts.example/sign-in");
    EXPECT_EQ(lines, std::vector<std::string>{"[auth] could not open the default browser: no opener"});
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv()));

    ctx->sign_in_address("https://accounts.example/x");
    auto shown = std::get<Event>(rx.try_recv());
    EXPECT_EQ(shown.name, "auth-login-url");
    EXPECT_EQ(shown.payload, (json::Json{{"url", "https://accounts.example/x"}}));

    ctx->changed();
    EXPECT_EQ(std::get<Event>(rx.try_recv()).name, "auth-changed");
    ctx->signed_in();
    EXPECT_EQ(host->focus_requests, 1);
    set_log_sink(previous);
}

TEST(CtxServed, OpenBrowserLetsThePageOpenTheAddress) {
    // The served host turns the request into an "auth-open-url" event, which the subscribed
    // receiver gets.
    auto ctx = Ctx::create(std::make_shared<server::host::ServerHost>(fail("none"), std::nullopt));
    auto rx = ctx->subscribe();
    ctx->open_browser("https://accounts.example/sign-in");
    auto event = std::get<Event>(rx.try_recv());
    EXPECT_EQ(event.name, "auth-open-url");
    EXPECT_EQ(event.payload, (json::Json{{"url", "https://accounts.example/sign-in"}}));
}

} // namespace
} // namespace tavix::studio
