// The MCP operator on loopback, measured beside the official TypeScript SDK's own example
// server (simpleStreamableHttp from npm) as the yardstick, with one client for both: the
// requests an SDK client sends (Accept: JSON or an event stream, the session header, the
// protocol header). For each server: tools/list and a tool call that does no work
// (read_questions with `_project`, as the stdio launcher sends it; the example's greet),
// latency p50/p99 over 1,000 sequential calls of one session, then under 16 sessions calling
// at once (1,000 calls each), with the calls a second. Options: --calls N --sessions N;
// `--benchmark_min_time=0` (the test suite's smoke run): 50 calls, 4 sessions.
#include "common/http/tests/http_client.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/mcp/operator/server.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/temp_dir.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Yardstick::start copies this list for its child and swaps in its own MCP_PORT, so the
// benchmark's own environment is left as it was.
extern char** environ;

using namespace tavix;
using Clock = std::chrono::steady_clock;
using json::Json;

namespace {

// One server under measurement: `name` labels the printed rows, `tool` and `arguments` form its
// tools/call request. Both servers go through the same client code, so the rows differ only by
// what is held here.
struct Target {
    std::string name;
    std::string url;
    std::string tool;
    Json arguments;
};

// One MCP session over one kept-alive connection.
class Session {
public:
    // Sends nothing yet; open() has to succeed before rpc() is of use, since it fetches the
    // session id that later requests carry.
    explicit Session(std::string url) : url_(std::move(url)) {}

    // Handshake in the order the protocol sets: initialize, whose answer brings the session id and
    // version, then the initialized notification carrying both. True only if the notification got
    // 202 and some answer carried a session id.
    bool open() {
        auto init = post(Json{{"jsonrpc", "2.0"},
                              {"id", 0},
                              {"method", "initialize"},
                              {"params",
                               {{"protocolVersion", "2025-06-18"},
                                {"capabilities", Json::object()},
                                {"clientInfo", {{"name", "claude-code"}, {"version", "1.0.0"}}}}}});
        if (!init || !init->contains("result")) return false;
        version_ = (*init)["result"].value("protocolVersion", std::string("2025-06-18"));
        // Goes through fetch and not post(), because a notification is answered with 202 and no
        // JSON, and post() takes anything but 200 for a failure.
        auto noted = client_.fetch(url_, options(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        return noted.status == 202 && !id_.empty();
    }

    // The answer of one request, or none when the exchange failed.
    std::optional<Json> post(const Json& message) {
        auto got = client_.fetch(url_, options(json::to_compact(message)));
        if (got.status != 200) return std::nullopt;
        // Kept for options(), which puts it on each later request. An answer without the header
        // leaves the earlier id in place.
        if (auto id = http::find_header(got.headers, "mcp-session-id")) id_ = std::string(*id);
        auto type = http::find_header(got.headers, "content-type");
        std::string text = got.body;
        if (type && type->starts_with("text/event-stream")) {
            // The answer is the last data line of the short stream.
            text.clear();
            std::size_t at = 0;
            // Each round starts from the end of the last data line and overwrites `text`, so
            // earlier events are dropped. For "data: {A}\n\ndata: {B}\n", `text` is {A} and then
            // {B}. A last line with no newline sets `at` to npos, from which find returns npos and
            // the loop ends.
            while ((at = got.body.find("data: ", at)) != std::string::npos) {
                auto end = got.body.find('\n', at);
                text = got.body.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
                at = end;
            }
        }
        // An event stream without a data line leaves `text` empty, which is no JSON document and
        // so comes back as none.
        auto parsed = json::parse(text);
        if (!parsed) return std::nullopt;
        return *parsed;
    }

    // Ids rise by one per request from 1, as initialize has already used 0. A session is used by
    // one thread at a time, so the counter needs no lock.
    std::optional<Json> rpc(const std::string& method, Json params) {
        return post(Json{{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", std::move(params)}});
    }

private:
    // Headers of every POST. While `id_` is empty, as on initialize, the session and version
    // headers are left out; both are sent from the first answer with an id onwards.
    http::test::FetchOptions options(std::string body) const {
        http::test::FetchOptions o;
        o.method = "POST";
        o.body = std::move(body);
        o.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
        if (!id_.empty()) {
            o.headers.emplace_back("Mcp-Session-Id", id_);
            o.headers.emplace_back("MCP-Protocol-Version", version_);
        }
        return o;
    }

    std::string url_;
    http::test::Client client_;
    std::string id_;
    std::string version_;
    std::int64_t next_id_ = 0;
};

enum class Kind { List, Call };

// Decides what counts as a successful call, so that a fast error doesn't improve the figures. An
// empty tool list fails, and so does a tool result marked `isError`, though it arrives as an
// ordinary `result` with status 200.
bool answered(const std::optional<Json>& answer, Kind kind) {
    if (!answer || !answer->contains("result")) return false;
    const Json& result = (*answer)["result"];
    if (kind == Kind::List) return result.contains("tools") && !result["tools"].empty();
    return result.contains("content") && !result.value("isError", false);
}

// One call of `kind`; its latency, or none when it failed.
std::optional<double> timed(Session& session, const Target& target, Kind kind) {
    // The span covers building the request, the exchange and parsing the answer, the same client
    // work for both servers. The check of the answer comes after the clock is read.
    const auto start = Clock::now();
    auto answer = kind == Kind::List
                      ? session.rpc("tools/list", Json::object())
                      : session.rpc("tools/call", Json{{"name", target.tool}, {"arguments", target.arguments}});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answered(answer, kind)) return std::nullopt;
    return ms;
}

// Latencies are in milliseconds and cover successful calls only; `failed` counts the rest. All
// zeros with a non-zero `failed` means that no call succeeded.
struct Figures {
    double p50 = 0, p99 = 0, per_second = 0;
    std::size_t failed = 0;
};

// Takes the samples by value because it sorts them. `seconds` is the wall time of the whole run,
// failed calls included, while the rate counts only the successes.
Figures summarise(std::vector<double> samples, double seconds, std::size_t failed) {
    Figures f;
    f.failed = failed;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Nearest-rank pick without interpolation: with 50 samples, p50 is index 25 and p99 is
        // index 49 (49.5 cut down). The min keeps the index inside the vector should q reach 1.
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.per_second = seconds > 0 ? static_cast<double>(samples.size()) / seconds : 0;
    return f;
}

Figures sequential(const Target& target, Kind kind, int calls) {
    Session session(target.url);
    // With no session each planned call counts as failed, so the row is marked and not left out.
    if (!session.open()) return Figures{0, 0, 0, static_cast<std::size_t>(calls)};
    for (int i = 0; i < 20; ++i) (void)timed(session, target, kind); // warm the connection and caches
    std::vector<double> samples;
    std::size_t failed = 0;
    // Taken after the warm-up, so those 20 calls count neither in the samples nor in the rate.
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (auto ms = timed(session, target, kind))
            samples.push_back(*ms);
        else
            ++failed;
    }
    return summarise(std::move(samples), std::chrono::duration<double>(Clock::now() - start).count(), failed);
}

Figures concurrent(const Target& target, Kind kind, int sessions, int calls) {
    // One vector per thread, all made before the first thread starts: the outer vector never grows
    // while they run, and each thread writes only its own element, so no lock is needed.
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(sessions));
    std::atomic<std::size_t> failed{0};
    // The extra place is the calling thread's. It lets the clock start only once each session is
    // open and warm, and stop only once the last one has finished.
    std::barrier ready(sessions + 1);
    std::barrier done(sessions + 1);
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s) {
        // `s` is captured by value as the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, s] {
            Session session(target.url);
            const bool opened = session.open();
            if (opened)
                for (int i = 0; i < 5; ++i) (void)timed(session, target, kind);
            // Reached even when open() failed. A thread that returned early would leave the others
            // and the caller waiting at the barrier for good.
            ready.arrive_and_wait();
            // A session that didn't open is charged with its full share: one of 16 sessions at
            // 1,000 calls adds 1,000 failures.
            if (!opened) failed += static_cast<std::size_t>(calls);
            for (int i = 0; opened && i < calls; ++i) {
                if (auto ms = timed(session, target, kind))
                    samples[static_cast<std::size_t>(s)].push_back(*ms);
                else
                    ++failed;
            }
            done.arrive_and_wait();
        });
    }
    ready.arrive_and_wait();
    const auto start = Clock::now();
    done.arrive_and_wait();
    // Read before the joins, so ending the threads isn't counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : threads) t.join();
    std::vector<double> all;
    // The percentiles are taken over the calls of all sessions together (16 sessions of 1,000
    // calls give up to 16,000 samples), not averaged over per-session percentiles.
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    return summarise(std::move(all), seconds, failed.load());
}

void report(const Target& target, int calls, int sessions) {
    // Each kind gets its own sequential and concurrent run, with new sessions for both, so no row
    // starts on a connection left by another.
    for (Kind kind : {Kind::List, Kind::Call}) {
        const char* what = kind == Kind::List ? "tools/list" : "tools/call";
        auto one = sequential(target, kind, calls);
        auto many = concurrent(target, kind, sessions, calls);
        std::printf("%-26s %-11s 1 session:   p50 %7.3f ms  p99 %7.3f ms  %8.0f calls/s%s\n", target.name.c_str(), what,
                    one.p50, one.p99, one.per_second, one.failed ? "  (FAILED CALLS)" : "");
        std::printf("%-26s %-11s %2d sessions: p50 %7.3f ms  p99 %7.3f ms  %8.0f calls/s%s\n", target.name.c_str(),
                    what, sessions, many.p50, many.p99, many.per_second, many.failed ? "  (FAILED CALLS)" : "");
        if (one.failed || many.failed) std::printf("  %zu and %zu calls failed\n", one.failed, many.failed);
        // Shows finished rows at once even when stdout is a pipe or a file, which would otherwise
        // be buffered.
        std::fflush(stdout);
    }
}

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed before returning so that the child can bind the port itself.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Probes by connecting and hanging up at once, which tells whether something listens on the port
// without sending a request.
bool accepting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The SDK's example server as a child on a loopback port; its request log goes nowhere.
class Yardstick {
public:
    static std::optional<Yardstick> start(std::uint16_t port, std::string* why) {
        const std::filesystem::path example =
            std::filesystem::path(TAVIX_MCP_SDK_DIR) / "dist/esm/examples/server/simpleStreamableHttp.js";
        if (!std::filesystem::exists(example)) {
            *why = example.string() + " is missing (npm ci in tests/e2e/mcp)";
            return std::nullopt;
        }
        // An inherited MCP_PORT is filtered out below, so the child finds just this one.
        const std::string port_env = "MCP_PORT=" + std::to_string(port);
        std::vector<std::string> env_text{port_env};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("MCP_PORT=")) env_text.emplace_back(*e);
        // Pointers are taken only after `env_text` is complete, since a growing vector moves its
        // strings and would leave them dangling. The closing null is what posix_spawnp needs to
        // find the end; `argv` is built the same way.
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{"node", "--import", TAVIX_MCP_LOOPBACK_PRELOAD, example.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // Returns an error number and doesn't set errno; 0 means that `pid` is valid.
        const int spawned = posix_spawnp(&pid, "node", &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            *why = "node could not be started";
            return std::nullopt;
        }
        // From here the object owns the child, so the early return below also stops it.
        Yardstick y(pid);
        // Waits up to about 10 seconds (200 rounds of 50 ms) for the server to listen. The loop
        // can end either way, so the port is asked once more afterwards.
        for (int i = 0; i < 200 && !accepting(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!accepting(port)) {
            *why = "the example server did not listen";
            return std::nullopt;
        }
        return y;
    }
    // Leaves -1 behind, so the moved-from object's destructor does nothing. Without this,
    // returning `y` from start() would kill the child that the caller has just received.
    Yardstick(Yardstick&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ~Yardstick() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting after SIGTERM reaps the child, so no zombie stays behind.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    explicit Yardstick(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Value of the first `flag` that has an argument after it, raised to at least 1: `--calls 250`
// gives 250, `--calls 0` or a word gives 1, and a trailing `--calls` gives the fallback.
int number_after(int argc, char** argv, std::string_view flag, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (flag == argv[i]) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavix::studio;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) smoke = smoke || std::string_view(argv[i]).starts_with("--benchmark_min_time");
    // Smoke mode changes only the defaults; an explicit --calls or --sessions still wins.
    const int calls = number_after(argc, argv, "--calls", smoke ? 50 : 1000);
    const int sessions = number_after(argc, argv, "--sessions", smoke ? 4 : 16);
    ::signal(SIGPIPE, SIG_IGN);

    // The operator of one open, trusted project, its model server the scripted fake.
    tavix::testing::TempDir temp{"tavix-bench-mcp"};
    // The temporary directory is resolved first, so the path opened, the path trusted and the
    // `_project` argument sent later are one spelling without symlinks.
    const auto project = std::filesystem::canonical(temp.path()) / "repo";
    const auto data_dir = std::filesystem::canonical(temp.path()) / "data";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(data_dir / "run");
    ::setenv("XDG_RUNTIME_DIR", (data_dir / "run").c_str(), 1);
    caps::replace_state_for_tests(nullptr);
    if (!workspaces::trust::remember_trusted_workspace_in(data_dir, project)) return 1;
    tavix::testing::loops::FakeServerOptions loops_options;
    loops_options.state_dir = data_dir / "instances" / std::to_string(::getpid());
    loops_options.answerer = [](const std::string&, const Json&) -> std::optional<Json> {
        return Json{{"result", {{"ok", true}}}};
    };
    auto loops = tavix::testing::loops::FakeLoopsServer::start(std::move(loops_options));
    if (!loops) {
        std::fprintf(stderr, "fake model server: %s\n", loops.error().c_str());
        return 1;
    }
    auto host = std::make_shared<tavix::studio::testing::FakeHost>(data_dir);
    auto ctx = Ctx::create(host);
    ctx->demo_bypass().turn_on(); // the route answers only a signed-in user
    ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
    // Works on a copy of the loop runner's services, so that the replaced hook stays with this
    // server. The new `refreshed_view` completes at once and does no work.
    auto services = std::make_shared<mcp::Services>(*mcp::Services::of_loop_runner());
    services->refreshed_view = [](Ctx, std::filesystem::path) -> rt::Task<void> { co_return; };
    auto server = mcp::OperatorServer::create(ctx, mcp::run_tools::catalog_tools(), services);
    // Port 0 again: the port really in use is read from `bound` for the URL.
    mcp::SocketAddress bound;
    auto endpoint = mcp::serve_operator(server, "127.0.0.1:0", &bound);
    if (!endpoint) {
        std::fprintf(stderr, "operator: %s\n", endpoint.error().c_str());
        return 1;
    }

    std::printf("MCP over streamable HTTP on loopback, %d calls per session, %d concurrent sessions\n", calls,
                sessions);
    report(Target{"tavix operator", "http://127.0.0.1:" + std::to_string(bound.port) + "/operator", "read_questions",
                  Json{{"_project", project.string()}}},
           calls, sessions);

    std::string why;
    const std::uint16_t port = free_port();
    auto yardstick = Yardstick::start(port, &why);
    // Without the yardstick the operator's rows are already printed. A smoke run still passes, so
    // it doesn't depend on node or the npm package; a full run exits with 1, as there is nothing
    // to compare with.
    if (!yardstick) {
        std::printf("SDK example server: skipped (%s)\n", why.c_str());
        return smoke ? 0 : 1;
    }
    report(Target{"SDK simpleStreamableHttp", "http://127.0.0.1:" + std::to_string(port) + "/mcp", "greet",
                  Json{{"name", "bench"}}},
           calls, sessions);
    return 0;
}
