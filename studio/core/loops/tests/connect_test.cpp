// The connect flow and the attach steps with fake model servers: in this process, as child
// processes started the way the desktop program starts its own, and held by another
// instance (a second process on the same data directory).
#include "studio/core/boot/work_objects.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/loops/host_folders.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tavix::studio::loops {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using tavix::testing::LogCapture;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::TempDir;
using tavix::testing::write_text;
using tavix::testing::loops::FakeLoopsServer;
using tavix::testing::loops::FakeServerOptions;

// Tests take this set of limits and override the field they are about. Several expected texts and
// time checks are derived from these values, such as the 1400ms floor in
// ASecondInstanceOnTheSameProjectIsRefused, so a change here has to be followed there.
ConnectLimits quick() {
    ConnectLimits l;
    l.connect = 1500ms;
    // Starting a sanitizer-built fake server can take seconds on a busy machine; no test waits
    // for this deadline to pass, so it can be generous.
    l.start = 30s;
    l.hello = 5s;
    l.retire = 3s;
    l.open_reply = 10s;
    // AnOlderServerThatCannotBeReadIsReported builds its expected message from this field, so it
    // reads "within 10000ms" and follows a change by itself.
    l.status_reply = 10s;
    return l;
}

// Each test gets its own temporary tree, runtime directory, data directory and context, so servers
// and publications of one test are not found by the next. Fake servers run either in this process,
// through serve_here, or as children started by the connect flow itself.
class Connecting : public ::testing::Test {
protected:
    // The standard work objects, with the runner's waiting notes recorded instead.
    class NoteRecording final : public boot::StandardWorkObjects, RunnerCalls {
    public:
        explicit NoteRecording(Connecting& test) : test_(test) {}
        // RunnerCalls is a private base, so outside code reaches these overrides through this
        // method and not by converting the object.
        RunnerCalls& runner_calls() override { return *this; }
        // A note with text means that the project began to wait, and an empty one that the wait is
        // over. Both are kept in call order, which the tests compare by index.
        void connect_waiting(const Ctx&, const fs::path& project, std::optional<std::string> note) override {
            std::lock_guard lock(test_.mutex_);
            test_.notes_.emplace_back(project, std::move(note));
        }
        bool quitting() const override { return false; }
        bool first_warning(const loops_wire::UsageStanding& warning) override {
            // The qualified call is needed: a plain runner_calls() would return this object again
            // and recurse without end.
            return StandardWorkObjects::runner_calls().first_warning(warning);
        }

    private:
        Connecting& test_;
    };

    // The variables are set before the context is made and before any server starts. They are held
    // in members because a local would go out of scope when SetUp returns, while the test body
    // still needs them.
    void SetUp() override {
        fs::create_directories(tmp_ / "run");
        fs::create_directories(project_);
        xdg_.emplace("XDG_RUNTIME_DIR", (tmp_ / "run").string());
        bin_.emplace("TAVIX_LOOPS_BIN", TAVIX_FAKE_LOOPS_SERVER_BIN);
        transcript_.emplace("TAVIX_FAKE_LOOPS_TRANSCRIPT", (tmp_ / "transcript").string());
        // Replaced before the context is made, so that the test does not begin with what an
        // earlier test in this process left behind.
        caps::replace_state_for_tests(nullptr);
        ctx_.emplace(Ctx::with(std::make_shared<studio::testing::FakeHost>(tmp_ / "data"),
                               std::make_unique<NoteRecording>(*this)));
    }
    // Servers in this process go first. Children are then stopped while the temporary directory
    // and the variables still exist, since those are members and outlive TearDown.
    void TearDown() override {
        servers_.clear();
        // Stop the servers this test started: they would outlive it only until the test ends.
        for (auto& [pid, root] : caps::guard::roots()) {
            // Roots that are not servers are left alone. A server is signalled through its process
            // group, hence the negative pid below.
            if (!root.server) continue;
            ::kill(-static_cast<pid_t>(pid), SIGTERM);
            // Waits up to 30 seconds (3000 times 10ms) for the end to be recorded. Running out of
            // time does not fail the test; the loop just goes on to the next root.
            for (int i = 0; i < 3000 && !server_end::recorded_end(pid); ++i) std::this_thread::sleep_for(10ms);
        }
    }

    // Runs the whole flow to its end on the calling thread. A test that needs something to happen
    // meanwhile has to start a thread before calling this.
    Connected connect_now(ConnectLimits limits = quick(), std::optional<fs::path> project = std::nullopt) {
        return rt::block_on(connect(*ctx_, project.value_or(project_), limits));
    }
    // The store folder that the connect flow would use for project_, worked out by open_params
    // without connecting. A server published here is found as the project's server, as opposed to
    // one in host_folder(), which counts as this instance's own.
    fs::path store() {
        auto prepared = open_params(*ctx_, project_);
        EXPECT_TRUE(prepared) << prepared.error();
        return prepared->first.out;
    }
    // The folder is named by the pid of the test process: with pid 4242 it is data/instances/4242.
    // Serving from here makes a fake stand for the server that this instance started.
    fs::path host_folder() { return tmp_ / "data" / "instances" / std::to_string(::getpid()); }
    // A fake server in this process, published for `state_dir`.
    FakeLoopsServer& serve_here(const fs::path& state_dir, std::string_view script, std::uint32_t version = 6,
                                std::optional<std::uint32_t> pid = std::nullopt) {
        // The checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a
        // value and so works only in void functions.
        auto parsed = tavix::testing::loops::parse_script(script);
        EXPECT_TRUE(parsed) << parsed.error();
        FakeServerOptions options;
        options.state_dir = state_dir;
        options.script = std::move(*parsed);
        // The default of 6 is the protocol that this Studio speaks. Passing 5 makes the server an
        // older one.
        options.protocol_version = version;
        // Without a pid the fake's hello names this process, so a test can tell it from a child by
        // comparing with proc::self_pid(). Tests of foreign servers pass the pid of another
        // process.
        options.pid = pid;
        options.default_wait = 5000ms;
        auto server = FakeLoopsServer::start(std::move(options));
        EXPECT_TRUE(server) << server.error();
        servers_.push_back(std::move(*server));
        // The reference stays valid when servers_ grows, since the vector holds pointers. It
        // dangles after servers_.clear(), so the loops over cases fetch a new one each time.
        return *servers_.back();
    }
    // Returns a copy, so the caller can inspect it without holding the lock.
    std::vector<std::pair<fs::path, std::optional<std::string>>> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // Counts the requests of one method in the transcript file, whichever server wrote them, as
    // the path is the same for the whole test. Lines that do not parse and messages without a
    // method, such as replies, are skipped.
    int transcript_count(std::string_view method) {
        int n = 0;
        std::istringstream in(read_text(tmp_ / "transcript"));
        for (std::string line; std::getline(in, line);) {
            auto j = json::parse(line);
            if (j && j->contains("method") && (*j)["method"] == method) ++n;
        }
        return n;
    }

    // Must stay the first member: project_ is initialised from it, and members are destroyed in
    // reverse order, so the directory outlasts whatever uses it.
    TempDir tmp_;
    fs::path project_ = tmp_ / "project";
    std::optional<ScopedEnv> xdg_, bin_, transcript_;
    std::optional<Ctx> ctx_;
    std::vector<std::unique_ptr<FakeLoopsServer>> servers_;
    // Guards notes_, which connect_waiting appends to and notes() reads.
    std::mutex mutex_;
    std::vector<std::pair<fs::path, std::optional<std::string>>> notes_;
};

// Covers the plain path: nothing is published, so the flow starts a child, records it and opens
// the project. The in-process fakes would report this process's pid, so a different pid shows that
// a real child answered.
TEST_F(Connecting, StartsItsOwnServerAndOpensTheProject) {
    auto connected = connect_now();
    ASSERT_TRUE(connected) << connected.error().message;
    auto& [client, result] = *connected;
    const std::uint32_t pid = client->hello().pid;
    EXPECT_NE(pid, proc::self_pid());
    EXPECT_TRUE(caps::guard::roots().contains(pid)) << "a started server is watched";
    auto paths = loops_wire::server_paths(store());
    ASSERT_TRUE(paths);
    // The id is derived from the store folder, so the server and this side must reach the same
    // value independently.
    EXPECT_EQ(result.project_id, paths->id);
    EXPECT_TRUE(fs::exists(host_folder() / "loops-server.log"));
    EXPECT_TRUE(fs::exists(host_folder() / "loops-server.json"));
    EXPECT_FALSE(fs::exists(host_folder() / "loops-server.starting")) << "the start marker is gone";
    EXPECT_TRUE(notes().empty());
}

TEST_F(Connecting, ASecondProjectAndAReconnectUseTheSameServer) {
    auto first = connect_now();
    ASSERT_TRUE(first) << first.error().message;
    fs::create_directories(tmp_ / "other");
    auto second = connect_now(quick(), tmp_ / "other");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->first->hello().pid, first->first->hello().pid);
    EXPECT_EQ(second->first->hello().instance_id, first->first->hello().instance_id);
    auto again = connect_now();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->first->hello().pid, first->first->hello().pid);
    // Each of the three connects sends its own project.open, although one server answers them all.
    // A count of 1 or 2 would mean that a connect returned without opening its project.
    EXPECT_EQ(transcript_count("project.open"), 3);
}

// A child that ends before it answers has to be noticed by its end and explained from its exit
// status, without sitting out the start deadline.
TEST_F(Connecting, AServerThatEndsBeforeAnsweringIsExplainedAtOnce) {
    struct Case {
        const char* env;
        const char* value;
        std::string message;
    };
    const Case cases[] = {
        {"TAVIX_FAKE_LOOPS_EXIT", "3", "Studio's background process exited with code 3."},
        {"TAVIX_FAKE_LOOPS_KILL", "1",
         "Studio ran out of memory: this computer was low on memory, and the system stopped Studio's background "
         "process. Close other apps, raise the memory Studio may use in Settings \u203a Resources, or open a "
         "sub-folder of your project so Studio has less code to work through, then try again."},
    };
    for (const auto& c : cases) {
        // Scoped to one turn of the loop, so the variable of the first case is not in force when
        // the second case starts its server.
        ScopedEnv env(c.env, c.value);
        auto t0 = std::chrono::steady_clock::now();
        auto connected = connect_now();
        ASSERT_FALSE(connected) << c.env;
        EXPECT_EQ(connected.error().message, c.message);
        EXPECT_EQ(connected.error().cause, ConnectCause::NotStarted);
        // The start limit is 30s, so a failure within 15s can only come from seeing the process
        // end.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "not at the deadline";
    }
    // With both variables set, the child leaves an error text and exits with code 1. The text
    // wins: the message quotes it and does not mention the exit code.
    ScopedEnv fatal("TAVIX_FAKE_LOOPS_FATAL", "the store is locked by another process");
    ScopedEnv exit_code("TAVIX_FAKE_LOOPS_EXIT", "1");
    auto connected = connect_now();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message,
              "Studio's background process stopped on an error: the store is locked by another process");
}

TEST_F(Connecting, AProgramThatCannotStart) {
    // Overrides the fixture's value for this test. The path is inside the temporary directory, so
    // it is known not to exist, and the error is the system's ENOENT, number 2.
    ScopedEnv bin("TAVIX_LOOPS_BIN", (tmp_ / "no-such-program").string());
    auto connected = connect_now();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message,
              "start " + (tmp_ / "no-such-program").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(connected.error().cause, ConnectCause::NotStarted);
}

// The steps of the script run in order: the older server is asked for its status, reports no runs,
// then withdraws its publication. That ends the wait for it and lets this instance start its own
// server.
TEST_F(Connecting, AnOlderServerOfTheProjectIsRetired) {
    auto& older = serve_here(store(), R"(
        {"expect": "status"}
        {"reply": {"runs": []}}
        {"unpublish": true}
    )",
                             5);
    auto connected = connect_now();
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_NE(connected->first->hello().pid, proc::self_pid()) << "this instance's own server took over";
    EXPECT_EQ(older.received().size() >= 2, true);
    bool asked_status = false;
    for (auto& m : older.received()) asked_status = asked_status || (m.contains("method") && m["method"] == "status");
    EXPECT_TRUE(asked_status);
}

// Here the server keeps its publication and reports a run in progress, so the flow gives up. The
// advice depends on the runs: with none listed it is to close the older Studio, as
// ConnectErrors.Builders shows.
TEST_F(Connecting, AnOlderServerThatStaysIsReported) {
    serve_here(store(), R"({"on": "status", "reply": {"runs": [{"name": "scan", "scope": null, "state": "running"}]}})",
               5);
    auto connected = connect_now();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "An older Studio's background process is still running for this project. "
                                         "Wait for its active runs to finish, then retry.");
    EXPECT_EQ(connected.error().cause, ConnectCause::OlderServer);
}

// The table maps the error data of a refused project.open to a cause and a message. The data's
// code picks the cause; a refusal without a code is OpenFailed, and its failureClass is then not
// carried over, as the "plain refusal" case shows.
TEST_F(Connecting, ProjectOpenRefusals) {
    struct Case {
        std::string rule;
        // Empty for the case whose text contains the project's id, which is known only at run time
        // and is filled in by the loop.
        std::string message;
        ConnectCause cause;
        std::optional<FailureClass> klass;
    };
    const Case cases[] = {
        {R"({"on": "project.open", "error": {"code": -32000, "message": "old sqlite", "data": {"code": "sqlite-too-old", "sqliteVersion": "3.31.1", "failureClass": "tool_failed"}}})",
         "Studio can't open projects with this computer's SQLite 3.31.1, which is too old.", ConnectCause::SqliteTooOld,
         FailureClass::ToolFailed},
        {R"({"on": "project.open", "error": {"code": -32000, "message": "no git", "data": {"code": "git-unavailable"}}})",
         "Studio needs git to open a project, and git does not run on this computer.", ConnectCause::GitUnavailable,
         std::nullopt},
        {R"({"on": "project.open", "error": {"code": -32000, "message": "git said no", "data": {"code": "git-failed", "gitVersion": "2.39"}}})",
         "git said no", ConnectCause::GitError, std::nullopt},
        {R"({"on": "project.open", "error": {"code": -32000, "message": "plain refusal", "data": {"failureClass": "rejected"}}})",
         "plain refusal", ConnectCause::OpenFailed, std::nullopt},
        {R"({"on": "project.open", "reply": 5})",
         "Studio's background process returned an invalid project.open result: invalid type: integer `5`, expected "
         "struct ProjectOpenResult",
         ConnectCause::OpenFailed, std::nullopt},
        {R"({"on": "project.open", "reply": {"projectId": "someone-else"}})", "", ConnectCause::OpenFailed,
         std::nullopt},
    };
    const auto project_id = loops_wire::server_paths(store())->id;
    for (const auto& c : cases) {
        // This instance's own server: published in its host folder with its own pid.
        servers_.clear();
        serve_here(host_folder(), c.rule);
        auto connected = connect_now();
        ASSERT_FALSE(connected) << c.rule;
        std::string want = c.message.empty()
                               ? "Studio's background process opened project someone-else rather than " + project_id
                               : c.message;
        EXPECT_EQ(connected.error().message, want);
        EXPECT_EQ(connected.error().cause, c.cause) << c.rule;
        EXPECT_EQ(connected.error().klass, c.klass) << c.rule;
    }
}

// Error -32010 means that another process holds the project. Unlike the refusals above it is
// retried, and it turns into a failure only when the connect limit runs out.
TEST_F(Connecting, AHeldProjectIsAskedForUntilTheDeadline) {
    serve_here(host_folder(), R"({"on": "project.open", "error": {"code": -32010, "message": "held"}})");
    // Long enough for several retries even when each connection is slow to say hello.
    auto limits = quick();
    limits.connect = 6s;
    auto t0 = std::chrono::steady_clock::now();
    auto connected = connect_now(limits);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "Another Studio's background process kept this project for 6000ms");
    // The limit is 6000ms; the 100ms below it are slack for the clock and for the moment at which
    // the last retry gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 5900ms);
    // How many retries fit in the deadline depends on the machine; more than one shows each retry
    // connects anew from the publication.
    EXPECT_GE(servers_.back()->connections(), 3u) << "every retry starts from the publication again";
}

// The script takes the request and never replies, so the reply limit is what ends the call. The 1s
// set here appears in the message as 1000ms, and the class is TimedOut.
TEST_F(Connecting, AServerThatNeverOpensIsBounded) {
    serve_here(host_folder(), R"({"expect": "project.open", "within": 5000})");
    auto limits = quick();
    limits.open_reply = 1s;
    auto connected = connect_now(limits);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "Studio's background process did not answer project.open within 1000ms");
    EXPECT_EQ(connected.error().klass, FailureClass::TimedOut);
}

// The project is open by the time the seed is recorded, so a failure there must not undo the
// connection. It leaves one log line and no trace in the store's document.
TEST_F(Connecting, ASeedThatCannotBeRecordedIsOnlyLogged) {
    serve_here(
        host_folder(),
        R"({"on": "project.open", "reply": {"projectId": "$projectId", "seededFrom": {"out": "/nonexistent/store", "score": 0.5}}})");
    LogCapture captured;
    auto connected = connect_now();
    ASSERT_TRUE(connected) << connected.error().message;
    auto lines = captured.lines_with("[loops] " + project_.string() + " was seeded but not recorded: ");
    // The seed's store does not exist, so there is nothing to record it from.
    EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(captured.lines());
    // Passes both when there is no document and when there is one without a seed.
    auto recorded = store::read_doc(store());
    EXPECT_FALSE(recorded && recorded->seeded_from) << "nothing was recorded";
}

// A start marker tells that another flow is already starting the server. This flow then waits for
// that server instead of starting a second one, and gives up at the start limit.
TEST_F(Connecting, AFreshMarkerOfAnotherFlowIsWaitedForUntilTheStartDeadline) {
    fs::create_directories(host_folder());
    write_text(host_folder() / "loops-server.starting", "1\n");
    ConnectLimits limits = quick();
    limits.start = 600ms;
    auto connected = connect_now(limits);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "Studio's background process did not start within 600ms. If another Studio "
                                         "window is open, quit it, then retry.");
    EXPECT_EQ(connected.error().cause, ConnectCause::NotStarted);
    // Comparing the content, and not just that the file exists, also shows that the marker was not
    // rewritten by this flow.
    EXPECT_EQ(read_text(host_folder() / "loops-server.starting"), "1\n") << "another flow's marker stays";
}

TEST_F(Connecting, AServerTheOtherFlowStartsIsUsedOnceItAnswers) {
    fs::create_directories(host_folder());
    write_text(host_folder() / "loops-server.starting", "1\n");
    // The server appears 300ms after the wait began, well within the 30s start limit of quick().
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        serve_here(host_folder(), "");
    });
    auto connected = connect_now();
    // Joined before the checks. A failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program. The join also orders the thread's change to
    // servers_ before any later use.
    late.join();
    ASSERT_TRUE(connected) << connected.error().message;
    // The pid of this process shows that the late fake was used and no child was started.
    EXPECT_EQ(connected->first->hello().pid, proc::self_pid());
}

TEST_F(Connecting, AForeignServerNobodyHostsIsStopped) {
    // A server with no host folder, published in the project's store.
    proc::Command command{.program = TAVIX_FAKE_LOOPS_SERVER_BIN,
                          .args = {"--state-dir", store().string(), "--script", (tmp_ / "empty.script").string()}};
    // Written before the spawn, because the child is given only the path and needs the file when
    // it starts.
    write_text(tmp_ / "empty.script", "");
    auto child = proc::spawn(command, {});
    ASSERT_TRUE(child) << child.error();
    const std::uint32_t foreign = static_cast<std::uint32_t>(child->pid());
    // The child belongs to this process, so after it ends it stays a zombie, with its pid still
    // taken, until someone waits for it. Without this thread the flow could keep seeing the pid as
    // alive.
    std::thread reaper([c = std::move(*child)]() mutable { (void)c.wait(); });
    auto paths = loops_wire::server_paths(store());
    for (int i = 0; i < 3000 && !fs::exists(paths->descriptor); ++i) std::this_thread::sleep_for(10ms);
    LogCapture captured;
    // The wait for the stopped server to exit ends at the connect deadline; a sanitizer-built
    // server can take seconds to shut down on a busy machine.
    auto limits = quick();
    limits.connect = 20s;
    auto connected = connect_now(limits);
    // Returns once the foreign server has really ended, and comes before the checks for the same
    // reason as any join: a failed ASSERT would otherwise destroy a joinable thread.
    reaper.join();
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_NE(connected->first->hello().pid, foreign);
    EXPECT_TRUE(
        captured.contains(fmt::format("[loops] stopping Loops server {}, which this Studio did not start", foreign)));
}

TEST_F(Connecting, ASecondInstanceOnTheSameProjectIsRefused) {
    // The other instance: its own process on the same data directory, holding the project.
    proc::Command probe{.program = TAVIX_LOOPS_CONNECT_PROBE_BIN,
                        .args = {(tmp_ / "data").string(), project_.string()}};
    auto out = sys::open((tmp_ / "probe.out").string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(out);
    // The pipe on standard input keeps the probe connected, as it reads until the input ends. Its
    // output goes to a file that can be polled without blocking.
    auto child = proc::spawn(probe, proc::ChildStreams{.stdin_pipe = true, .out = out->get(), .err = -1});
    ASSERT_TRUE(child) << child.error();
    // The child has its own copy of the descriptor, so this one is no longer needed.
    out->reset();
    const std::uint32_t other = static_cast<std::uint32_t>(child->pid());
    std::optional<Json> said;
    for (int i = 0; i < 1000 && !said; ++i) {
        auto text = read_text(tmp_ / "probe.out");
        // The newline is the last thing the probe prints, so text ending in one is a complete line
        // and never half of the JSON.
        if (text.ends_with("\n")) said = *json::parse(text);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(said);
    // The probe prints an error object when it could not connect, so this fails with the probe's
    // own message.
    ASSERT_TRUE(said->contains("pid")) << json::to_compact(*said);

    auto refused = connect_now();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, fmt::format("This project is open in another Studio (pid {})", other));
    EXPECT_EQ(refused.error().cause, ConnectCause::HeldElsewhere);
    EXPECT_TRUE(notes().empty()) << "without the store's lock nobody is told to wait";

    // Holding the store's lock, this instance waits for the other to let go, once noted.
    write_text(store() / "lock", std::to_string(::getpid()) + "\n");
    auto t0 = std::chrono::steady_clock::now();
    auto waited = connect_now();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().cause, ConnectCause::HeldElsewhere);
    // The connect limit is 1500ms; 1400ms shows that the flow waited for it and did not refuse at
    // once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
    auto noted = notes();
    // Exactly two: the notice when the wait begins and the empty note that clears it. Retries in
    // between must not repeat the notice.
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_EQ(noted[0].second, std::string(kWaitingNotice));
    EXPECT_EQ(noted[1].second, std::nullopt);

    sys::Fd input = child->take_stdin();
    // Closing the pipe gives the probe its end of input. It has to come before the wait, which
    // would otherwise never return.
    input.reset();
    (void)child->wait();
}

// ---- attach steps ------------------------------------------------------------------------------

TEST_F(Connecting, PublicationsThatAreNotThere) {
    auto paths = loops_wire::server_paths(tmp_ / "state");
    ASSERT_TRUE(paths);
    auto none = rt::block_on(connect_published(*paths));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // A descriptor of another folder, and one whose socket nobody listens on.
    loops_wire::ServerDescriptor other{6, "not-this-folder", "i", 1, paths->socket};
    ASSERT_TRUE(loops_wire::write_descriptor(paths->descriptor, other));
    EXPECT_FALSE(*rt::block_on(connect_published(*paths)));
    // Now only the socket is wrong, so the next check does not pass because of the id.
    other.id = paths->id;
    ASSERT_TRUE(loops_wire::write_descriptor(paths->descriptor, other));
    EXPECT_FALSE(*rt::block_on(connect_published(*paths)));
}

// The descriptor is a claim that the hello has to confirm. A descriptor of 5 with a hello of 5 is
// an older server; with a hello of 6 it is a protocol error; a descriptor of 6 with a hello of 5
// is a server that is not what it published.
TEST_F(Connecting, HelloChecksAgainstTheDescriptor) {
    struct Case {
        std::uint32_t descriptor;
        std::optional<std::uint32_t> hello; // none: as the descriptor says
        std::string want;                   // "" Current, "older" Older, else the message
    };
    const Case cases[] = {
        {6, std::nullopt, ""},
        {5, std::nullopt, "older"},
        {7, std::nullopt, "Studio's background process speaks protocol 7, and this Studio speaks 6"},
        {5, 6, "Studio's background process speaks protocol 5, and this Studio speaks 6"},
        {6, 5, "Studio's background process is not the one it published itself as"},
    };
    for (const auto& c : cases) {
        servers_.clear();
        std::string script;
        if (c.hello)
            script = fmt::format(
                R"({{"on": "hello", "reply": {{"protocolVersion": {}, "instanceId": "$instanceId", "pid": "$pid"}}}})",
                *c.hello);
        auto& server = serve_here(tmp_ / "state", script, c.descriptor);
        auto got = rt::block_on(connect_published(server.paths()));
        if (c.want.empty()) {
            ASSERT_TRUE(got && *got) << c.descriptor;
            EXPECT_TRUE(std::holds_alternative<publication::Current>(**got));
        } else if (c.want == "older") {
            ASSERT_TRUE(got && *got);
            EXPECT_TRUE(std::holds_alternative<publication::Older>(**got));
        } else {
            ASSERT_FALSE(got) << c.descriptor;
            EXPECT_EQ(got.error().message, c.want);
        }
    }
    servers_.clear();
    auto& other_instance = serve_here(
        tmp_ / "state", R"({"on": "hello", "reply": {"protocolVersion": 6, "instanceId": "else", "pid": "$pid"}})");
    // The protocol agrees here and only the instance id differs, which is enough to reject the
    // server.
    auto mismatch = rt::block_on(connect_published(other_instance.paths()));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().cause, ConnectCause::NotAsPublished);
}

TEST_F(Connecting, AServerThatForksAfterListenIsAttached) {
    // The process that listens is not the one that serves and says hello: the socket's peer
    // is the parent, the descriptor and the hello name the child.
    write_text(tmp_ / "empty.script", "");
    // The new process group takes in both the listening parent and its forked child, so the one
    // signal to the negative pid stops both.
    proc::Command command{.program = TAVIX_FAKE_LOOPS_SERVER_BIN,
                          .args = {"--state-dir", (tmp_ / "state").string(), "--script",
                                   (tmp_ / "empty.script").string(), "--fork-after-listen"},
                          .new_process_group = true};
    auto child = proc::spawn(command, {});
    ASSERT_TRUE(child) << child.error();
    const std::uint32_t parent = static_cast<std::uint32_t>(child->pid());
    auto paths = loops_wire::server_paths(tmp_ / "state");
    ASSERT_TRUE(paths);
    for (int i = 0; i < 500 && !fs::exists(paths->descriptor); ++i) std::this_thread::sleep_for(10ms);
    // The result is kept and the processes are stopped before it is checked, so a failed ASSERT
    // does not leave them running.
    auto got = rt::block_on(connect_published(*paths));
    ::kill(-static_cast<pid_t>(parent), SIGTERM);
    (void)child->wait();
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(*got) << "a server that forked after listen() is found";
    ASSERT_TRUE(std::holds_alternative<publication::Current>(**got));
    EXPECT_NE(std::get<publication::Current>(**got).client->hello().pid, parent);
}

TEST_F(Connecting, AMalformedHelloIsABadHello) {
    auto& server = serve_here(tmp_ / "state", R"({"on": "hello", "reply": 5})");
    auto got = rt::block_on(connect_published(server.paths()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().cause, ConnectCause::BadHello);
    // Only the start is compared, since the rest is the parser's own wording.
    EXPECT_TRUE(got.error().message.starts_with("Studio's background process returned an invalid hello result: "))
        << got.error().message;
}

// Two ways in which status fails: an error reply and no reply at all. Both are reported as
// OlderServer, because a server whose runs are unknown cannot be treated as idle.
TEST_F(Connecting, AnOlderServerThatCannotBeReadIsReported) {
    struct Case {
        std::string script;
        std::string message;
        std::optional<FailureClass> klass;
    };
    const Case cases[] = {
        {R"({"on": "status", "error": {"code": -32000, "message": "busy elsewhere"}})",
         "Could not read an older Studio's background process: busy elsewhere", std::nullopt},
        {R"({"expect": "status"})",
         fmt::format("Could not read an older Studio's background process: it did not answer status within {}ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(quick().status_reply).count()),
         FailureClass::TimedOut},
    };
    for (const auto& c : cases) {
        servers_.clear();
        auto& older = serve_here(tmp_ / "state", c.script, 5);
        auto got = rt::block_on(connect_published(older.paths()));
        ASSERT_TRUE(got && *got) << c.script;
        // The two stars unwrap the result and then the optional; the address gives get_if its
        // pointer to the variant.
        auto* found = std::get_if<publication::Older>(&**got);
        ASSERT_TRUE(found) << c.script;
        auto retire = rt::block_on(retired(std::move(found->client), older.paths(), found->descriptor, quick()));
        ASSERT_FALSE(retire) << c.script;
        EXPECT_EQ(retire.error().message, c.message);
        EXPECT_EQ(retire.error().cause, ConnectCause::OlderServer);
        // The class is compared only where the case names one, so the first case leaves it open.
        if (c.klass) {
            EXPECT_EQ(retire.error().klass, c.klass);
        }
    }
}

TEST_F(Connecting, TheRetireWaitEndsWhenANewInstancePublishes) {
    auto& older = serve_here(tmp_ / "state", R"({"on": "status", "reply": {"runs": []}})", 5);
    auto got = rt::block_on(connect_published(older.paths()));
    ASSERT_TRUE(got && *got);
    auto* found = std::get_if<publication::Older>(&**got);
    ASSERT_TRUE(found);
    // The older server keeps its socket; only the descriptor names another instance now.
    loops_wire::ServerDescriptor newer = found->descriptor;
    newer.instance_id = "a-newer-instance";
    newer.protocol_version = 6;
    ASSERT_TRUE(loops_wire::write_descriptor(older.paths().descriptor, newer));
    ConnectLimits limits = quick();
    // If the wait missed the new descriptor, this test would hang for an hour instead of passing
    // by a timeout.
    limits.retire = std::chrono::hours(1); // only the new instance can end the wait
    auto retire = rt::block_on(retired(std::move(found->client), older.paths(), found->descriptor, limits));
    EXPECT_TRUE(retire) << retire.error().message;
}

// A process this Studio did not start, named by a published server's hello: it counts the
// SIGTERMs it receives and, unless told to stay, ends on the first.
struct ForeignProcess {
    explicit ForeignProcess(const fs::path& counts, bool stays) {
        // The argument after the script of sh -c becomes $0, so "$0" is the path of the counts
        // file and needs no quoting inside the script.
        const std::string on_term = stays ? "echo term >> \"$0\"" : "echo term >> \"$0\"; exit 0";
        proc::Command command{.program = "sh",
                              .args = {"-c",
                                       "trap '" + on_term + "' TERM; echo up >> \"$0\"; while :; do sleep 0.05; done",
                                       counts.string()},
                              .new_process_group = true};
        auto spawned = proc::spawn(command, {});
        EXPECT_TRUE(spawned) << spawned.error();
        // After a failed spawn pid stays 0 and there is no reaper, which the destructor allows
        // for.
        if (!spawned) return;
        pid = static_cast<std::uint32_t>(spawned->pid());
        reaper = std::thread([c = std::move(*spawned)]() mutable { (void)c.wait(); });
        // The shell writes "up" after it has set the trap. Waiting for it makes sure that a
        // SIGTERM sent from now on is counted and does not kill the shell by default.
        for (int i = 0; i < 500 && read_text(counts).find("up") == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~ForeignProcess() {
        // SIGKILL, because a process told to stay outlives SIGTERM. The guard matters: kill with 0
        // signals this process's own group, and with -1 every process it may signal.
        if (pid > 1) ::kill(-static_cast<pid_t>(pid), SIGKILL);
        if (reaper.joinable()) reaper.join();
    }
    std::uint32_t pid = 0;
    std::thread reaper;
};

// The fake runs here, but its hello names the foreign process, so that process is the one
// signalled. Once it ends, connect_own succeeds with an empty value and moves the deadline on,
// leaving time for another attempt.
TEST_F(Connecting, AForeignServerGetsOneSigtermAndTheDeadlineMovesWhenItEnds) {
    ForeignProcess foreign(tmp_ / "counts", false);
    auto& server = serve_here(tmp_ / "state", "", 6, foreign.pid);
    LogCapture captured;
    const Deadline before = std::chrono::steady_clock::now() + 5s;
    Deadline deadline = before;
    auto own =
        rt::block_on(connect_own(std::chrono::hours(1), server.paths(), &deadline, std::nullopt, nullptr, quick()));
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_FALSE(*own) << "the next attempt starts from the publication again";
    EXPECT_GT(deadline, before) << "the deadline moved by the retry time";
    EXPECT_EQ(read_text(tmp_ / "counts"), "up\nterm\n") << "one SIGTERM";
    EXPECT_TRUE(captured.contains(
        fmt::format("[loops] stopping Loops server {}, which this Studio did not start", foreign.pid)));
}

// The process records each SIGTERM and lives on, so a flow that signalled again on each poll would
// leave several "term" lines.
TEST_F(Connecting, AForeignServerThatSurvivesSigtermIsReportedAtTheDeadline) {
    ForeignProcess foreign(tmp_ / "counts", true);
    auto& server = serve_here(tmp_ / "state", "", 6, foreign.pid);
    Deadline deadline = std::chrono::steady_clock::now() + 300ms;
    auto own =
        rt::block_on(connect_own(std::chrono::hours(1), server.paths(), &deadline, std::nullopt, nullptr, quick()));
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().cause, ConnectCause::ForeignServer);
    EXPECT_EQ(own.error().message,
              fmt::format("A background process this Studio did not start (pid {}) is still finishing its runs for "
                          "this project; try again once it exits",
                          foreign.pid));
    // The trap runs once the shell's sleep ends; nothing is sent after connect_own returned.
    for (int i = 0; i < 500 && read_text(tmp_ / "counts") == "up\n"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_text(tmp_ / "counts"), "up\nterm\n") << "one SIGTERM, however long it stays";
}

TEST_F(Connecting, AHelloThatNeverComesIsNoAnswer) {
    auto& server = serve_here(tmp_ / "state", R"({"expect": "hello", "within": 5000})");
    // The other limits keep their defaults; the hello limit alone decides this test, and at 300ms
    // it ends long before the script's 5000ms.
    ConnectLimits limits;
    limits.hello = 300ms;
    auto got = rt::block_on(connect_published(server.paths(), limits));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Studio's background process did not answer");
    EXPECT_EQ(got.error().cause, ConnectCause::NoAnswer);
}

TEST_F(Connecting, WaitingForAServerWithoutPidEndsOnlyByAnswerOrDeadline) {
    auto paths = loops_wire::server_paths(tmp_ / "state");
    ASSERT_TRUE(paths);
    // Without a pid there is no process whose end could be noticed, and nothing is published at
    // these paths, so the deadline ends the wait.
    auto got = rt::block_on(wait_for_server(std::nullopt, std::chrono::steady_clock::now() + 200ms, *paths));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Studio's background process did not start in time. If another Studio window is "
                                   "open, quit it, then retry.");
    // This pid fits in 32 bits but lies above the highest pid Linux gives out (4194304), so it
    // cannot be a real process.
    server_end::started(4'200'000'000u);
    server_end::ExitFacts facts;
    facts.pid = 4'200'000'000u;
    // A raw wait status: the low seven bits hold the signal, so 15 is SIGTERM. An exit with code 3
    // would be 3 times 256, or 768.
    facts.status = 15;
    // The file does not exist, so there is no error text to quote and the message falls back to
    // the signal.
    facts.fatal_file = tmp_ / "none";
    server_end::reaped(facts);
    // The end was recorded before the wait began, so the wait has to report it from the record and
    // not run to its 5s deadline.
    auto ended = rt::block_on(wait_for_server(4'200'000'000u, std::chrono::steady_clock::now() + 5s, *paths));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "Studio's background process was stopped by signal 15 (SIGTERM).");
}

TEST(ConnectErrors, Builders) {
    EXPECT_EQ(older_server_error(loops_wire::StatusResult{}),
              "An older Studio's background process is still running for this project. Close the older Studio using "
              "it, then retry.");
    auto e = ConnectError::from_text("plain");
    EXPECT_EQ(e.cause, ConnectCause::Other);
    EXPECT_EQ(e.text(), "plain");
    // The kind of failure alone sets the cause, while the message and class are taken as given and
    // the failure is kept in data.
    auto tool = ConnectError::of_tool(loops_wire::open_failure::DatabaseFailed{}, "db broke", FailureClass::Missing);
    EXPECT_EQ(tool.cause, ConnectCause::DatabaseFailed);
    EXPECT_EQ(tool.message, "db broke");
    EXPECT_EQ(tool.klass, FailureClass::Missing);
    EXPECT_TRUE(tool.data);
    // The connect probe prints the cause as a number, so the numbering is visible outside the
    // program. A new cause placed before Other shifts it and fails here.
    EXPECT_EQ(static_cast<int>(ConnectCause::Other), 14);
}

} // namespace
} // namespace tavix::studio::loops
