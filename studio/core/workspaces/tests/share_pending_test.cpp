/*
 * Runs share_pending and push_status_from_json on stores, outboxes and checkouts that are real
 * folders under a temporary directory. Open projects reach a fake server over a socket, and
 * reply_with sets what it answers. Closed projects start a fake command line, steered by the
 * environment variables in cli_env, which logs its calls. The tests compare the returned message
 * with the requests received, the logged lines and the files left in the outbox, and so also show
 * which of the two routes was taken.
 */
#include "studio/core/workspaces/share_pending.hpp"

#include "common/sys.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "testing/fake_loops.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace tavix::studio::workspaces {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;
using ::tavix::testing::loops::FakeLoopsServer;
using ::tavix::testing::loops::LineClient;

// The live connection of an open project, over a real socket to the fake model server.
class SocketConnection : public LiveConnection {
public:
    // The finishes vector is borrowed from the fixture and must outlive the connection. It records
    // how each answered call was closed, even after the connection itself is gone.
    SocketConnection(LineClient client, std::vector<Finish>* finishes)
        : client_(std::move(client)), finishes_(finishes) {}

    // Folds three outcomes into one: a transport failure becomes an error reply with code 0 and
    // null data, an "error" member becomes an error reply with its fields or their defaults, and
    // anything else yields "result", or null when that is absent.
    std::expected<Json, ErrorReply> answer(std::string_view method, const Json& params) override {
        auto message = client_.call("studio:" + std::to_string(++next_id_), method, params);
        if (!message) return std::unexpected(ErrorReply{0, message.error(), nullptr});
        if (message->contains("error")) {
            const Json& e = (*message)["error"];
            return std::unexpected(ErrorReply{e.value("code", 0), e.value("message", ""), e.value("data", Json())});
        }
        return message->value("result", Json());
    }
    void finish(Finish how) override { finishes_->push_back(how); }

private:
    LineClient client_;
    std::vector<Finish>* finishes_;
    std::uint64_t next_id_ = 0;
};

// Member order matters here. The paths build on one another, and start_server needs base,
// reply_mutex and server_reply, so server is declared after them. Destruction runs the other way
// round, so the server goes before the mutex and reply that its thread reads.
class SharePending : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path base = store::canonical(tmp.path());
    fs::path data = base / "data";
    // The stores of a test lie side by side in this folder, which is what lets push_folder find
    // one as the sibling of another.
    fs::path worktrees = data / "projects" / "team_shop" / "worktrees";
    fs::path log = base / "cli.log";
    ::tavix::testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", base.native()};
    std::mutex reply_mutex; // the reply is read on the fake's thread
    Json server_reply = Json{{"result", Json{{"pending", 0}}}};
    std::vector<LiveConnection::Finish> finishes;
    std::unique_ptr<FakeLoopsServer> server = start_server();
    std::map<std::string, std::string> cli_env;
    std::string cli_program = ::tavix::testing::fake_loops_cli().native();

    // The scripted fake of the older protocol, which answers without an open project; every
    // request gets `server_reply`.
    std::unique_ptr<FakeLoopsServer> start_server() {
        ::tavix::testing::loops::FakeServerOptions options;
        options.state_dir = base / "state";
        options.protocol_version = 5;
        options.publish_projects = false;
        // Runs on the fake's own thread for each request, hence the lock; the reply is copied out
        // while the lock is held.
        options.answerer = [this](const std::string&, const Json&) -> std::optional<Json> {
            std::lock_guard hold(reply_mutex);
            return server_reply;
        };
        auto started = FakeLoopsServer::start(std::move(options));
        EXPECT_TRUE(started) << started.error();
        return started ? std::move(*started) : nullptr;
    }
    void reply_with(Json reply) {
        std::lock_guard hold(reply_mutex);
        server_reply = std::move(reply);
    }
    std::vector<Json> received() { return server->received(); }

    // With no argument no project is open, so each store takes the command line route. The client
    // ignores the checkout it is given and opens a new socket per call. It captures the fixture,
    // so the context must not outlive the test.
    ShareContext ctx(std::vector<fs::path> open = {}) {
        ShareContext c{std::move(open), DataDir(data), {}};
        c.client = [this](const fs::path&) -> Result<std::shared_ptr<LiveConnection>> {
            auto client = LineClient::connect(server->descriptor().endpoint);
            if (!client) return fail(client.error());
            return std::make_shared<SocketConnection>(std::move(*client), &finishes);
        };
        return c;
    }
    // cli_program and cli_env are read when the command is built, not when builder() is called, so
    // a test can change them up to the push. The entries of cli_env come after the two fixed ones.
    CommandBuilder builder() {
        return [this](const fs::path& data_dir) {
            proc::Command c{.program = cli_program};
            c.env_set = {{"FAKE_LOOPS_LOG", log.native()}, {"TAVIX_STUDIO_DATA_DIR", data_dir.native()}};
            for (const auto& [k, v] : cli_env) c.env_set.emplace_back(k, v);
            return c;
        };
    }
    // A store of `checkout` (no record when empty) with `n` unshared decisions.
    fs::path store(const std::string& wkey, const fs::path& checkout, int n, bool used = true) {
        fs::path s = worktrees / wkey;
        fs::create_directories(s);
        if (!checkout.empty()) write_text(s / "worktree.json", Json{{"path", checkout.native()}}.dump());
        // An empty loops.db marks the store as used. Without it the store is passed over when a
        // sibling's checkout is looked for.
        if (used) write_text(s / "loops.db", "");
        // One .json file is one unshared decision, so n = 2 leaves 0.json and 1.json in the
        // outbox.
        for (int i = 0; i < n; ++i) write_text(s / "decisions" / "outbox" / (std::to_string(i) + ".json"), "{}");
        return s;
    }
    fs::path checkout(const std::string& name) {
        fs::create_directories(base / name);
        return base / name;
    }
    std::vector<std::string> cli_calls() {
        std::vector<std::string> lines;
        std::string all = read_text(log);
        // Each round cuts the text before a newline and goes on one past it: "a\nb\n" gives a and
        // b. A last line without a newline is left out.
        for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(all.substr(at, nl - at));
        return lines;
    }
};

TEST_F(SharePending, NothingToShare) {
    EXPECT_TRUE(share_pending(ctx(), {}, builder()));
    auto quiet = store("aaaaaaaa", checkout("shop"), 0);
    // A file without the .json ending is not a decision, so the outbox still counts as empty and
    // neither the log nor the server sees anything.
    write_text(quiet / "decisions" / "outbox" / "note.txt", "");
    EXPECT_TRUE(share_pending(ctx(), {quiet}, builder()));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(received().empty());
}

TEST_F(SharePending, OpenProjectPushesOverItsConnection) {
    auto shop = checkout("shop");
    auto s = store("aaaaaaaa", shop, 2);
    store("bbbbbbbb", checkout("shop-2"), 0); // another checkout exists, but the open one goes first
    // The open path carries a trailing slash that the store's record lacks, so the match has to
    // compare paths and not texts.
    ASSERT_TRUE(share_pending(ctx({fs::path(shop.native() + "/")}), {s}, builder()));
    auto requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "server.pushDecisions");
    EXPECT_EQ(requests[0]["params"], Json::object());
    EXPECT_TRUE(requests[0]["id"].is_string());
    EXPECT_EQ(finishes, std::vector<LiveConnection::Finish>{LiveConnection::Finish::Answered});
    EXPECT_FALSE(fs::exists(log));
}

// The fake server never touches the outbox, so both files stay for the whole test. A readable
// status reports the server's number, as the case with 1 shows, while the error reply and the two
// malformed results fall back to counting the files and say 2.
TEST_F(SharePending, OpenProjectFailures) {
    auto shop = checkout("shop");
    auto s = store("aaaaaaaa", shop, 2);
    const std::string head = "2 decisions of " + shop.native() + " are not shared yet: ";
    struct Case {
        Json reply;
        std::string message;
    } cases[] = {
        {Json{{"result", Json{{"pending", 2}, {"error", "the remote refused"}}}}, head + "the remote refused"},
        {Json{{"result", Json{{"pending", 2}}}}, head + "the push did not say why"},
        {Json{{"result", Json{{"pending", 1}}}},
         "1 decision of " + shop.native() + " is not shared yet: the push did not say why"},
        {Json{{"error", Json{{"code", -32000}, {"message", "no project is open"}}}}, head + "no project is open"},
        {Json{{"result", "done"}},
         head + "Studio's background process returned an invalid server.pushDecisions result: invalid type: string "
                "\"done\", expected struct PushStatus"},
        {Json{{"result", Json{{"pending", -1}}}},
         head + "Studio's background process returned an invalid server.pushDecisions result: invalid value: "
                "number -1, expected u32"},
    };
    for (const auto& c : cases) {
        reply_with(c.reply);
        auto r = share_pending(ctx({shop}), {s}, builder());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    // Looks only at the last case, whose pending of -1 fails in read_u32 after the call was
    // answered.
    EXPECT_EQ(finishes.back(), LiveConnection::Finish::Malformed);

    auto no_connection = ctx({shop});
    no_connection.client = [](const fs::path&) -> Result<std::shared_ptr<LiveConnection>> {
        return fail("Studio's background process is not running");
    };
    EXPECT_EQ(share_pending(no_connection, {s}, builder()).error(),
              head + "Studio's background process is not running");
}

TEST_F(SharePending, ClosedProjectRunsTheCommandLine) {
    auto shop = checkout("shop");
    auto s = store("aaaaaaaa", shop, 2);
    // Makes the fake command line empty the outbox, which the count of 0 below confirms.
    cli_env["FAKE_LOOPS_PUSH"] = "1";
    ASSERT_TRUE(share_pending(ctx(), {s}, builder()));
    // The fake logs one line per run with a tab after each argument, the last one included. That
    // gives the exact order of the arguments push_closed adds.
    EXPECT_EQ(cli_calls(),
              std::vector<std::string>{"decisions\tpush\t" + shop.native() + "\t--store\t" + s.native() + "\t"});
    EXPECT_EQ(store::pending(s, store::Decisions::Outbox), 0u);
    EXPECT_TRUE(received().empty());
}

// The store has no record, so the message names the store itself in place of a checkout. Of its
// siblings, one points to a missing folder and one was never used, which leaves shop-2 as the
// folder to push from. The fake is not told to push, so the decision stays.
TEST_F(SharePending, StoreWithoutRecordPushesThroughASibling) {
    auto s = store("cccccccc", {}, 1);
    store("bbbbbbbb", base / "gone", 0);             // its checkout is gone too
    store("00000000", checkout("unused"), 0, false); // never used by the model server
    auto sibling = checkout("shop-2");
    store("dddddddd", sibling, 0);
    auto r = share_pending(ctx(), {s}, builder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "1 decision of " + s.native() + " is not shared yet: the push did not say why");
    EXPECT_EQ(cli_calls(),
              std::vector<std::string>{"decisions\tpush\t" + sibling.native() + "\t--store\t" + s.native() + "\t"});
}

TEST_F(SharePending, CheckoutGoneAndNoOtherCheckout) {
    auto s = store("aaaaaaaa", base / "gone", 1);
    auto r = share_pending(ctx(), {s}, builder());
    ASSERT_FALSE(r);
    // The recorded checkout is still the name in the message, though its folder is gone. No folder
    // is found to push from, so no process starts and no log appears.
    EXPECT_EQ(r.error(), "1 decision of " + (base / "gone").native() +
                             " is not shared yet: its checkout is gone and Studio knows no other checkout of its "
                             "repository");
    EXPECT_FALSE(fs::exists(log));
}

// The first case passes with both files still in the outbox, because a readable status is believed
// over the files. The last case empties the outbox, so it has to stay last: the cases before it
// expect 2 decisions.
TEST_F(SharePending, CommandLineOutcomes) {
    auto shop = checkout("shop");
    auto s = store("aaaaaaaa", shop, 2);
    const std::string head = "2 decisions of " + shop.native() + " are not shared yet: ";
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> message; // none: shared
    } cases[] = {
        // A failing exit status does not matter when the output is a status.
        {{{"FAKE_LOOPS_STDOUT", "{\"pending\": 0}"}, {"FAKE_LOOPS_EXIT", "3"}}, std::nullopt},
        {{{"FAKE_LOOPS_STDOUT", "[2, \"offline\"]\n"}}, head + "offline"},
        {{{"FAKE_LOOPS_STDOUT", ""}, {"FAKE_LOOPS_STDERR", "  the store is locked\n"}, {"FAKE_LOOPS_EXIT", "1"}},
         head + "the store is locked"},
        {{{"FAKE_LOOPS_STDOUT", "pushed"}, {"FAKE_LOOPS_EXIT", "3"}}, head + "Loops failed (exit status: 3)"},
        // The push failed to say so, but the outbox is empty now: done.
        {{{"FAKE_LOOPS_STDOUT", ""}, {"FAKE_LOOPS_PUSH", "1"}, {"FAKE_LOOPS_EXIT", "1"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Replaces the whole map, so no variable of one case reaches the next.
        cli_env = c.env;
        auto r = share_pending(ctx(), {s}, builder());
        if (c.message) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.message);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

TEST_F(SharePending, CommandLineThatCannotStart) {
    auto shop = checkout("shop");
    auto s = store("aaaaaaaa", shop, 3);
    cli_program = (base / "no-such-program").native();
    auto r = share_pending(ctx(), {s}, builder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "3 decisions of " + shop.native() +
                             " are not shared yet: cannot start Loops: " + sys::error_text(ENOENT));

    ShareContext no_data = ctx();
    // The data directory is checked before the command is built, so this reason wins although the
    // program is missing as well.
    no_data.data_dir = fail("no data folder on this host");
    EXPECT_EQ(share_pending(no_data, {s}, builder()).error(),
              "3 decisions of " + shop.native() + " are not shared yet: no data folder on this host");
}

TEST_F(SharePending, StopsAtTheFirstStoreThatKeepsDecisions) {
    auto first = store("aaaaaaaa", checkout("one"), 1);
    auto second = store("bbbbbbbb", checkout("two"), 2);
    auto third = store("cccccccc", checkout("three"), 1);
    // The fake pushes only the first store it is run for.
    cli_env["FAKE_LOOPS_PUSH"] = "1";
    // std::function copies its callable; the shared pointer lets all copies count on the same
    // number.
    auto calls = std::make_shared<int>(0);
    CommandBuilder once = [this, calls](const fs::path& d) {
        auto c = builder()(d);
        // The count is 0 at the first call and 1 at the second, so from then on "0" is added after
        // the "1" that builder() took from cli_env. The test relies on the later entry winning.
        if ((*calls)++ > 0) c.env_set.emplace_back("FAKE_LOOPS_PUSH", "0");
        return c;
    };
    auto r = share_pending(ctx(), {first, second, third}, once);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "2 decisions of " + (base / "two").native() + " are not shared yet: the push did not say why");
    auto lines = cli_calls();
    // Two runs for three stores: the failure at the second ends the loop, and the third keeps its
    // decision.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(first.native()), std::string::npos);
    EXPECT_NE(lines[1].find(second.native()), std::string::npos);
    EXPECT_EQ(store::pending(third, store::Decisions::Outbox), 1u);
}

// Pins both accepted shapes and their limits. 4294967295 is the largest count that fits and one
// more is refused, as is 6.0, a whole number in floating form. An error may be null or text, but
// not a number.
TEST(PushStatus, Reads) {
    EXPECT_EQ(push_status_from_json(Json{{"pending", 3}, {"other", true}}).value().pending, 3u);
    EXPECT_EQ(push_status_from_json(Json::array({1, nullptr})).value().error, std::nullopt);
    EXPECT_EQ(push_status_from_json(Json::array({1, "x"})).value().error, "x");
    EXPECT_EQ(push_status_from_json(Json{{"pending", 4294967295u}}).value().pending, 4294967295u);
    EXPECT_FALSE(push_status_from_json(Json{{"pending", 4294967296u}}));
    EXPECT_FALSE(push_status_from_json(Json{{"pending", 6.0}}));
    EXPECT_FALSE(push_status_from_json(Json{{"pending", 1}, {"error", 2}}));
    EXPECT_FALSE(push_status_from_json(Json::array({1, "x", 3})));
    EXPECT_FALSE(push_status_from_json(Json::array()));
    EXPECT_EQ(push_status_from_json(Json::object()).error(), "missing field `pending`");
}

} // namespace
} // namespace tavix::studio::workspaces
