#pragma once
// A context with one open project and a stand-in model server for the operator tests.
#include "studio/core/ctx.hpp"
#include "studio/core/mcp/operator/boundary.hpp"
#include "studio/core/stand_in/auth.hpp"
#include "studio/core/tests/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::studio::mcp::test {

class FakeLoops final : public LoopsClient {
public:
    std::mutex mutex;
    std::vector<std::pair<std::string, json::Json>> calls;
    std::map<std::string, Result<json::Json>> answers; // by method; null result when absent

    rt::Task<Result<json::Json>> answer(std::string_view method, json::Json params) override {
        std::lock_guard hold(mutex);
        calls.emplace_back(std::string(method), std::move(params));
        auto it = answers.find(std::string(method));
        co_return it == answers.end() ? Result<json::Json>(json::Json()) : it->second;
    }
};

struct World {
    tavix::testing::TempDir temp;
    std::filesystem::path project = temp / "repo";
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(temp / "data");
    Ctx ctx = Ctx::create(host);
    std::shared_ptr<FakeLoops> loops = std::make_shared<FakeLoops>();
    std::shared_ptr<int> refreshes = std::make_shared<int>(0);
    std::shared_ptr<Services> services = std::make_shared<Services>();

    World() {
        auth::turn_on_demo_bypass(); // the route answers only a signed-in user
        std::filesystem::create_directories(project);
        project = std::filesystem::canonical(project);
        ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
        services->client =
            [l = loops](const Ctx&, const std::filesystem::path&) -> Result<std::shared_ptr<LoopsClient>> { return l; };
        services->refreshed_view = [r = refreshes](Ctx, std::filesystem::path) -> rt::Task<void> {
            ++*r;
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
