// An instance for the end-to-end tests: the real operator endpoint on loopback over a
// context with one open project (the first argument) and a stand-in model server. It writes
// "port N", then one "event NAME" line per event the interface would receive, and ends when
// standard input ends (events are polled from the host and printed as they come). The stand-in server never answers
// "read.projectSummary", so read tools can be seen cut off (after 300 ms here, their answer still naming their limit).
#include "studio/core/mcp/operator/server.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::mutex out_lock;

class StandInServer final : public tavix::studio::LoopsClient {
public:
    tavix::studio::rt::Task<tavix::Result<tavix::json::Json>> answer(std::string_view method,
                                                                     tavix::json::Json params) override {
        if (method == "read.projectSummary") {
            boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
            co_await never.async_wait(boost::asio::use_awaitable);
        }
        if (method == "snapshot.import" || method == "snapshot.export")
            co_return tavix::json::Json{{"path", params["path"]}};
        co_return tavix::json::Json{{"ok", true}};
    }
};

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::studio;
    if (argc != 3) {
        std::cerr << "usage: mcp_test_instance PROJECT DATA_DIR\n";
        return 2;
    }
    auth::turn_on_demo_bypass(); // the route answers only a signed-in user
    std::filesystem::path project = std::filesystem::canonical(argv[1]);
    auto host = std::make_shared<testing::FakeHost>(std::filesystem::path(argv[2]));
    auto ctx = Ctx::create(host);
    ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
    auto services = std::make_shared<mcp::Services>();
    auto server_end = std::make_shared<StandInServer>();
    services->client = [server_end](const Ctx&,
                                    const std::filesystem::path&) -> tavix::Result<std::shared_ptr<LoopsClient>> {
        return server_end;
    };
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
    while (std::getline(std::cin, line)) {
    }
    done = true;
    printer.join();
    return 0;
}
