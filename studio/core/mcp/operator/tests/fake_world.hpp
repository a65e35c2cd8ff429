#pragma once
// A context with one open, trusted project whose model server is the scripted fake, published
// as this instance's own server: the tools reach it through the real loop runner over a real
// Unix socket. The fake answers every request by method from `answers`.
#include "studio/core/auth/status.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavix::studio::mcp::test {

struct FakeLoops {
    std::mutex mutex;
    std::vector<std::pair<std::string, json::Json>> calls; // every request but the greeting and the open
    std::map<std::string, Result<json::Json>> answers;     // by method; null result when absent
    std::set<std::string, std::less<>> unanswered;         // methods left without an answer

    std::optional<json::Json> answer(const std::string& method, const json::Json& params) {
        std::lock_guard hold(mutex);
        calls.emplace_back(method, params);
        if (unanswered.count(method)) return std::nullopt;
        auto it = answers.find(method);
        if (it == answers.end()) return json::Json{{"result", nullptr}};
        if (!it->second) return json::Json{{"error", {{"code", -32000}, {"message", it->second.error()}}}};
        return json::Json{{"result", *it->second}};
    }
};

// Starts the fake for the data folder's instance of this process.
inline std::unique_ptr<tavix::testing::loops::FakeLoopsServer> serve_fake(const std::filesystem::path& data_dir,
                                                                          std::shared_ptr<FakeLoops> loops) {
    tavix::testing::loops::FakeServerOptions options;
    options.state_dir = data_dir / "instances" / std::to_string(::getpid());
    options.answerer = [loops](const std::string& method, const json::Json& params) {
        return loops->answer(method, params);
    };
    auto server = tavix::testing::loops::FakeLoopsServer::start(std::move(options));
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

struct World {
    tavix::testing::TempDir temp;
    std::filesystem::path project = temp / "repo";
    tavix::testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", (temp / "run").string()};
    std::shared_ptr<FakeLoops> loops = std::make_shared<FakeLoops>();
    std::unique_ptr<tavix::testing::loops::FakeLoopsServer> server; // declared first: outlives the context
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(temp / "data");
    Ctx ctx = Ctx::create(host);
    std::shared_ptr<int> refreshes = std::make_shared<int>(0);
    // The components announced as landed, in order (set and read on the runtime's threads).
    std::shared_ptr<std::vector<std::string>> landed = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Services> services = std::make_shared<Services>();

    World() {
        ctx->demo_bypass().turn_on(); // the route answers only a signed-in user
        caps::replace_state_for_tests(nullptr);
        std::filesystem::create_directories(temp / "run");
        std::filesystem::create_directories(project);
        project = std::filesystem::canonical(project);
        EXPECT_TRUE(workspaces::trust::remember_trusted_workspace_in(temp / "data", project));
        server = serve_fake(temp / "data", loops);
        ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
        services->client = Services::of_loop_runner()->client;
        services->refreshed_view = [r = refreshes](Ctx, std::filesystem::path) -> rt::Task<void> {
            ++*r;
            co_return;
        };
        services->show_landed = [l = landed](Ctx, std::filesystem::path,
                                             std::vector<std::string> names) -> rt::Task<void> {
            for (auto& n : names) l->push_back(std::move(n));
            co_return;
        };
    }
    std::vector<std::string> events(const std::string& name) {
        std::lock_guard hold(host->mutex);
        std::vector<std::string> out;
        for (const auto& [n, payload] : host->emitted)
            if (n == name) out.push_back(payload.dump());
        return out;
    }
};

} // namespace tavix::studio::mcp::test
