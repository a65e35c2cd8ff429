// `tavix-studio serve` driven as a browser and an operator would: the printed address, the
// token and its cookie, every command over HTTP, the event stream with its replay, the
// attached flag, hostile requests, and the orderly end on SIGTERM.
#include "common/http/tests/http_client.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/child.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace tavix::e2e::served_test {
namespace {
namespace fs = std::filesystem;
using http::test::Client;
using http::test::RawConnection;

// Each test starts the real program as a child through Served, takes the printed address from
// first_line, splits it with parse_address into port, base and token, and then talks to it over
// HTTP through invoke, Client or RawConnection. The order matters: the address must be read before
// a request can be made, and all_output must come after the child has ended, because it reads
// until the pipe closes. Each Served has its own temporary root with the data folder and the
// captured standard error, so tests share no files; what they can share is the machine's ports,
// which HeldPort and port_free deal with.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One running `tavix-studio serve`, its standard output read through a pipe.
class Served {
public:
    // Spawning is checked with EXPECT, which does not leave the constructor, so a failed start
    // yields an object with pid_ -1; the other methods guard against that value.
    Served(std::vector<std::string> args, bool demo, std::optional<fs::path> project = std::nullopt)
        : root_("tavix-served-e2e") {
        fs::create_directories(data());
        studio::proc::Command command;
        command.program = TAVIX_STUDIO_PATH;
        command.args = {"serve"};
        for (auto& a : args) command.args.push_back(a);
        if (project) command.args.push_back(project->string());
        command.cwd = root_.path();
        // Port 0 lets the system pick a free operator port, so servers running at the same time do
        // not collide, and the data folder keeps the child inside this test's root.
        command.env_set = {{"TAVIX_STUDIO_DATA_DIR", data().string()},
                           {"TAVIX_STUDIO_OPERATOR_ADDR", "127.0.0.1:0"},
                           {"TAVIX_STUDIO_NOTIFY_CMD", ""},
                           {"TAVIX_STUDIO_DEMO", demo ? "1" : "0"}};
        int fds[2];
        // Close-on-exec keeps these descriptors out of other programs started meanwhile. The
        // parent closes its copy of the write end after the spawn; with that copy open, reading
        // would not meet the end of output when the child exits.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out_ = fds[0];
        // Standard error goes to a file rather than a second pipe, so err() can read it at any
        // moment while the child runs, and a long log cannot fill a pipe and stall the child.
        const int err = ::open((root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto child = studio::proc::spawn(command, studio::proc::ChildStreams{false, fds[1], err});
        ::close(fds[1]);
        ::close(err);
        EXPECT_TRUE(child) << child.error();
        if (child) pid_ = child->pid();
    }
    // A test that leaves early through an ASSERT has not ended the child, so it is killed and
    // reaped here. The members are destroyed after this body, so the process is gone before root_
    // is.
    ~Served() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    fs::path data() const { return root_ / "data"; }
    std::string err() const { return slurp(root_ / "stderr.txt"); }
    int pid() const { return pid_; }

    // Standard output until the first line end (or its end): bounded by the child's exit.
    std::string first_line() {
        // One read may bring part of a line or more than a line. All of it is kept in stdout_, so
        // what follows the first line is still there for all_output.
        while (stdout_.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            // The 120 seconds apply to each wait for data, not to the whole loop; a timeout or an
            // error ends it with what has arrived.
            if (::poll(&p, 1, 120'000) <= 0) break;
            char buf[4096];
            const auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            stdout_.append(buf, static_cast<std::size_t>(n));
        }
        // Without a line end find gives npos, and substr then returns the whole text, possibly
        // empty, which parse_address turns into port 0.
        return stdout_.substr(0, stdout_.find('\n'));
    }
    // Everything written to standard output, once the process has ended.
    std::string all_output() {
        char buf[4096];
        // Reads block until the write end is closed, so call this after wait or terminate. The
        // bytes are added to those first_line already took, which makes the result the complete
        // output.
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) stdout_.append(buf, static_cast<std::size_t>(n));
        return stdout_;
    }
    // The exit code after SIGTERM (or -signal).
    int terminate() {
        // Never signal without a child: kill(-1) would reach every process of the user.
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return wait();
    }
    // Waits without a time limit for the child to end by itself or by a signal sent before, and
    // reaps it.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // After reaping, the system may give the pid to another process; this flag stops the
        // destructor from signalling it.
        waited_ = true;
        // An exit code comes back as 0 to 255 and a death by signal as a negative number, so a
        // child ended by SIGKILL gives -9 and cannot pass for an orderly exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    // Declared first, so it exists before the child is started in it and is destroyed last.
    tavix::testing::TempDir root_;
    int pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    // Shared by first_line and all_output: everything read from the pipe so far.
    std::string stdout_;
};

http::test::FetchOptions headers_only(http::Headers headers) {
    http::test::FetchOptions o;
    o.headers = std::move(headers);
    return o;
}

struct Address {
    std::string base; // http://127.0.0.1:PORT
    // 0 marks a line that could not be parsed; tests assert on it before they use the other
    // fields.
    std::uint16_t port = 0;
    std::string token;
};

Address parse_address(const std::string& line) {
    // Anchored at both ends, so extra text, another host, or a token that is not exactly 64
    // lower-case hexadecimal digits makes the parse fail.
    static const ::tavix::testing::Pattern form("^http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})$");
    const auto m = form.match(line);
    if (!m) return {};
    Address a;
    a.port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
    a.base = "http://127.0.0.1:" + (*m)[1];
    a.token = (*m)[2];
    return a;
}

// A missing header gives nullopt, which compares unequal to any expected text, so a test fails
// plainly instead of reading an absent value.
std::optional<std::string> header(const http::test::Fetched& f, std::string_view name) {
    if (auto v = http::find_header(f.headers, name)) return std::string(*v);
    return std::nullopt;
}

// Sends the token in the Authorization header, so it works without a cookie or a query parameter.
// An empty type leaves out the Content-Type header altogether.
http::test::Fetched invoke(Client& client, const Address& a, const std::string& name, const std::string& body,
                           std::string type = "application/json") {
    http::test::FetchOptions o;
    o.method = "POST";
    o.body = body;
    o.headers = {{"Authorization", "Bearer " + a.token}};
    if (!type.empty()) o.headers.push_back({"Content-Type", type});
    return client.fetch(a.base + "/api/invoke/" + name, o);
}

std::vector<fs::path> lock_files(const fs::path& data) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error code forms end the walk instead of throwing when the folder is missing or changes
    // under a running server; what was found until then is returned.
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() == "lock" && it->is_regular_file()) out.push_back(it->path());
    }
    return out;
}

// The ids of the events in an event-stream text.
std::vector<std::uint64_t> ids_in(const std::string& text) {
    std::vector<std::uint64_t> out;
    // An id counts only at the start of a line and with its line end present, so "id: 60" cut off
    // before the rest of "id: 600" is not taken for an event.
    static const ::tavix::testing::Pattern id_line("(^|\n)id: ([0-9]+)\n");
    for (const auto& m : id_line.search_all(text)) out.push_back(std::stoull(m[2]));
    return out;
}

// Both ends are included: range(511, 600) has 90 numbers, and a start above the end gives an empty
// list.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (auto i = from; i <= to; ++i) out.push_back(i);
    return out;
}

TEST(ServedMode, PrintsOneAddressAndGuardsEveryPathWithTheToken) {
    // Port 0 asks the system for a free port, so the real number is known only from the printed
    // line.
    Served served({"--port", "0"}, true);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    Client client;

    auto refused = client.fetch(a.base + "/");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "");

    auto page = client.fetch(a.base + "/?token=" + a.token);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!doctype html>"), std::string::npos);
    EXPECT_EQ(header(page, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(page, "set-cookie"),
              "tavix_studio_token_" + std::to_string(a.port) + "=" + a.token + "; Path=/; SameSite=Strict");
    auto policy = header(page, "content-security-policy");
    // Must stop the test here, since the next line dereferences the value.
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find("script-src 'self'"), std::string::npos);

    // A reload without the token, through the cookie of this port only.
    auto reload = client.fetch(
        a.base + "/", headers_only({{"Cookie", "tavix_studio_token_" + std::to_string(a.port) + "=" + a.token}}));
    EXPECT_EQ(reload.status, 200);
    // The token is right and only the port in the cookie's name differs, so the refusal shows that
    // the name is checked too.
    auto other_port = client.fetch(a.base + "/", headers_only({{"Cookie", "tavix_studio_token_1=" + a.token}}));
    EXPECT_EQ(other_port.status, 401);

    EXPECT_EQ(served.terminate(), 0) << served.err();
    // Compared as a whole after the exit: the address is the one line on standard output, so a
    // script can read it, while other messages such as the MCP line go to standard error.
    EXPECT_EQ(served.all_output(), "http://127.0.0.1:" + std::to_string(a.port) + "/?token=" + a.token + "\n");
    EXPECT_NE(served.err().find("MCP server: http://127.0.0.1:"), std::string::npos) << served.err();
}

TEST(ServedMode, CommandsAnswerThroughTheSharedTable) {
    Served served({"--port", "0"}, true);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    Client client;
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        int status;
        // Empty for a case that should succeed; the loop then skips the checks of the error
        // object.
        std::string error_prefix;
        // Whether the error object should carry "failureClass": the refusals with 400 and 404
        // below do, while the command that ran and failed with 500 does not.
        bool has_class;
    };
    // The last two cases send the same broken body. Declared as JSON it is refused with 400; as
    // text/plain it is not parsed and the command answers 200.
    const std::vector<Case> cases = {
        {"features", "{}", "application/json", 200, "", false},
        {"no_such_command", "{}", "application/json", 404, "unknown command 'no_such_command'", true},
        {"legacy_project_state", "{}", "application/json", 400, "argument 'repoDir': ", true},
        {"project_focus", "{\"dir\":\"/nowhere\"}", "application/json", 500, "/nowhere is not an open project", false},
        {"features", "{\"garbled", "application/json", 400, "the request body is not JSON", true},
        {"features", "{\"garbled", "text/plain", 200, "", false},
    };
    for (const auto& c : cases) {
        auto r = invoke(client, a, c.name, c.body, c.type);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(header(r, "content-type"), "application/json") << c.name;
        auto body = json::parse(r.body);
        ASSERT_TRUE(body) << c.name << ": " << r.body;
        if (c.error_prefix.empty()) continue;
        EXPECT_TRUE((*body)["error"].get<std::string>().starts_with(c.error_prefix)) << r.body;
        EXPECT_EQ(body->contains("failureClass"), c.has_class) << r.body;
    }
    // GET is not how commands are sent.
    auto get = client.fetch(a.base + "/api/invoke/features", headers_only({{"Authorization", "Bearer " + a.token}}));
    EXPECT_EQ(get.status, 405);

    // Every name of the one table answers over HTTP as a known command, with JSON.
    const auto table = studio::commands::CommandTable::standard();
    // The list is sorted first because the comparison below is by position, and names() gives its
    // names in sorted order. It ties the table to the catalog, so a command missing from either
    // fails here.
    std::vector<std::string> listed(std::begin(studio::commands::catalog::kCommandNames),
                                    std::end(studio::commands::catalog::kCommandNames));
    std::ranges::sort(listed);
    ASSERT_EQ(table.names(), listed); // every command of the list is tried
    std::map<std::string, json::Json> answers;
    // Each command gets an empty argument object. Those that need arguments answer 400 and those
    // that cannot do their work 500; what must not happen is 404, which would mean that the name
    // is not served.
    for (const auto& name : table.names()) {
        auto r = invoke(client, a, name, "{}");
        EXPECT_NE(r.status, 404) << name << ": " << r.body;
        EXPECT_TRUE(r.status == 200 || r.status == 400 || r.status == 500) << name << ": " << r.status;
        auto body = json::parse(r.body);
        EXPECT_TRUE(body) << name << ": " << r.body;
        // Kept by name so that the checks below can look at single answers without calling the
        // commands again.
        if (body) answers[std::string(name)] = std::move(*body);
    }
    // A few answers by their contents: the demo's seeded workspace, nothing asked or paused,
    // and no crash reporting in served mode.
    EXPECT_EQ(answers["agent_asking"], json::Json::array());
    EXPECT_EQ(answers["setups_paused"], json::Json::array());
    EXPECT_EQ(answers["features"]["demo"], true);
    EXPECT_EQ(answers["features"]["reporting"], false);
    const json::Json& current = answers["workspaces_current"];
    EXPECT_EQ(current["name"], "demo-ecommerce") << current;
    // The checks after this one index projects[0], so the test must stop if the list is empty.
    ASSERT_EQ(current["projects"].size(), 1u) << current;
    EXPECT_EQ(current["projects"][0]["dir"], (served.data() / "demo-ecommerce").string()) << current;
    EXPECT_EQ(current["focus"], current["projects"][0]["dir"]);
    // The argument was left out of "{}", and the message shows that an absent argument is read as
    // null.
    EXPECT_EQ(answers["stat_path"]["error"], "argument 'path': invalid type: null, expected a string");
    EXPECT_EQ(served.terminate(), 0) << served.err();
}

TEST(ServedMode, TheGateRefusesWhileNobodyIsSignedIn) {
    // Demo mode is off and the data folder is new, so there is no stored sign-in.
    Served served({"--port", "0"}, false);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    Client client;
    auto r = invoke(client, a, "features", "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body).value()["failureClass"], "missing");
    // The status command has to pass the gate, or a client could not find out that signing in is
    // needed.
    EXPECT_EQ(invoke(client, a, "auth_status", "{}").status, 200);
    // The program writes the line after the address this test waits for, and a loaded machine
    // may answer both requests before it: wait for it before the termination signal, which
    // would end the program before it writes it.
    const std::string line = "not signed in \u2014 run: tavix-studio login";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads the whole file again every 20 ms for at most 60 seconds; the EXPECT after the loop
    // decides, so a timeout shows up as a failure with the log.
    while (served.err().find(line) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(served.err().find(line), std::string::npos) << served.err();
    EXPECT_EQ(served.terminate(), 0) << served.err();
}

TEST(ServedMode, EventsReplayAfterTheirLastIdThenGoOnLive) {
    tavix::testing::TempDir project_root("tavix-served-project");
    // Symbolic links in the temporary path are resolved once, so the command line and the
    // project_focus calls name the folder by the same spelling.
    const fs::path project = fs::canonical(project_root.path());
    std::ofstream(project / "README.md") << "# shop\n";
    Served served({"--port", "0", "--trust-folder"}, true, project);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    Client client;
    auto attached = [&] { return client.fetch(a.base + "/api/attached?token=" + a.token).body; };
    EXPECT_EQ(attached(), R"({"attached":false})");

    // Leaves out the blank line that ends a request, so the second connection can still add its
    // Last-Event-ID header.
    const std::string request_head = "GET /api/events?token=" + a.token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A raw connection is needed because an event stream has no end, and a fetch that waits for
    // the complete response would not return.
    RawConnection live(a.port);
    ASSERT_TRUE(live.send(request_head + "\r\n"));
    // The response head has arrived, so the stream is open before the first focus change is sent
    // and before attached is asked again.
    ASSERT_NE(live.read_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
    EXPECT_EQ(attached(), R"({"attached":true})");

    const std::string focus = json::to_compact(json::Json{{"dir", project.string()}});
    // Each focus change is one "workspace-changed" event; six clients at once keep this short.
    std::vector<std::thread> senders;
    // Atomic because all the senders add to it. They only count, and the assertion is made after
    // the join, where it can end the test.
    std::atomic<int> failed{0};
    for (int t = 0; t < 6; ++t) {
        senders.emplace_back([&] {
            // One client for each thread, so no connection is shared between threads.
            Client own;
            for (int i = 0; i < 100; ++i)
                if (invoke(own, a, "project_focus", focus).status != 200) ++failed;
        });
    }
    for (auto& t : senders) t.join();
    ASSERT_EQ(failed.load(), 0);
    // Six senders times 100 calls make ids 1 to 600. Equality with the full range shows that
    // concurrent changes lose, repeat or reorder nothing, and that no event came before the first
    // call.
    const auto seen = ids_in(live.read_until("id: 600\n"));
    EXPECT_EQ(seen, range(1, 600));

    RawConnection again(a.port);
    // A client that last saw 510 gets the 90 events from 511 to 600 and none it already had.
    ASSERT_TRUE(again.send(request_head + "Last-Event-ID: 510\r\n\r\n"));
    auto replayed = again.read_until("id: 600\n");
    EXPECT_EQ(ids_in(replayed), range(511, 600));
    // Sent while the second connection is open: 601 must arrive after the replay as a live event,
    // with no replayed id before it.
    ASSERT_EQ(invoke(client, a, "project_focus", focus).status, 200);
    EXPECT_EQ(ids_in(again.read_until("id: 601\n")), std::vector<std::uint64_t>{601});

    live.close();
    again.close();
    // The server notices the departure on its own; wait for that, bounded by the test timeout.
    while (attached() != R"({"attached":false})") std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The lock and the instance file are first shown to exist, so their absence after SIGTERM
    // proves a removal and not merely that they were never made.
    EXPECT_FALSE(lock_files(served.data()).empty());
    EXPECT_TRUE(fs::exists(served.data() / "instances" / (std::to_string(served.pid()) + ".json")));
    EXPECT_EQ(served.terminate(), 0) << served.err();
    EXPECT_TRUE(lock_files(served.data()).empty());
    EXPECT_FALSE(fs::exists(served.data() / "instances" / (std::to_string(served.pid()) + ".json")));
}

TEST(ServedMode, HostileRequestsAreRefusedAndTheServerGoesOn) {
    Served served({"--port", "0"}, true);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    {
        RawConnection garbage(a.port);
        // The explicit length is needed because the data has a zero byte, at which a plain C
        // string would end. It counts 5 leading bytes, 7 letters and 4 line-end characters: 16.
        garbage.send(std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16));
        EXPECT_EQ(http::test::status_of(garbage.read_to_close()), 400);
    }
    {
        RawConnection big_header(a.port);
        // The header value alone is 102,400 bytes, and the answer must be 431 rather than a plain
        // 400.
        big_header.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
        EXPECT_EQ(http::test::status_of(big_header.read_to_close()), 431);
    }
    {
        RawConnection big_body(a.port);
        // The body is announced as 67,108,864 bytes but a single one is sent, so 413 has to come
        // from the announced length, without waiting for the rest.
        big_body.send("POST /api/invoke/features?token=" + a.token +
                      " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(64 << 20) + "\r\n\r\n{");
        EXPECT_EQ(http::test::status_of(big_body.read_to_close()), 413);
    }
    {
        // Half a body, then gone.
        RawConnection half(a.port);
        // 100 bytes are announced and 5 sent before the close, so the server is left with a body
        // that cannot be completed.
        half.send("POST /api/invoke/features?token=" + a.token +
                  " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":");
        half.close();
    }
    Client client;
    // A new client gets a normal answer, so none of the connections above has stopped or blocked
    // the server.
    EXPECT_EQ(invoke(client, a, "features", "{}").status, 200);
    EXPECT_EQ(served.terminate(), 0) << served.err();
}

TEST(ServedMode, ArgumentErrorsExitTwoAndAnOpenBindWarns) {
    auto bad = tavix::testing::run_child({TAVIX_STUDIO_PATH, "serve", "--port", "x"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, "--port must be a number (got 'x')\n");
    // The same bad port follows -h, and help still wins with exit code 0.
    auto help = tavix::testing::run_child({TAVIX_STUDIO_PATH, "serve", "-h", "--port", "x"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("tavix-studio serve [--port N]")) << help.out;

    Served open({"--port", "0", "--bind", "0.0.0.0"}, true);
    EXPECT_TRUE(open.first_line().starts_with("http://")) << open.err();
    // The warning follows the address this test waits for: wait for it before the termination
    // signal, which would end the program before it writes it on a loaded machine.
    const std::string warning =
        "WARNING: serving on 0.0.0.0, which other machines can reach; the access token travels unencrypted";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open.err().find(warning) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(open.err().find(warning), std::string::npos) << open.err();
    EXPECT_EQ(open.terminate(), 0);
}

// A listening socket on 127.0.0.1:port, closed with the value.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // fd_ stays -1 and error_ stays 0, so the port counts as neither held nor taken by
        // another, and the port tests are skipped.
        if (fd_ < 0) return;
        // As the server binds: a port left in TIME_WAIT counts as free.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Listening matters as well as binding: on Linux, sockets with SO_REUSEADDR may share a
        // port as long as none of them listens. On failure the descriptor stays open until the
        // destructor, and errno is saved at once.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) error_ = errno;
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return fd_ >= 0 && error_ == 0; }
    // Someone else listens there.
    bool taken_by_another() const { return error_ == EADDRINUSE; }

private:
    int fd_ = -1;
    int error_ = 0;
};

bool port_free(std::uint16_t port) {
    // The temporary releases the port again before the caller gets the answer, so the result holds
    // only for that moment.
    return HeldPort(port).held();
}

// The precondition shared by the two port tests: 7000 is taken, by the test or by another
// program of this machine.
bool take_7000(std::optional<HeldPort>& holder) {
    // Built in place because HeldPort cannot be copied. The caller's optional owns it, which keeps
    // the port occupied until the test ends.
    holder.emplace(7000);
    return holder->held() || holder->taken_by_another();
}

TEST(ServedMode, AnExplicitPortInUseEndsTheModeWithoutASearch) {
    std::optional<HeldPort> holder;
    if (!take_7000(holder)) GTEST_SKIP() << "127.0.0.1:7000 can be neither taken nor found taken";
    Served served({"--port", "7000"}, true);
    // No signal is sent: the program must end by itself with code 1.
    EXPECT_EQ(served.wait(), 1) << served.err();
    EXPECT_EQ(served.all_output(), "") << "no address is printed: nothing else was tried";
    const std::string err = served.err();
    const std::string prefix = "cannot listen on 127.0.0.1:7000: ";
    const auto at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    // Cuts the text between the prefix and the line end. With the prefix of 33 characters at 0 and
    // a line end at 55, this takes the 22 characters from 33 on.
    const std::string reason = err.substr(at + prefix.size(), err.find('\n', at) - at - prefix.size());
    // Compared with strerror and not a fixed text, because the wording depends on the platform.
    EXPECT_EQ(reason, std::strerror(EADDRINUSE)) << err;
}

TEST(ServedMode, WithoutAPortTheSearchGoesFrom7000ToTheNextFreeOne) {
    std::optional<HeldPort> holder;
    if (!take_7000(holder)) GTEST_SKIP() << "127.0.0.1:7000 can be neither taken nor found taken";
    if (!port_free(7001)) GTEST_SKIP() << "127.0.0.1:7001 is taken on this machine";
    Served served({}, true);
    const auto a = parse_address(served.first_line());
    ASSERT_NE(a.port, 0) << served.err();
    const std::uint16_t port = a.port;
    // The server must be gone before port_free(7001) below, or its own listener would make the
    // port look taken.
    EXPECT_EQ(served.terminate(), 0) << served.err();
    // Skips only if another port was chosen and 7001 is now occupied. If 7001 is still free, the
    // search passed over a free port and the check below fails.
    if (port != 7001 && !port_free(7001)) GTEST_SKIP() << "another program took 127.0.0.1:7001 meanwhile";
    EXPECT_EQ(port, 7001);
}

} // namespace
} // namespace tavix::e2e::served_test
