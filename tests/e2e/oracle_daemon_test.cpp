// The oracle daemon as a test harness meets it: started as a child with its standard input
// held open, its ready line read, spoken to over HTTP on loopback, stopped by a shutdown
// request or by closing its input.
#include "common/http/server.hpp"
#include "common/http/tests/http_client.hpp"
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/live_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oracle_daemon_test {
namespace {

using tavix::http::test::Client;
using tavix::http::test::FetchOptions;
using tavix::testing::LiveChild;

// A validate request over the counter fixture (x from 0 by one), its observation left out.
std::string validate_body(std::uint64_t samples, std::uint64_t steps) {
    auto spec =
        nlohmann::json::parse(tavix::testing::read_text(tavix::testing::ir::fixtures_dir() / "counter.parsed.json"));
    spec["observations"] = nlohmann::json::array();
    // The limits given here come back in the daemon's log: validate_body(3, 4) is logged as
    // max_samples=3, max_steps=4. The request names no worker count, which the test of the default
    // count depends on.
    return nlohmann::json{{"spec", spec}, {"source", "counter.tvs"}, {"maxSamples", samples}, {"maxSteps", steps}}
        .dump();
}

// One oracle-daemon child together with the address it announced. A ready line that is missing or
// malformed leaves url() empty, so a test has to check url() before it relies on call().
class Daemon {
public:
    // A constructor cannot use gtest's ASSERT macros, because they return from the function; a
    // failed start is therefore recorded here and the construction goes on.
    Daemon() : child_({TAVIX_ENGINE_PATH, "oracle-daemon"}) {
        auto line = child_.read_line();
        EXPECT_TRUE(line.has_value());
        ready_ = line.value_or("");
        // With exceptions turned off, a line that is not JSON gives a discarded value, for which
        // is_object() is false, so url_ stays empty and nothing is thrown.
        auto parsed = nlohmann::json::parse(ready_, nullptr, false);
        if (parsed.is_object() && parsed.contains("url")) url_ = parsed["url"].get<std::string>();
    }
    // The target is appended to url_ unchanged, so it must begin with a slash and be
    // percent-encoded already. Passing false for `versioned` leaves the protocol header out:
    // /health still answers 200, while a logged step is refused with 426.
    tavix::http::test::Fetched call(const std::string& method, const std::string& target, const std::string& body = "",
                                    bool versioned = true) {
        FetchOptions o;
        o.method = method;
        o.body = body;
        if (versioned) o.headers.push_back({"Tavix-Oracle-Protocol", "1"});
        return client_.fetch(url_ + target, o);
    }
    LiveChild& child() { return child_; }
    const std::string& ready() const { return ready_; }
    const std::string& url() const { return url_; }

private:
    // Declared first, so the child is started before the constructor body reads from it, and it is
    // destroyed last, after the client that talks to it.
    LiveChild child_;
    std::string ready_;
    std::string url_;
    Client client_;
};

// The calls form one session and build on each other. Runs opened or seeded early are counted
// again by validate and flush-traces, so adding or removing a call that opens a run changes the
// expected six.
TEST(OracleDaemon, ServesATestSuiteAndStopsOnShutdown) {
    Daemon d;
    ASSERT_TRUE(d.url().starts_with("http://127.0.0.1:")) << d.ready();
    EXPECT_EQ(d.ready(), R"({"type":"ready","url":")" + d.url() + R"("})");
    // The announced address has to carry the port that was really bound; port 0 is just the
    // request for a free one.
    EXPECT_NE(d.url(), "http://127.0.0.1:0");

    auto health = d.call("GET", "/health", "", false);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true,"protocol":1})");
    auto unversioned = d.call("POST", "/test/checkout", R"({"action":"pay","scopes":["cart"]})", false);
    EXPECT_EQ(unversioned.status, 426);
    EXPECT_EQ(unversioned.body,
              R"({"error":"protocol version mismatch: daemon speaks 1, request sent none — )"
              R"(stale oracle client or tavix CLI; re-vendorise the client / rebuild tavix-engine"})");
    EXPECT_EQ(nlohmann::json::parse(unversioned.body).is_object(), true);

    // The refusal rejects the step but still leaves a run named "checkout" behind, which is one of
    // the six counted below.
    auto unscoped = d.call("POST", "/test/checkout", R"({"action":"pay"})");
    EXPECT_EQ(unscoped.status, 422);
    EXPECT_EQ(unscoped.body,
              R"({"error":"event rejected: every logged transition must declare at least one component scope"})");
    // The daemon has to decode %20: its log is expected to name this test "check out", with a
    // space.
    EXPECT_EQ(d.call("POST", "/test/check%20out", R"({"action":"pay","scopes":["cart"]})").status, 204);
    EXPECT_EQ(d.call("PATCH", "/test/check%20out", R"({"status":"ok"})").status, 204);
    // Nothing is armed yet, so the test that has just ended well is not checked.
    EXPECT_EQ(d.call("GET", "/status").body, R"({"checked":0,"emptyTraces":0,"failures":[]})");

    // The six refusals of a seed document.
    const std::pair<const char*, const char*> seeds[] = {
        {"{", R"({"error":"invalid request: EOF while parsing an object at line 1 column 1"})"},
        {R"({"format":"other","version":2,"tests":[]})",
         R"({"error":"unsupported raw-traces document (expected format \"tavix-oracle-traces\" version 2); re-run )"
         R"(capture to regenerate traces-raw.json"})"},
        {R"({"format":"tavix-oracle-traces","version":2})", R"({"error":"seed document has no `tests` list"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[5]})", R"({"error":"seed entry has no `name`"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"t","run":2}]})",
         R"({"error":"test 't' (run 2): no `steps`"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"t","steps":[{"scopes":[]}]}]})",
         R"({"error":"test 't' (run 1): missing field `action`"})"},
    };
    // A refused document must leave no run behind: the last two name a test "t", which would push
    // the later count past six. The last one also shows that an entry without a run number is
    // reported as run 1.
    for (const auto& [body, answer] : seeds) {
        auto seeded = d.call("POST", "/seed", body);
        EXPECT_EQ(seeded.status, 400) << body;
        EXPECT_EQ(seeded.body, answer) << body;
    }
    // An empty list of steps is accepted, unlike a missing one. The run counts as seeded and is
    // later reported as trace-empty.
    EXPECT_EQ(
        d.call("POST", "/seed", R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"s","steps":[]}]})")
            .body,
        R"({"seeded":1})");

    // Armed eager checks: every test that ends well is checked at once and counted.
    EXPECT_EQ(d.call("POST", "/prepare", R"({"maxSamples":1})").body,
              R"({"error":"invalid request: missing field `spec` at line 1 column 16"})");
    // Asserted, because the polling below could not reach its counts without armed checks. They
    // cover the two tests ended after this call; "check out", which ended before it, does not add
    // to the numbers.
    ASSERT_EQ(d.call("POST", "/prepare", validate_body(1, 1)).status, 204);
    EXPECT_EQ(d.call("POST", "/test/a", R"({"action":"pay","scopes":["cart"]})").status, 204);
    EXPECT_EQ(d.call("PATCH", "/test/a", R"({"status":"ok"})").status, 204);
    // No step was logged under "quiet". Ending it still opens a run, which is counted in
    // emptyTraces and not in checked.
    EXPECT_EQ(d.call("PATCH", "/test/quiet", R"({"status":"ok"})").status, 204);
    nlohmann::json status;
    // A check need not be finished when the PATCH is answered, so the status is polled: 4000
    // rounds with a pause of 5 ms allow at least 20 seconds. On a timeout the expectations below
    // report the last status read.
    for (int i = 0; i < 4000; ++i) {
        status = nlohmann::json::parse(d.call("GET", "/status").body);
        if (status["checked"] == 1 && status["emptyTraces"] == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status["checked"], 1);
    EXPECT_EQ(status["emptyTraces"], 1);
    EXPECT_EQ(status["failures"].size(), 1u);

    // This run is left without an end on purpose: validate has to include runs that are still
    // open.
    EXPECT_EQ(d.call("POST", "/test/b", R"({"action":"pay","scopes":["cart"]})").status, 204);
    // A refused request must not use up the logged runs; the next one still reports all six.
    EXPECT_EQ(d.call("POST", "/validate", "not json").status, 400);
    // The limits differ from the 1 and 1 given to prepare, so the log line checked at the end
    // shows that validate goes by its own.
    auto validated = d.call("POST", "/validate", validate_body(3, 4));
    EXPECT_EQ(validated.status, 200) << validated.body;
    auto report = nlohmann::json::parse(validated.body);
    EXPECT_EQ(report["format"], "tavix-oracle-report");
    // Six runs: the refused step's run, "check out", the seeded "s", "a", "quiet" and "b". None
    // is matched: four logged "pay" (no action of the counter) or an unscoped step, and the two
    // without steps logged nothing.
    EXPECT_EQ(report["tests"].size(), 6u);
    EXPECT_EQ(report["unmatchedTests"].size(), 6u);
    for (const auto& t : report["tests"]) {
        if (t["name"] == "s" || t["name"] == "quiet") {
            EXPECT_EQ(t["failureCode"], "trace-empty") << t.dump();
        }
    }
    // The directory "r" does not exist yet, so the daemon has to create it. That six runs are
    // written also shows that validating did not remove them.
    tavix::testing::TempDir flushed;
    auto flush = d.call("POST", "/flush-traces", nlohmann::json{{"reportDir", (flushed / "r").string()}}.dump());
    EXPECT_EQ(flush.body, R"({"persisted":6})");
    EXPECT_EQ(nlohmann::json::parse(tavix::testing::read_text(flushed / "r" / "traces-raw.json"))["tests"].size(), 6u);
    EXPECT_EQ(d.call("POST", "/flush-traces", R"({"reportDir":5})").body,
              R"({"error":"flush-traces needs `reportDir`"})");

    // The request is answered before the process ends. Waiting comes first, then the log is read,
    // so that it holds everything the daemon wrote.
    EXPECT_EQ(d.call("POST", "/shutdown").status, 204);
    EXPECT_EQ(d.child().wait(), 0);
    const std::string& err = d.child().err();
    EXPECT_NE(err.find("[oracle] step: pay (test \"check out\")\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[oracle] test ended: \"check out\" ok\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[oracle] prepare received: eager replay armed\n"), std::string::npos) << err;
    // checkout (its refused step opened it), check out, the seeded s, a, quiet and the open b.
    EXPECT_NE(err.find("[oracle] validate received: 6 run(s), max_samples=3, max_steps=4\n"), std::string::npos) << err;
}

TEST(OracleDaemon, EndsWhenItsInputCloses) {
    Daemon d;
    ASSERT_FALSE(d.url().empty());
    // A successful probe shows that the daemon was serving, so the exit below is the answer to the
    // closed input and not an early end.
    EXPECT_EQ(d.call("GET", "/health", "", false).status, 200);
    d.child().close_input();
    EXPECT_EQ(d.child().wait(), 0);

    // Here nothing holds the input open, and the daemon ends by itself with status 0.
    auto at_end = tavix::testing::run_child({TAVIX_ENGINE_PATH, "oracle-daemon"});
    EXPECT_EQ(at_end.exit_code, 0);
}

// Narrows the calling thread's CPU mask to its first `cpus` CPUs (children it starts inherit
// it) and restores the mask when it goes.
class NarrowedCpus {
public:
    // Chooses from the CPUs the thread may already use instead of assuming 0 and 1: from a mask of
    // {4, 5, 6}, a request for 2 gives {4, 5}. If the mask cannot be read or holds too few CPUs,
    // nothing is changed and narrowed() stays false.
    explicit NarrowedCpus(int cpus) {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < cpus) return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &narrow);
            ++taken;
        }
        narrowed_ = ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    // Restores only after a successful change; otherwise the thread still has its old mask, and
    // saved_ may not even have been filled.
    ~NarrowedCpus() {
        if (narrowed_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool narrowed() const { return narrowed_; }

private:
    cpu_set_t saved_;
    bool narrowed_ = false;
};

// Without TAVIX_MAX_WORKERS and a worker count in the request, validation simulates on as many
// workers as the CPUs the daemon may run on, not the machine's.
TEST(OracleDaemon, TheDefaultWorkerCountIsTheCpusOfItsMask) {
    // Has to come before the daemon is started, since a child receives its environment at that
    // moment.
    tavix::testing::ScopedEnv unset("TAVIX_MAX_WORKERS", std::nullopt);
    // Optional, so that the daemon can be started inside the block below and outlive it. The test
    // thread gets its CPUs back at the end of the block, while the child keeps the two it
    // inherited.
    std::optional<Daemon> d;
    {
        NarrowedCpus two(2);
        if (!two.narrowed()) GTEST_SKIP() << "this machine lets the test use fewer than two CPUs";
        d.emplace();
    }
    ASSERT_FALSE(d->url().empty());
    EXPECT_EQ(d->call("POST", "/validate", validate_body(4, 2)).status, 200);
    d->child().close_input();
    EXPECT_EQ(d->child().wait(), 0);
    EXPECT_NE(d->child().err().find("[oracle] simulation starting (max_samples=4, max_steps=2, workers=2)\n"),
              std::string::npos)
        << d->child().err();
}

TEST(OracleDaemon, IdleConnectionsDoNotLockTheHealthProbeOut) {
    Daemon d;
    ASSERT_TRUE(d.url().starts_with("http://127.0.0.1:")) << d.ready();
    const auto port = static_cast<std::uint16_t>(std::stoi(d.url().substr(d.url().rfind(':') + 1)));
    // The daemon's cap of connections, every one of them silent.
    std::vector<std::unique_ptr<tavix::http::test::RawConnection>> idle;
    // The vector keeps the connections open until the test ends; closing one earlier would free a
    // place and the cap would not be reached.
    for (std::size_t i = 0; i < tavix::http::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<tavix::http::test::RawConnection>(port));
        ASSERT_GE(idle.back()->fd(), 0) << i;
    }
    // This client has not connected before, so the probe needs a connection beyond the cap and
    // must be answered all the same.
    auto health = d.call("GET", "/health", "", false);
    EXPECT_EQ(health.status, 200) << health.error;
    EXPECT_EQ(health.body, R"({"ok":true,"protocol":1})");
}

TEST(OracleDaemon, APortInUseIsACommandError) {
    // The test occupies a port itself. The zeroed address asks for port 0, the system picks a free
    // one, and getsockname tells which.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string bind = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The socket is closed only after the child has ended; closing it earlier would free the port
    // and let the daemon start.
    auto taken = tavix::testing::run_child({TAVIX_ENGINE_PATH, "oracle-daemon", "--bind", bind});
    ::close(fd);
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_TRUE(taken.out.empty()) << taken.out;
    EXPECT_NE(taken.err.find("Error: failed to bind " + bind + ": "), std::string::npos) << taken.err;
}

// oracle-replay-from-stdin: one recorded sample of the counter fixture regenerated from its seed.
nlohmann::json replay_request(const std::string& seed, std::optional<nlohmann::json> track = std::nullopt) {
    std::ifstream in(tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    auto spec = nlohmann::json::parse(text.str());
    spec["observations"] = nlohmann::json::array();
    nlohmann::json request = {
        {"payload", {{"spec", spec}, {"source", "counter.tvs"}, {"maxSamples", 1}, {"maxSteps", 3}}},
        {"seed", seed},
        {"steps", 3}};
    // Without a track the key is left out altogether, not sent as null.
    if (track) request["track"] = *track;
    return request;
}

tavix::testing::ChildResult replay(const nlohmann::json& request) {
    tavix::testing::ChildOptions options;
    options.stdin_text = request.dump();
    return tavix::testing::run_child({TAVIX_ENGINE_PATH, "oracle-replay-from-stdin"}, options);
}

// The answer without what depends on the clock.
nlohmann::json timeless(const std::string& out) {
    auto answer = nlohmann::json::parse(out, nullptr, false);
    // On a non-const object, operator[] adds a missing "trace" as null, so an answer without one
    // passes through here and is caught by the caller's assertion.
    if (answer.is_object() && answer["trace"].is_object()) {
        answer["trace"]["#meta"].erase("timestamp");
        answer["trace"]["#meta"].erase("description");
    }
    return answer;
}

TEST(OracleReplayFromStdin, HexAndDecimalSeedsRegenerateTheSameRun) {
    // 0x10 is 16, so both requests name the same seed and the answers must agree in everything but
    // the clock's fields.
    auto hex = replay(replay_request("0x10"));
    auto decimal = replay(replay_request("16"));
    ASSERT_EQ(hex.exit_code, 0) << hex.err;
    ASSERT_EQ(decimal.exit_code, 0) << decimal.err;
    EXPECT_FALSE(hex.out.ends_with("\n"));
    const auto answer = timeless(hex.out);
    ASSERT_TRUE(answer.is_object()) << hex.out;
    ASSERT_TRUE(answer["trace"].is_object()) << hex.out;
    EXPECT_EQ(answer, timeless(decimal.out));
    EXPECT_EQ(answer["trace"].begin().key(), "#meta"); // members in name order
    EXPECT_FALSE(answer["trace"]["states"].empty());

    // The track given is the one the trace is kept under.
    auto tracked = timeless(replay(replay_request("16", nlohmann::json::array({7, 7}))).out);
    // The metadata keeps the track as text, so the expected value is a string and not an array.
    EXPECT_EQ(tracked["trace"]["#meta"]["tracks"], "[7,7]");
}

TEST(OracleReplayFromStdin, UnreadableSeedsAreCommandErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"0x", "Error: invalid seed '0x': cannot parse integer from empty string"},
        {"-1", "Error: invalid seed '-1': invalid digit found in string"},
    };
    for (const auto& [seed, error] : cases) {
        auto r = replay(replay_request(seed));
        EXPECT_EQ(r.exit_code, 1) << seed;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(r.err.starts_with(error)) << r.err;
    }
    // The seed is readable here, so the missing payload is what the error has to name.
    auto missing = replay(nlohmann::json{{"seed", "1"}, {"steps", 1}});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("missing field `payload`"), std::string::npos) << missing.err;
}

} // namespace
} // namespace oracle_daemon_test
