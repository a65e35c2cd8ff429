// A served instance as a child process, the program itself, signed in, with one trusted
// project open whose model server is the fake one, told to leave "component.restore"
// unanswered: commands that wait on the model server hold no other command, SIGTERM still
// ends the instance at once, and renames at once end with the page told the saved name.
// Clients without the token (half-sent heads, near-complete bodies) shut no one out and hold
// no memory, and waiting calls, whether their clients left or stay, take no slot from others.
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
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::server::served_instance_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Json;
using ::tavix::http::test::Client;
using ::tavix::http::test::Fetched;
using ::tavix::http::test::FetchOptions;
using ::tavix::http::test::RawConnection;

constexpr std::string_view kWaiting = "component.restore";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a served instance starts with besides its project.
struct Start {
    // The soft open-file limit it starts with (a desktop's usual one, under the hard limit).
    std::optional<std::uint64_t> soft_open_files;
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
            command.args.insert(command.args.begin(),
                                fmt::format("ulimit -Sn {} && exec \"$0\" \"$@\"", *start.soft_open_files));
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
                           {"TAVIX_FAKE_LOOPS_UNANSWERED", std::string(kWaiting)},
                           {"TAVIX_FAKE_LOOPS_TRANSCRIPT", transcript().string()}};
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

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

TEST(ServedInstance, CommandsThatWaitOnTheModelServerHoldNoOtherCommand) {
    ServedInstance served;
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json restore{{"repoDir", served.project().string()}, {"key", "cart"}};

    // More waiting bodies than any pool of a fixed size the served mode ever had.
    constexpr std::size_t kWaitingCalls = 20;
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (std::size_t i = 0; i < kWaitingCalls; ++i) {
        callers.emplace_back([&] {
            Client own;
            (void)served.invoke(own, "component_restore", restore, std::chrono::seconds(60));
            ++answered;
        });
    }
    const bool all_waiting =
        eventually([&] { return served.received(kWaiting) == kWaitingCalls; }, std::chrono::seconds(20));
    EXPECT_TRUE(all_waiting) << served.received(kWaiting) << " of " << kWaitingCalls << " reached the model server\n"
                             << served.err();

    for (const char* name : {"features", "workspaces_current"}) {
        const auto asked = Clock::now();
        auto got = served.invoke(client, name, Json::object(), std::chrono::seconds(5));
        const auto took = Clock::now() - asked;
        EXPECT_EQ(got.status, 200) << name << ": " << got.body << got.error;
        EXPECT_LT(took, std::chrono::seconds(1)) << name;
    }
    EXPECT_EQ(answered.load(), 0) << "the waiting calls still wait";

    const auto [code, took] = served.terminate();
    EXPECT_EQ(code, 0) << served.err();
    EXPECT_LT(took, std::chrono::seconds(1));
    for (auto& t : callers) t.join();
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
        std::vector<Json> out;
        for (;;) {
            out.clear();
            std::size_t at = 0;
            for (auto end = text_.find("\n\n"); end != std::string::npos; end = text_.find("\n\n", at)) {
                std::string_view block(text_.data() + at, end - at);
                at = end + 2;
                std::string event;
                std::string data;
                std::size_t from = 0;
                while (from <= block.size()) {
                    auto line_end = block.find('\n', from);
                    if (line_end == std::string_view::npos) line_end = block.size();
                    const std::string_view line = block.substr(from, line_end - from);
                    if (line.starts_with("event: ")) event = line.substr(7);
                    if (line.starts_with("data: ")) data = line.substr(6);
                    from = line_end + 1;
                }
                if (event == name) out.push_back(json::parse(data).value_or(Json()));
            }
            if (out.size() >= count) return out;
            const std::string more = connection_.read_until("\n\n");
            if (more.empty()) return out;
            text_ += more;
        }
    }

private:
    RawConnection connection_;
    std::string text_;
};

TEST(ServedInstance, RenamesAtOnceEndWithThePageToldTheSavedName) {
    ServedInstance served;
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    const Json current = json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value();
    ASSERT_TRUE(current.is_object()) << current;
    const std::string id = current["id"];
    EventStream events(served);
    const fs::path registry = served.data() / "instances" / fmt::format("{}.json", served.pid());

    struct Rounds {
        int rounds;
        int renames;
    };
    std::size_t told = 0;
    int stale = 0;
    for (const Rounds r : {Rounds{100, 2}, Rounds{20, 8}}) {
        for (int round = 0; round < r.rounds; ++round) {
            std::vector<std::thread> renames;
            for (int t = 0; t < r.renames; ++t) {
                renames.emplace_back([&, t] {
                    Client own;
                    auto got = served.invoke(own, "workspaces_rename",
                                             Json{{"id", id}, {"name", fmt::format("name {}.{}", round, t)}});
                    EXPECT_EQ(got.status, 200) << got.body;
                });
            }
            for (auto& t : renames) t.join();
            told += static_cast<std::size_t>(r.renames);
            const auto changed = events.until("workspace-changed", told);
            ASSERT_EQ(changed.size(), told);
            const Json saved = json::parse(slurp(served.data() / "workspaces.json")).value()["workspaces"][0]["name"];
            const Json shown =
                json::parse(served.invoke(client, "workspaces_current", Json::object()).body).value_or(Json())["name"];
            const Json entry = json::parse(slurp(registry)).value_or(Json())["workspace"];
            const Json last = changed.back()["name"];
            if (last != saved || shown != saved || entry != saved) ++stale;
            EXPECT_EQ(last, saved) << r.renames << " renames, round " << round;
            EXPECT_EQ(shown, saved);
            EXPECT_EQ(entry, saved);
        }
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

// ---- clients that cannot name the token, and clients that leave -----------------------------

// A call of component.restore ends after the 30 s the method is held to, and frees its
// connection then: every call here reaches the model server well before that.
constexpr auto kReachWithin = std::chrono::seconds(15);
// A desktop's usual soft limit; the instance serves with the hard one.
constexpr std::uint64_t kDesktopSoftLimit = 1024;
// Long enough for a loaded machine, short against the minutes a held-out client waited.
constexpr auto kAnswerWithin = std::chrono::seconds(5);

// This test process may hold as many connections as its hard limit allows.
std::uint64_t raise_own_limit() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    now.rlim_cur = now.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_max == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(now.rlim_max);
}

Start desktop_limits() {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= kDesktopSoftLimit) return {};
    return Start{kDesktopSoftLimit};
}

// A field of /proc/<pid>/status in bytes ("VmRSS").
std::uint64_t status_bytes(int pid, std::string_view field) {
    std::istringstream lines(slurp(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// "soft hard" of the open-file limit in /proc/<pid>/limits.
std::string open_file_limits(int pid) {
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

std::vector<int> children_of(int pid) {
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

Exchanged exchange_raw(std::uint16_t port, const std::string& request, bool head_only = false) {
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

std::string invoke_request(const ServedInstance& served, std::string_view name, std::string_view body) {
    return fmt::format("POST /api/invoke/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       name, served.token(), body.size(), body);
}

std::string initialize_request() {
    const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                             R"("2025-03-26","capabilities":{}}})";
    return fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
}

// What a token holder still gets: a command, a new event stream, and the operator's initialize.
void expect_served(const ServedInstance& served, std::uint16_t operator_port) {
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

TEST(ServedInstance, ServesWithTheHardOpenFileLimitAndGivesItsChildrenTheirs) {
    const Start start = desktop_limits();
    if (!start.soft_open_files) GTEST_SKIP() << "the hard open-file limit is no higher than a desktop's soft one";
    ServedInstance served(start);
    ASSERT_TRUE(served.listening()) << served.err();
    Client client;
    // A command on the project starts its model server, a child of the instance.
    const Json restore{{"repoDir", served.project().string()}, {"key", "cart"}};
    std::thread waiting([&] {
        Client own;
        (void)served.invoke(own, "component_restore", restore, std::chrono::seconds(60));
    });
    EXPECT_TRUE(eventually([&] { return served.received(kWaiting) == 1; }, std::chrono::seconds(20))) << served.err();
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const std::string hard = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
    EXPECT_EQ(open_file_limits(served.pid()), hard + " " + hard);
    std::size_t children = 0;
    for (int child : children_of(served.pid())) {
        ++children;
        EXPECT_EQ(open_file_limits(child), fmt::format("{} {}", kDesktopSoftLimit, hard))
            << slurp(fmt::format("/proc/{}/cmdline", child));
    }
    EXPECT_GE(children, 1u);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
    waiting.join();
}

TEST(ServedInstance, HalfSentHeadsWithoutTheTokenShutNothingOut) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();

    // More than either port's reading cap, each head never finished.
    constexpr int kHeads = 300;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < kHeads; ++i) {
        for (auto [port, head] : {std::pair{served.port(), "POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
                                  std::pair{operator_port, "POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\n"}}) {
            held.push_back(std::make_unique<RawConnection>(port));
            EXPECT_TRUE(held.back()->send(head));
        }
    }
    expect_served(served, operator_port);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

// Sends each request's head and all but the last byte of its body, as far as the server takes
// them: until every connection has sent that much or was closed, or none took a byte for a
// while.
void send_near_complete(std::vector<std::unique_ptr<RawConnection>>& connections, const std::string& head,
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

TEST(ServedInstance, NearCompleteBodiesWithoutTheTokenHoldNoMoreThanTheBudgets) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    const std::uint16_t operator_port = served.operator_port();
    ASSERT_NE(operator_port, 0) << served.err();
    Client client;
    ASSERT_EQ(served.invoke(client, "features", Json::object()).status, 200);
    const std::uint64_t before = status_bytes(served.pid(), "VmRSS");

    // The body cap of both ports, announced and all but sent.
    constexpr std::size_t kBody = std::size_t{4} << 20;
    constexpr int kBodies = 250;
    const std::string served_head =
        fmt::format("POST /api/invoke/features HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: {}\r\n\r\n",
                    kBody);
    const std::string operator_head =
        fmt::format("POST /operator HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n\r\n",
                    kBody);
    std::vector<std::unique_ptr<RawConnection>> to_served, to_operator;
    for (int i = 0; i < kBodies; ++i) {
        to_served.push_back(std::make_unique<RawConnection>(served.port()));
        to_operator.push_back(std::make_unique<RawConnection>(operator_port));
    }
    std::thread served_sender([&] { send_near_complete(to_served, served_head, kBody); });
    send_near_complete(to_operator, operator_head, kBody);
    served_sender.join();

    // The two ports' budgets (32 MiB each), and room for the allocator's own keeping.
    constexpr std::uint64_t kBudgets = std::uint64_t{64} << 20;
    constexpr std::uint64_t kMargin = std::uint64_t{96} << 20;
    const std::uint64_t after = status_bytes(served.pid(), "VmRSS");
    EXPECT_LT(after, before + kBudgets + kMargin)
        << "resident " << (before >> 20) << " MiB before, " << (after >> 20) << " MiB after";
    // The senders go with a reset. (Closed in order instead, every byte they had queued is
    // still delivered and read, a budget's worth at a time, before a newcomer's body gets its
    // share: on a port without the token, a flood of bodies delays the others while it lasts.)
    for (auto* connections : {&to_served, &to_operator}) {
        for (auto& c : *connections) {
            linger hard{1, 0};
            ::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        connections->clear();
    }
    expect_served(served, operator_port);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

// Sends `n` calls that wait on the model server, each on a connection of its own, and waits
// until every one has reached it. The first goes alone: the calls that find no model-server
// connection yet each open one, and a few hundred at one instant are a storm of their own.
void place_waiting_calls(const ServedInstance& served, std::vector<std::unique_ptr<RawConnection>>& callers,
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

TEST(ServedInstance, WaitingCallsWhoseClientsHungUpLeaveNoSlotTaken) {
    raise_own_limit();
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    // More than the reading cap; each call waits on the model server after its client went.
    constexpr std::size_t kCalls = 300;
    {
        std::vector<std::unique_ptr<RawConnection>> callers;
        place_waiting_calls(served, callers, kCalls);
    }
    Client client;
    const auto asked = Clock::now();
    auto got = served.invoke(client, "features", Json::object(), kAnswerWithin);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

TEST(ServedInstance, AsManyLiveWaitingCallsAsTheLimitAllowsLeaveCommandsServed) {
    // Each waiting call holds a descriptor here, and counts two in the instance (open_files.hpp).
    constexpr std::size_t kCalls = 1'000;
    const std::uint64_t hard = raise_own_limit();
    const std::size_t instance_cap = proc::waiting_connections_cap(hard, 2, ::tavix::http::kMaxConnections);
    if (hard < kCalls + 256 || instance_cap <= kCalls)
        GTEST_SKIP() << "the hard open-file limit (" << hard << ") allows " << instance_cap
                     << " waiting calls, fewer than " << kCalls;
    ServedInstance served(desktop_limits());
    ASSERT_TRUE(served.listening()) << served.err();
    std::vector<std::unique_ptr<RawConnection>> callers;
    place_waiting_calls(served, callers, kCalls);
    Client client;
    const auto asked = Clock::now();
    auto got = served.invoke(client, "features", Json::object(), kAnswerWithin);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_LT(Clock::now() - asked, kAnswerWithin);
    EXPECT_EQ(served.terminate().first, 0) << served.err();
}

} // namespace
} // namespace tavix::studio::server::served_instance_test
