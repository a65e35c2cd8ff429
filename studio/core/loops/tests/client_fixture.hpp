/*
 * Runs a real client against a scripted server, with XDG_RUNTIME_DIR and the default state
 * directory under a temporary directory. A test calls start_server first, because connecting reads
 * the endpoint from the running server, then connect, then open_project where its requests need
 * one. Calls block the test thread through rt::block_on. Deadline reports reach a mutex-guarded
 * list through a hook, so tests read them with timed_out() and wait for late ones with
 * eventually().
 */
#pragma once
// A fake model server on a real Unix socket and a LoopsClient connected to it.
#include "studio/core/loops/client.hpp"
#include "studio/core/loops/rpc/hooks.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tavix::studio::loops::testing {

namespace fs = std::filesystem;
using tavix::testing::loops::FakeLoopsServer;
using tavix::testing::loops::FakeServerOptions;

class ClientTest : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR points into the temporary directory for the length of the test, so code that
    // looks it up does not land in the user's own runtime directory.
    void SetUp() override {
        fs::create_directories(tmp_ / "run");
        xdg_.emplace("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    }
    // The server goes down here, while the temporary directory and the changed environment still
    // exist.
    void TearDown() override { server_.reset(); }

    FakeLoopsServer& start_server(std::string_view script_text, FakeServerOptions options = {}) {
        auto script = tavix::testing::loops::parse_script(script_text);
        EXPECT_TRUE(script) << script.error();
        // A test that sets its own state directory keeps it.
        if (options.state_dir.empty()) options.state_dir = tmp_ / "host";
        options.script = std::move(*script);
        options.default_wait = std::chrono::milliseconds(10'000);
        auto server = FakeLoopsServer::start(std::move(options));
        EXPECT_TRUE(server) << server.error();
        server_ = std::move(*server);
        return *server_;
    }

    [[nodiscard]] std::expected<LoopsClient::Ptr, rpc::LoopsFailure> try_connect(ClientOptions options = {}) {
        // A test that brings its own hook keeps it, and timed_out() then stays empty.
        if (!options.hooks.timed_out) {
            // A deadline timer outlives its client and may fire after the test: it holds the
            // list it writes to, never the fixture.
            options.hooks.timed_out = [seen = timed_out_](std::string_view method) {
                std::lock_guard lock(seen->mutex);
                seen->methods.emplace_back(method);
            };
        }
        auto fd = rt::block_on(connect_socket(server_->descriptor().endpoint));
        EXPECT_TRUE(fd);
        return rt::block_on(LoopsClient::open(std::move(*fd), options));
    }
    LoopsClient::Ptr connect(ClientOptions options = {}) {
        auto client = try_connect(options);
        EXPECT_TRUE(client) << client.error().message;
        // A failed connection gives null, so callers stop with ASSERT_TRUE(client) before using
        // it.
        return client ? *client : nullptr;
    }
    // Opens a project on the connection, as every request but "hello" needs.
    void open_project(const LoopsClient::Ptr& client) {
        json::Json params{{"repo", (tmp_ / "repo").string()}, {"out", (tmp_ / "out").string()}};
        auto [id, reply] = rt::block_on(client->answer("project.open", params));
        // A fatal assertion returns from this helper alone: the calling test goes on, with the
        // call left unfinished.
        ASSERT_TRUE(std::holds_alternative<json::Json>(reply));
        client->finish(id, rpc::kSucceeded);
    }
    std::vector<json::Json> received_with(std::string_view method) {
        std::vector<json::Json> out;
        for (auto& m : server_->received())
            if (m.is_object() && m.contains("method") && m["method"] == method) out.push_back(m);
        return out;
    }
    std::vector<std::string> timed_out() {
        std::lock_guard lock(timed_out_->mutex);
        return timed_out_->methods;
    }
    // Polls until `done` holds or the time is up.
    template <typename F> bool eventually(F done, std::chrono::milliseconds within = std::chrono::milliseconds(5000)) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look after the time is up catches a condition that came true during the final
        // sleep.
        return done();
    }

    tavix::testing::TempDir tmp_;
    std::optional<tavix::testing::ScopedEnv> xdg_;
    std::unique_ptr<FakeLoopsServer> server_;
    struct TimedOut {
        std::mutex mutex;
        std::vector<std::string> methods;
    };
    std::shared_ptr<TimedOut> timed_out_ = std::make_shared<TimedOut>();
};

} // namespace tavix::studio::loops::testing
