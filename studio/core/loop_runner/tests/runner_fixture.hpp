#pragma once
// A context on a temporary data folder with a trusted project, and the scripted fake model
// server published as this instance's own server, so the runner connects to it over a real
// Unix socket the way it connects to a real one.
#include "studio/core/caps/caps.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/attach.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/telemetry/tests/captured.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tavix::studio::testing {

namespace fs = std::filesystem;
using json::Json;
using loops_wire::cancel::CancelReason;
using store::setup_record::PauseCause;
using tavix::testing::loops::FakeLoopsServer;
using tavix::testing::loops::FakeServerOptions;

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_ / "run");
        fs::create_directories(project_);
        xdg_.emplace("XDG_RUNTIME_DIR", (tmp_ / "run").string());
        caps::replace_state_for_tests(nullptr);
        host_ = std::make_shared<FakeHost>(tmp_ / "data");
        ctx_.emplace(Ctx::create(host_));
        // As start-up does: the controller's thread ends tasks as their exits arrive.
        controller().init(*ctx_);
        ASSERT_TRUE(workspaces::trust::remember_trusted_workspace(tmp_ / "data", project_));
        (void)telemetry::testing::take_captured();
    }
    void TearDown() override {
        // Stop what still runs and let every task wind down while its server is still there.
        std::vector<std::uint64_t> live;
        {
            auto runs = runner().runs().lock();
            for (const auto& [id, run] : *runs) live.push_back(id);
        }
        for (std::uint64_t id : live) (void)runner().stop(ctx(), id, CancelReason::Person);
        EXPECT_TRUE(eventually([&] {
            for (auto& payload : emitted("task-update"))
                if (!exit_code(payload["id"].get<std::uint64_t>())) return false;
            return true;
        })) << "a task did not end";
        // The exits of those tasks are handled before the context (and then the process) ends.
        controller().close_exits(std::chrono::seconds(30));
        ctx_.reset();
        servers_.clear();
    }

    Ctx& ctx() { return *ctx_; }
    loop_runner::LoopRunner& runner() { return (*ctx_)->loop_runner(); }
    controller::PipelineController& controller() { return (*ctx_)->pipeline_controller(); }
    fs::path host_folder() { return tmp_ / "data" / "instances" / std::to_string(::getpid()); }

    FakeLoopsServer& serve(std::string_view script, std::optional<std::uint32_t> pid = std::nullopt) {
        auto parsed = tavix::testing::loops::parse_script(script);
        EXPECT_TRUE(parsed) << parsed.error();
        FakeServerOptions options;
        options.pid = pid;
        options.state_dir = host_folder();
        options.script = std::move(*parsed);
        options.default_wait = std::chrono::milliseconds(20'000);
        auto server = FakeLoopsServer::start(std::move(options));
        EXPECT_TRUE(server) << server.error();
        servers_.push_back(std::move(*server));
        return *servers_.back();
    }
    FakeLoopsServer& server() { return *servers_.back(); }

    // Connects to the last fake straight through its socket, for a server this instance did
    // not start (one whose process id the test makes up).
    void connect_directly() {
        runner().set_connector_for_tests(
            [endpoint = server().descriptor().endpoint, out = tmp_ / "out"](
                Ctx, fs::path dir) -> rt::Task<std::expected<loop_runner::ClientPtr, loops::ConnectError>> {
                auto fd = co_await loops::connect_socket(endpoint);
                if (!fd) co_return std::unexpected(loops::ConnectError::from_text("nothing listens there"));
                auto client = co_await loops::LoopsClient::open(std::move(*fd));
                if (!client) co_return std::unexpected(loops::ConnectError::from_text(client.error().message));
                Json params = Json::object();
                params["repo"] = dir.string();
                params["out"] = out.string();
                auto [id, reply] = co_await (*client)->answer("project.open", std::move(params));
                (*client)->finish(id, loops::rpc::kSucceeded);
                co_return *client;
            });
    }

    // The messages of a method the server received, in order.
    std::vector<Json> received(std::string_view method) {
        std::vector<Json> out;
        for (auto& m : server().received())
            if (m.is_object() && m.contains("method") && m["method"] == method) out.push_back(m);
        return out;
    }
    std::vector<std::string> methods_received() {
        std::vector<std::string> out;
        for (auto& m : server().received())
            if (m.is_object() && m.contains("method") && m["method"].is_string()) out.push_back(m["method"]);
        return out;
    }
    std::vector<Json> emitted(std::string_view name) {
        std::lock_guard lock(host_->mutex);
        std::vector<Json> out;
        for (auto& [event, payload] : host_->emitted)
            if (event == name) out.push_back(payload);
        return out;
    }
    std::vector<Json> captured(std::string_view name) {
        std::vector<Json> out;
        for (auto& [event, properties] : telemetry::testing::take_captured())
            if (event == name) out.push_back(properties);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> notified() {
        std::lock_guard lock(host_->mutex);
        return host_->notified;
    }
    // Waits until `done` holds; the bound only keeps a broken test from hanging.
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // The agent-exit code of a task, once it ended.
    std::optional<int> exit_code(std::uint64_t task) {
        for (auto& payload : emitted("agent-exit"))
            if (payload["id"] == task) return payload["code"].get<int>();
        return std::nullopt;
    }
    int wait_exit(std::uint64_t task) {
        EXPECT_TRUE(eventually([&] { return exit_code(task).has_value(); })) << "task " << task << " did not end";
        return exit_code(task).value_or(-1);
    }
    Json task(std::uint64_t id) { return controller().task(id).value_or(Json()); }

    tavix::testing::TempDir tmp_;
    fs::path project_ = tmp_ / "project";
    std::optional<tavix::testing::ScopedEnv> xdg_;
    std::shared_ptr<FakeHost> host_;
    std::optional<Ctx> ctx_;
    std::vector<std::unique_ptr<FakeLoopsServer>> servers_;
};

// A component row as read.components answers it.
inline Json row(std::string key, std::uint32_t triage_due = 0, std::uint32_t fixing_due = 0) {
    return Json{{"key", key},
                {"name", key},
                {"description", ""},
                {"role", "central"},
                {"triageDue", triage_due},
                {"fixingDue", fixing_due}};
}

} // namespace tavix::studio::testing
