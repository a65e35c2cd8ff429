// The list of outside agents' questions: ids, the events each change sends, and their order
// when two changes meet.
#include "studio/core/mcp/runs/agent_asking.hpp"

#include "studio/core/context/ctx.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tavix::studio::mcp::runs {
namespace agent_asking_test {
namespace {

using json::Json;

// Both calls succeed and do nothing, so whatever the tests observe comes from the list itself and
// not from a connection's behaviour.
struct Silent final : AskingConnection {
    std::expected<void, std::string> take(const std::string&) override { return {}; }
    std::expected<void, std::string> reply(const std::string&, std::string_view) override { return {}; }
};

class AgentAskingList : public ::testing::Test {
protected:
    tavix::testing::TempDir dir{"tavix-asking"};
    // Built from the path of `dir`, so `dir` has to stay declared above it; members are destroyed
    // in reverse order, which keeps the directory in place until this fixture has let go of the
    // context and the host.
    std::shared_ptr<studio::testing::FakeHost> host = std::make_shared<studio::testing::FakeHost>(DataDir(dir.path()));
    Ctx ctx = Ctx::create(host);
    std::shared_ptr<AskingConnection> connection = std::make_shared<Silent>();

    // Questions from one test share a connection, so the server id is what sets them apart.
    // Returns the question id, which is what `forget` takes, while `withdrawn` goes by the
    // connection and the server id.
    std::string ask(std::string server_id, const char* project = "/p") {
        return ctx->agent_asking().asked(
            ctx, std::move(server_id), project,
            loops_wire::PermissionQuestion{
                .folder = "/data",
                .choices = {loops_wire::PermissionAnswer::Once, loops_wire::PermissionAnswer::Reject}},
            connection);
    }
    std::vector<Json> events() {
        // The host's list can grow on another thread, so it is read under the host's mutex and
        // copied out; the assertions then run without the lock.
        std::lock_guard lock(host->mutex);
        std::vector<Json> out;
        for (const auto& [name, payload] : host->emitted)
            if (name == "agent-asking") out.push_back(payload);
        return out;
    }
};

TEST_F(AgentAskingList, QuestionIdsAreFreshVersionFourUuids) {
    static const ::tavix::testing::Pattern v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string id = ask("loops:" + std::to_string(i));
        EXPECT_TRUE(v4.matches(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 16u);
    auto sent = events();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[1].size(), 2u) << "each event carries the whole list";
}

TEST_F(AgentAskingList, ForgettingWhatIsNotListedSendsNothing) {
    const std::string kept = ask("loops:1");
    // Asking has already sent an event, so the checks compare with this count and not with zero.
    const std::size_t before = events().size();
    ctx->agent_asking().forget(ctx, {});
    ctx->agent_asking().forget(ctx, {"not-listed", "also-not"});
    EXPECT_EQ(events().size(), before);
    EXPECT_FALSE(ctx->agent_asking().withdrawn(ctx, connection.get(), "loops:9"));
    EXPECT_EQ(events().size(), before);

    // One listed id among unknown ones is enough for an event, and the two ids together cause one
    // event, not two.
    ctx->agent_asking().forget(ctx, {"not-listed", kept});
    auto sent = events();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), Json::array());
    ctx->agent_asking().forget(ctx, {kept});
    EXPECT_EQ(events().size(), before + 1) << "already gone";
}

// The first change's event is held inside the host while a second change is made: the
// second change's event must still leave after it, each carrying the list as it then stood.
TEST_F(AgentAskingList, EventsLeaveInTheOrderOfTheChanges) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::promise<void> first_held;
    host->on_emit = [&](std::string_view name, const Json&) {
        if (name != "agent-asking") return;
        std::unique_lock lock(m);
        // Only the first event is held. The wait gives up `m` while it sleeps, so a second event
        // can get in, raise `arrived` to 2 and wake it; if the second change waits its turn
        // instead, the 500 ms simply run out.
        if (++arrived != 1) {
            cv.notify_all();
            return;
        }
        first_held.set_value();
        // Long enough for a second change that does not wait for this one to overtake it.
        cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return arrived > 1; });
    };
    std::thread first([&] { ask("loops:1"); });
    // Makes certain that "loops:1" is already being sent before "loops:2" is asked; otherwise
    // either could be the first change.
    first_held.get_future().wait();
    ask("loops:2");
    // The hook refers to this test's locals and may still be running on that thread, so the thread
    // is joined before the hook is cleared.
    first.join();
    host->on_emit = nullptr;
    auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[1].size(), 2u);
    EXPECT_EQ(sent[1], ctx->agent_asking().list_of());
}

} // namespace
} // namespace agent_asking_test
} // namespace tavix::studio::mcp::runs
