// tavix-fake-loops-server: the fake model server as a child process, for tests that need a
// server which really exits, is killed, or outlives its client.
//   tavix-fake-loops-server --state-dir DIR --script FILE [--instance-id ID]
//                           [--protocol-version N] [--pid N] [--transcript FILE]
//                           [--fork-after-listen] [--unanswered METHOD]...
// Runs until its script exits or kills it, or until SIGTERM or SIGINT (exit code 0).
//
// It also takes the model server's own command line, as the desktop program starts it:
//   tavix-fake-loops-server serve --host DIR --exit-with stdin
// publishing itself for DIR and ending when its standard input ends. The environment then
// steers it: TAVIX_FAKE_LOOPS_SCRIPT (a script file; none: an empty script),
// TAVIX_FAKE_LOOPS_PROTOCOL (a protocol version), TAVIX_FAKE_LOOPS_TRANSCRIPT (a file),
// TAVIX_FAKE_LOOPS_EXIT=N (exit with N at once, before publishing), TAVIX_FAKE_LOOPS_KILL=1
// (be killed by SIGKILL at once), TAVIX_FAKE_LOOPS_FATAL=text (first written to
// $TAVIX_LOOPS_FATAL_FILE), TAVIX_FAKE_LOOPS_DELAY_MS=N (wait before publishing),
// TAVIX_FAKE_LOOPS_UNANSWERED=METHOD[,METHOD...] (requests of those methods are never answered).
#include "common/log.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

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

// The model server's command line: serve --host DIR --exit-with stdin.
int serve(int argc, char** argv) {
    using namespace tavix::testing::loops;
    FakeServerOptions options;
    bool exit_with_stdin = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage(std::string("missing value for ") + argv[i]);
        std::string_view value = argv[++i];
        if (arg == "--host")
            options.state_dir = value;
        else if (arg == "--exit-with" && value == "stdin")
            exit_with_stdin = true;
        else
            return usage("unknown argument " + std::string(arg));
    }
    if (options.state_dir.empty()) return usage("serve needs --host");
    if (const char* fatal = std::getenv("TAVIX_FAKE_LOOPS_FATAL")) {
        if (const char* file = std::getenv("TAVIX_LOOPS_FATAL_FILE")) {
            if (FILE* f = std::fopen(file, "w")) {
                std::fputs(fatal, f);
                std::fclose(f);
            }
        }
    }
    if (std::getenv("TAVIX_FAKE_LOOPS_KILL")) ::kill(::getpid(), SIGKILL);
    if (const char* code = std::getenv("TAVIX_FAKE_LOOPS_EXIT")) return std::atoi(code);
    if (const char* delay = std::getenv("TAVIX_FAKE_LOOPS_DELAY_MS"))
        ::usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
    if (const char* version = std::getenv("TAVIX_FAKE_LOOPS_PROTOCOL")) {
        auto n = number(version);
        if (!n) return usage("not a number: " + std::string(version));
        options.protocol_version = *n;
    }
    if (const char* transcript = std::getenv("TAVIX_FAKE_LOOPS_TRANSCRIPT")) options.transcript = transcript;
    if (const char* methods = std::getenv("TAVIX_FAKE_LOOPS_UNANSWERED")) {
        std::string_view rest = methods;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (comma != 0) options.unanswered.emplace(rest.substr(0, comma));
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
    }
    if (const char* script_path = std::getenv("TAVIX_FAKE_LOOPS_SCRIPT")) {
        auto script = load_script(script_path);
        if (!script) return usage(script.error());
        options.script = std::move(*script);
    }
    options.on_exit = [](int code, bool killed) {
        if (killed) ::kill(::getpid(), SIGKILL);
        std::_Exit(code);
    };
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto server = FakeLoopsServer::start(std::move(options));
    if (!server) return usage(server.error());
    tavix::log("fake-loops", "serving {} on {}", (*server)->paths().descriptor.string(),
               (*server)->paths().socket.string());
    if (exit_with_stdin) {
        // The end of standard input is this server's signal to go, as SIGTERM is.
        std::thread([] {
            char buf[256];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    int received = 0;
    sigwait(&signals, &received);
    (*server)->stop();
    return 0;
}

int main(int argc, char** argv) {
    using namespace tavix::testing::loops;
    if (argc >= 2 && std::string_view(argv[1]) == "serve") return serve(argc, argv);
    FakeServerOptions options;
    std::filesystem::path script_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--fork-after-listen") {
            options.fork_after_listen = true;
            continue;
        }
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
        else if (arg == "--unanswered")
            options.unanswered.emplace(value);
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
