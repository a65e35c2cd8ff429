#pragma once
// A served instance as a child process, the program itself, signed in, with one trusted
// project open whose model server is the fake one, told to leave "component.restore" (or other
// methods) unanswered; and the clients the served tests talk to it with.
#include "common/http/server.hpp"
#include "common/http/tests/http_client.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/proc/open_files.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::server::served_instance_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;
using ::tavix::http::test::Client;
using ::tavix::http::test::Fetched;
using ::tavix::http::test::FetchOptions;
using ::tavix::http::test::RawConnection;

inline constexpr std::string_view kWaiting = "component.restore";

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a served instance starts with besides its project.
struct Start {
    // The soft open-file limit it starts with (a desktop's usual one, under the hard limit).
    std::optional<std::uint64_t> soft_open_files;
    // The hard one too (the instance then serves with this limit).
    bool hard_too = false;
    // The model server's methods left unanswered.
    std::string unanswered = std::string(kWaiting);
    // More of the instance's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // The read deadline of both its ports, when shorter than theirs (their other deadlines
    // shrink with it).
    std::optional<std::chrono::milliseconds> read_deadline;
};

class ServedInstance {
public:
    explicit ServedInstance(Start start = {}) : root_("tavix-served-instance") {
        fs::create_directories(data());
        fs::create_directories(root_ / "run");
        fs::create_directories(project());
        std::ofstream(project() / "README.md") << "# shop\n";
        EXPECT_TRUE(studio::auth::write_identity(
            data() / studio::auth::kAuthFileName,
            studio::auth::Identity{"tester@example.com", "u-1", std::nullopt, std::nullopt}));
        proc::Command command;
        command.program = TAVIX_STUDIO_PATH;
        command.args = {"serve", "--port", "0", "--trust-folder", project().string()};
        if (start.soft_open_files) {
            // The shell gives way to the program: the pid stays the instance's.
            command.args.insert(command.args.begin(), command.program);
            command.args.insert(
                command.args.begin(),
                fmt::format("ulimit -Sn {} && {}exec \"$0\" \"$@\"", *start.soft_open_files,
                            start.hard_too ? fmt::format("ulimit -Hn {} && ", *start.soft_open_files) : std::string()));
            command.args.insert(command.args.begin(), "-c");
            command.program = "/bin/sh";
        }
        command.cwd = root_.path();
        command.env_set = {{"TAVIX_STUDIO_DATA_DIR", data().string()},
                           {"TAVIX_STUDIO_OPERATOR_ADDR", "127.0.0.1:0"},
                           {"TAVIX_STUDIO_NOTIFY_CMD", ""},
                           {"TAVIX_STUDIO_DEMO", "0"},
                           {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                           {"TAVIX_LOOPS_BIN", TAVIX_FAKE_LOOPS_SERVER_BIN},
                           {"TAVIX_FAKE_LOOPS_UNANSWERED", start.unanswered},
                           {"TAVIX_FAKE_LOOPS_TRANSCRIPT", transcript().string()}};
        for (auto& kv : start.env) command.env_set.push_back(kv);
        if (start.read_deadline)
            command.env_set.emplace_back("TAVIX_STUDIO_READ_DEADLINE_MS", std::to_string(start.read_deadline->count()));
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out_ = fds[0];
        const int err = ::open((root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto child = proc::spawn(command, proc::ChildStreams{false, fds[1], err});
        ::close(fds[1]);
        ::close(err);
        EXPECT_TRUE(child) << child.error();
        if (child) pid_ = child->pid();
        read_address();
    }
    ~ServedInstance() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ServedInstance(const ServedInstance&) = delete;
    ServedInstance& operator=(const ServedInstance&) = delete;

    fs::path data() const { return root_ / "data"; }
    fs::path project() const { return root_ / "shop"; }
    fs::path transcript() const { return root_ / "transcript.jsonl"; }
    std::string err() const { return slurp(root_ / "stderr.txt"); }
    // The operator's port, from the line the instance prints.
    std::uint16_t operator_port() const {
        static const ::tavix::testing::Pattern line("MCP server: http://127\\.0\\.0\\.1:([0-9]+)/operator");
        std::optional<::tavix::testing::Pattern::Groups> m;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!(m = line.search(err())) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m ? static_cast<std::uint16_t>(std::stoi((*m)[1])) : 0;
    }
    int pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    bool listening() const { return port_ != 0; }

    Fetched invoke(Client& client, const std::string& name, const Json& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        FetchOptions o;
        o.method = "POST";
        o.body = json::to_compact(args);
        o.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
        o.timeout = timeout;
        return client.fetch(fmt::format("http://127.0.0.1:{}/api/invoke/{}", port_, name), o);
    }

    // The requests of a method the model server received so far.
    std::size_t received(std::string_view method) const {
        std::size_t n = 0;
        std::istringstream lines(slurp(transcript()));
        for (std::string line; std::getline(lines, line);) {
            auto message = json::parse(line);
            if (message && message->is_object() && message->value("method", "") == method) ++n;
        }
        return n;
    }

    // SIGTERM; the exit code (or -signal) and how long the instance took to end.
    std::pair<int, Clock::duration> terminate() {
        if (pid_ <= 0) return {-1, {}};
        const auto sent = Clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), Clock::now() - sent};
    }

private:
    void read_address() {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 120'000) <= 0) return;
            char buf[4096];
            const auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return;
            line.append(buf, static_cast<std::size_t>(n));
        }
        static const ::tavix::testing::Pattern form("^http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})\n");
        const auto m = form.search(line);
        if (!m) return;
        port_ = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        token_ = (*m)[2];
    }

    tavix::testing::TempDir root_;
    int pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::uint16_t port_ = 0;
    std::string token_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The event stream of the served page: its blocks, as they arrive.
class EventStream {
public:
    explicit EventStream(const ServedInstance& served) : connection_(served.port()) {
        EXPECT_TRUE(connection_.send(
            fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", served.token())));
        EXPECT_NE(connection_.read_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
    }
    // The payloads of the events of that name, once `count` of them have arrived in all.
    std::vector<Json> until(std::string_view name, std::size_t count) {
        const std::string wanted(name);
        for (;;) {
            take_blocks();
            if (events_[wanted].size() >= count) return events_[wanted];
            const std::string more = connection_.read_until("\n\n");
            if (more.empty()) return events_[wanted];
            text_ += more;
        }
    }

    // The ids of every event that arrived so far, in their order.
    const std::vector<std::uint64_t>& ids() const { return ids_; }

private:
    RawConnection connection_;
    std::string text_;
    std::size_t at_ = 0;
    std::map<std::string, std::vector<Json>> events_;
    std::vector<std::uint64_t> ids_;

    // The blocks that came since the last look, by event name.
    void take_blocks() {
        for (auto end = text_.find("\n\n", at_); end != std::string::npos; end = text_.find("\n\n", at_)) {
            std::string_view block(text_.data() + at_, end - at_);
            at_ = end + 2;
            std::string event;
            std::string data;
            std::string id;
            std::size_t from = 0;
            while (from <= block.size()) {
                auto line_end = block.find('\n', from);
                if (line_end == std::string_view::npos) line_end = block.size();
                const std::string_view line = block.substr(from, line_end - from);
                if (line.starts_with("id: ")) id = line.substr(4);
                if (line.starts_with("event: ")) event = line.substr(7);
                if (line.starts_with("data: ")) data = line.substr(6);
                from = line_end + 1;
            }
            if (event.empty()) continue;
            events_[event].push_back(json::parse(data).value_or(Json()));
            ids_.push_back(id.empty() ? 0 : std::stoull(id));
        }
    }
};

// A call of component.restore ends after the 30 s the method is held to, and frees its
// connection then: every call here reaches the model server well before that.
inline constexpr auto kReachWithin = std::chrono::seconds(15);
// A desktop's usual soft limit; the instance serves with the hard one.
inline constexpr std::uint64_t kDesktopSoftLimit = 1024;
// Long enough for a loaded machine, short against the minutes a held-out client waited.
inline constexpr auto kAnswerWithin = std::chrono::seconds(5);

// This test process may hold as many connections as its hard limit allows.
inline std::uint64_t raise_own_limit() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    now.rlim_cur = now.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_max == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(now.rlim_max);
}

inline Start desktop_limits() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= kDesktopSoftLimit) return {};
    Start start;
    start.soft_open_files = kDesktopSoftLimit;
    return start;
}

// A field of /proc/<pid>/status in bytes ("VmRSS").
inline std::uint64_t status_bytes(int pid, std::string_view field) {
    std::istringstream lines(slurp(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// "soft hard" of the open-file limit in /proc/<pid>/limits.
inline std::string open_file_limits(int pid) {
    std::istringstream lines(slurp(fmt::format("/proc/{}/limits", pid)));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream words(line.substr(14));
        std::string soft, hard;
        words >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

inline std::vector<int> children_of(int pid) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid) out.push_back(std::stoi(name));
    }
    return out;
}

// Status of one HTTP exchange on a fresh connection; 0 when the connection was reset or
// closed first, and how long it took.
struct Exchanged {
    int status = 0;
    std::string head;
    Clock::duration took{};
};

inline Exchanged exchange_raw(std::uint16_t port, const std::string& request, bool head_only = false) {
    const auto asked = Clock::now();
    RawConnection c(port);
    Exchanged out;
    if (c.fd() < 0 || !c.send(request)) return out;
    const std::string got = head_only ? c.read_until("\r\n\r\n") : c.read_response();
    out.took = Clock::now() - asked;
    out.status = ::tavix::http::test::status_of(got);
    out.head = got.substr(0, got.find("\r\n\r\n"));
    return out;
}

inline std::string invoke_request(const ServedInstance& served, std::string_view name, std::string_view body) {
    return fmt::format("POST /api/invoke/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       name, served.token(), body.size(), body);
}

inline std::string initialize_request() {
    const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                             R"("2025-03-26","capabilities":{}}})";
    return fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
}

// What a token holder still gets: a command, a new event stream, and the operator's initialize.
inline void expect_served(const ServedInstance& served, std::uint16_t operator_port) {
    const auto command = exchange_raw(served.port(), invoke_request(served, "features", "{}"));
    EXPECT_EQ(command.status, 200) << "features: reset or refused\n" << served.err();
    EXPECT_LT(command.took, kAnswerWithin);
    const auto events =
        exchange_raw(served.port(),
                     fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", served.token()), true);
    EXPECT_EQ(events.status, 200) << "the event stream: reset or refused";
    EXPECT_NE(events.head.find("text/event-stream"), std::string::npos) << events.head;
    EXPECT_LT(events.took, kAnswerWithin);
    const auto initialized = exchange_raw(operator_port, initialize_request());
    EXPECT_EQ(initialized.status, 200) << "the operator: reset or refused";
    EXPECT_LT(initialized.took, kAnswerWithin);
}

// Sends each request's head and all but the last byte of its body, as far as the server takes
// them: until every connection has sent that much or was closed, or none took a byte for a
// while.
inline void send_near_complete(std::vector<std::unique_ptr<RawConnection>>& connections, const std::string& head,
                               std::size_t body) {
    struct Progress {
        std::size_t head = 0;
        std::size_t body = 0;
        bool over = false;
    };
    std::vector<Progress> progress(connections.size());
    for (auto& c : connections) ::fcntl(c->fd(), F_SETFL, ::fcntl(c->fd(), F_GETFL) | O_NONBLOCK);
    const std::string chunk(64 * 1024, 'x');
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (progress[i].over || progress[i].body + 1 >= body) continue;
            waiting.push_back({connections[i]->fd(), POLLOUT, 0});
            which.push_back(i);
        }
        if (waiting.empty()) return;
        // The server stopped taking bytes: its reading is as far as it goes.
        if (::poll(waiting.data(), waiting.size(), 2'000) <= 0) return;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (!(waiting[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            Progress& p = progress[which[k]];
            const int fd = waiting[k].fd;
            ssize_t n = 0;
            if (p.head < head.size()) {
                n = ::send(fd, head.data() + p.head, head.size() - p.head, MSG_NOSIGNAL);
                if (n > 0) p.head += static_cast<std::size_t>(n);
            } else {
                n = ::send(fd, chunk.data(), std::min(chunk.size(), body - 1 - p.body), MSG_NOSIGNAL);
                if (n > 0) p.body += static_cast<std::size_t>(n);
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) p.over = true; // refused and closed
        }
    }
}

// Sends `n` calls that wait on the model server, each on a connection of its own, and waits
// until every one has reached it. The first goes alone: the calls that find no model-server
// connection yet each open one, and a few hundred at one instant are a storm of their own.
inline void place_waiting_calls(const ServedInstance& served, std::vector<std::unique_ptr<RawConnection>>& callers,
                                std::size_t n) {
    const std::string restore = invoke_request(
        served, "component_restore", json::to_compact(Json{{"repoDir", served.project().string()}, {"key", "cart"}}));
    constexpr std::size_t kRound = 100;
    const std::size_t base = served.received(kWaiting);
    while (callers.size() < n) {
        const std::size_t round = callers.empty() ? 1 : std::min(kRound, n - callers.size());
        for (std::size_t i = 0; i < round; ++i) {
            callers.push_back(std::make_unique<RawConnection>(served.port()));
            EXPECT_TRUE(callers.back()->send(restore));
        }
        ASSERT_TRUE(eventually([&] { return served.received(kWaiting) == base + callers.size(); }, kReachWithin))
            << served.received(kWaiting) - base << " of " << callers.size() << " reached the model server\n"
            << served.err();
    }
}

// Under the address sanitizer freed memory waits in its quarantine (256 MB of it): none for an
// instance whose resident memory is measured, so that what is resident is what is held.
inline std::vector<std::pair<std::string, std::string>> no_quarantine() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? asan : "";
    if (!options.empty()) options += ':';
    return {{"ASAN_OPTIONS", options + "quarantine_size_mb=0"}};
}

// An open-file limit of 1,024, hard and soft: one server of the instance then holds 48 waiting
// connections and 32 streams, and the model servers 36 waiting calls (proc::connection_bounds).
inline constexpr std::uint64_t kTightLimit = 1024;

// That limit for an instance whose model server leaves `unanswered` unanswered; none when this
// process's own hard limit is lower.
inline std::optional<Start> tight_limits(std::string unanswered) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kTightLimit) return std::nullopt;
    Start start;
    start.soft_open_files = kTightLimit;
    start.hard_too = true;
    start.unanswered = std::move(unanswered);
    start.env = no_quarantine();
    return start;
}

} // namespace tavix::studio::server::served_instance_test
