// tavix-fake-loops-server: the fake model server as a child process, for tests that need a
// server which really exits, is killed, or outlives its client.
//   tavix-fake-loops-server --state-dir DIR --script FILE [--instance-id ID]
//                           [--protocol-version N] [--pid N] [--transcript FILE]
// Runs until its script exits or kills it, or until SIGTERM or SIGINT (exit code 0).
#include "common/log.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int usage(std::string_view problem) {
    tavix::log("fake-loops", "{}", problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::testing::loops;
    FakeServerOptions options;
    std::filesystem::path script_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage(std::string("missing value for ") + argv[i]);
        std::string_view value = argv[++i];
        if (arg == "--state-dir")
            options.state_dir = value;
        else if (arg == "--script")
            script_path = value;
        else if (arg == "--instance-id")
            options.instance_id = value;
        else if (arg == "--transcript")
            options.transcript = value;
        else if (arg == "--protocol-version" || arg == "--pid") {
            auto n = number(value);
            if (!n) return usage("not a number: " + std::string(value));
            if (arg == "--pid")
                options.pid = *n;
            else
                options.protocol_version = *n;
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }
    if (options.state_dir.empty() || script_path.empty()) return usage("--state-dir and --script are required");
    auto script = load_script(script_path);
    if (!script) return usage(script.error());
    options.script = std::move(*script);
    options.on_exit = [](int code, bool killed) {
        if (killed) ::kill(::getpid(), SIGKILL);
        std::_Exit(code);
    };

    // The signals are taken here, not by the server's threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto server = FakeLoopsServer::start(std::move(options));
    if (!server) return usage(server.error());
    tavix::log("fake-loops", "listening on {}", (*server)->paths().socket.string());
    int received = 0;
    sigwait(&signals, &received);
    (*server)->stop();
    return 0;
}
