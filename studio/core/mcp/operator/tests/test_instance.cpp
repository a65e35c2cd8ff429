// An instance for the end-to-end tests: the real operator endpoint on loopback over a
// context with one open, trusted project (the first argument) whose model server is the
// scripted fake, reached through the real loop runner. It writes "port N", then one
// "event NAME" line per event the interface would receive, and ends when standard input ends
// (events are polled from the host and printed as they come). A line "ask" on standard input
// posts a run question of the project, answered "asked REQUEST_ID". The fake never answers
// "read.projectSummary", so read tools can be seen cut off (after 300 ms here, their answer
// still naming their limit).
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/mcp/operator/server.hpp"
#include "studio/core/stand_in/agent_asking.hpp"
#include "studio/core/tests/fake_host.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::mutex out_lock;

// The connection of a run that asked: it takes every answer.
class Asker final : public tavix::studio::AskingConnection {
public:
    std::expected<void, std::string> take(const std::string&) override { return {}; }
    std::expected<void, std::string> reply(const std::string&, std::string_view) override { return {}; }
};

std::optional<tavix::json::Json> answer(const std::string& method, const tavix::json::Json& params) {
    using tavix::json::Json;
    if (method == "read.projectSummary") return std::nullopt;
    if (method == "snapshot.import" || method == "snapshot.export")
        return Json{{"result", {{"path", params.value("path", Json())}}}};
    return Json{{"result", {{"ok", true}}}};
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::studio;
    if (argc != 3) {
        std::cerr << "usage: mcp_test_instance PROJECT DATA_DIR\n";
        return 2;
    }
    auth::turn_on_demo_bypass(); // the route answers only a signed-in user
    caps::replace_state_for_tests(nullptr);
    std::filesystem::path project = std::filesystem::canonical(argv[1]);
    const std::filesystem::path data_dir(argv[2]);
    std::filesystem::create_directories(data_dir / "run");
    ::setenv("XDG_RUNTIME_DIR", (data_dir / "run").c_str(), 1);
    if (auto trusted = workspaces::trust::remember_trusted_workspace_in(data_dir, project); !trusted) {
        std::cerr << trusted.error() << "\n";
        return 1;
    }
    tavix::testing::loops::FakeServerOptions options;
    options.state_dir = data_dir / "instances" / std::to_string(::getpid());
    options.answerer = answer;
    auto loops = tavix::testing::loops::FakeLoopsServer::start(std::move(options));
    if (!loops) {
        std::cerr << loops.error() << "\n";
        return 1;
    }
    auto host = std::make_shared<testing::FakeHost>(data_dir);
    auto ctx = Ctx::create(host);
    ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
    auto services = std::make_shared<mcp::Services>(*mcp::Services::of_loop_runner());
    services->refreshed_view = [](Ctx, std::filesystem::path) -> rt::Task<void> { co_return; };
    auto server = mcp::OperatorServer::create(ctx, mcp::catalog::tools(), services);
    server->cut_read_tools_after(std::chrono::milliseconds(300));
    mcp::SocketAddress bound;
    auto endpoint = mcp::serve_operator(server, "127.0.0.1:0", &bound);
    if (!endpoint) {
        std::cerr << endpoint.error() << "\n";
        return 1;
    }
    {
        std::lock_guard hold(out_lock);
        std::cout << "port " << bound.port << std::endl;
    }
    // Events reach the printed lines from here; a test reading them waits for the line itself.
    std::atomic<bool> done{false};
    std::thread printer([&] {
        std::size_t printed = 0;
        while (!done) {
            {
                std::lock_guard hold(host->mutex);
                std::lock_guard out(out_lock);
                for (; printed < host->emitted.size(); ++printed)
                    std::cout << "event " << host->emitted[printed].first << std::endl;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::string line;
    int asked = 0;
    while (std::getline(std::cin, line)) {
        if (line != "ask") continue;
        tavix::json::Json question{{"tool", "bash"},    {"written", "ls /etc"},
                                   {"folder", "/etc"},  {"choices", {"once", "run", "reject"}},
                                   {"loop", "checker"}, {"scope", "auth"}};
        auto id = services->asking->asked(ctx, "s" + std::to_string(++asked), project, std::move(question),
                                          std::make_shared<Asker>());
        std::lock_guard hold(out_lock);
        std::cout << "asked " << id << std::endl;
    }
    done = true;
    printer.join();
    return 0;
}
