// An instance for the end-to-end tests: the real operator endpoint on loopback over a
// context with one open, trusted project (the first argument) whose model server is the
// scripted fake, reached through the real loop runner. It writes "port N", then one
// "event NAME" line per event the interface would receive, and ends when standard input ends
// (events are polled from the host and printed as they come). A line "ask" on standard input
// posts a run question of the project, answered "asked REQUEST_ID". The fake never answers
// "read.projectSummary", so read tools can be seen cut off (after 300 ms here, their answer
// still naming their limit). A third argument names a file where the fake writes every
// message it receives, one a line.
//
// For agent runs the fake has two components, cart and orders, and a scan scope; a checker run
// never ends by itself (a cancel ends it), a coverage run reports the folders /srv/a and /srv/b
// nobody answered (its retry does not), and a discovery answers its definition back as "echo".
// While the file "slow-models" lies in the data folder, "models" is answered after 1.5 s.
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/mcp/operator/server.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::mutex out_lock;

tavix::json::Json scope_at(std::uint64_t revision) {
    tavix::studio::loops_wire::ScanScopeSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.can_start = true;
    auto written = tavix::json::to_json(snapshot);
    return written ? *written : tavix::json::Json();
}

tavix::json::Json run_result(const tavix::json::Json& params) {
    using tavix::json::Json;
    Json result{{"failed", false}, {"lines", Json::array()}};
    const std::string name = params.value("name", "");
    if (name == "discovery") result["echo"] = params.value("definition", "");
    if (name == "coverage" && !params.contains("reconsider")) {
        const std::string scope = params.value("scope", "");
        Json steps = Json::array({Json{{"loop", "coverage"}, {"scope", scope}}});
        result["unanswered"] =
            Json::array({Json{{"folder", "/srv/a"}, {"calls", {"read /srv/a/x"}}, {"steps", steps}},
                         Json{{"folder", "/srv/b"}, {"calls", {"read /srv/b/y"}}, {"steps", steps}}});
    }
    return result;
}

// The connection of a run that asked: it takes every answer.
class Asker final : public tavix::studio::mcp::runs::AskingConnection {
public:
    std::expected<void, std::string> take(const std::string&) override { return {}; }
    std::expected<void, std::string> reply(const std::string&, std::string_view) override { return {}; }
};

std::optional<tavix::json::Json> answer(const std::filesystem::path& data_dir, const std::string& method,
                                        const tavix::json::Json& params) {
    using tavix::json::Json;
    if (method == "read.projectSummary") return std::nullopt;
    if (method == "snapshot.import" || method == "snapshot.export")
        return Json{{"result", {{"path", params.value("path", Json())}}}};
    if (method == "read.components")
        return Json{{"result", Json::parse(R"([{"key":"cart","name":"Cart","description":"","role":"central"},
                                                {"key":"orders","name":"Orders","description":"","role":"central"}])")}};
    if (method == "models") {
        std::error_code ec;
        if (std::filesystem::exists(data_dir / "slow-models", ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return Json{{"result", Json::array()}};
    }
    if (method == "scan.scope.get") return Json{{"result", scope_at(3)}};
    if (method == "scan.scope.set") return Json{{"result", scope_at(4)}};
    if (method == "scan.scope.start") return Json{{"result", nullptr}};
    if (method == "read.componentSummary") return Json{{"result", {{"model", nullptr}, {"properties", Json::array()}}}};
    if (method == "run") {
        if (params.value("name", "") == "checker") return std::nullopt;
        return Json{{"result", run_result(params)}};
    }
    return Json{{"result", {{"ok", true}}}};
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::studio;
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: mcp_test_instance PROJECT DATA_DIR [TRANSCRIPT]\n";
        return 2;
    }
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
    options.answerer = [data_dir](const std::string& method, const tavix::json::Json& params) {
        return answer(data_dir, method, params);
    };
    if (argc == 4) options.transcript = argv[3];
    auto loops = tavix::testing::loops::FakeLoopsServer::start(std::move(options));
    if (!loops) {
        std::cerr << loops.error() << "\n";
        return 1;
    }
    auto host = std::make_shared<testing::FakeHost>(data_dir);
    auto ctx = Ctx::create(host);
    ctx->demo_bypass().turn_on(); // the route answers only a signed-in user
    ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
    auto services = std::make_shared<mcp::Services>(*mcp::Services::of_loop_runner());
    services->refreshed_view = [](Ctx, std::filesystem::path) -> rt::Task<void> { co_return; };
    services->show_landed = [](Ctx, std::filesystem::path, std::vector<std::string>) -> rt::Task<void> { co_return; };
    auto server = mcp::OperatorServer::create(ctx, mcp::run_tools::catalog_tools(), services);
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
        using tavix::studio::loops_wire::PermissionAnswer;
        tavix::studio::loops_wire::PermissionQuestion question{
            "bash",    "ls /etc", "/etc", {PermissionAnswer::Once, PermissionAnswer::Run, PermissionAnswer::Reject},
            "checker", "auth"};
        auto id = ctx->agent_asking().asked(ctx, "s" + std::to_string(++asked), project, std::move(question),
                                            std::make_shared<Asker>());
        std::lock_guard hold(out_lock);
        std::cout << "asked " << id << std::endl;
    }
    done = true;
    printer.join();
    return 0;
}
