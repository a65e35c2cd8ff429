// A served instance as a child process, the program itself, signed in, with one trusted
// project open whose model server is the fake one, told to leave "component.restore"
// unanswered: commands that wait on the model server hold no other command, SIGTERM still
// ends the instance at once, and renames at once end with the page told the saved name.
#include "common/http/tests/http_client.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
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

class ServedInstance {
public:
    ServedInstance() : root_("tavix-served-instance") {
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
        static const std::regex form("^http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})\n");
        std::smatch m;
        if (!std::regex_search(line, m, form)) return;
        port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        token_ = m[2].str();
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

} // namespace
} // namespace tavix::studio::server::served_instance_test
