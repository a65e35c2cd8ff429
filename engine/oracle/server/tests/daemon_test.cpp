// The daemon's routes on a real loopback server, with a validation that a test controls.
#include "common/http/tests/http_client.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/server/daemon.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::engine::oracle::server {
namespace {

using http::test::Client;
using http::test::FetchOptions;
using http::test::RawConnection;

// The two limits differ so that the "validate received" log line shows whether they were swapped.
struct FakeInput : PreparedInput {
    std::uint64_t max_samples() const override { return 7; }
    std::uint64_t max_steps() const override { return 9; }
};

// Reads any JSON object; the eager check fails runs whose name starts with "bad".
struct FakeBackend : ValidationBackend {
    // The parser's message is passed on unchanged, which lets a test compare the exact error text
    // of a refused request.
    [[nodiscard]] Result<std::shared_ptr<const PreparedInput>> read_input(std::string_view body) const override {
        auto parsed = json::parse(body);
        if (!parsed) return fail(parsed.error().to_string());
        return std::shared_ptr<const PreparedInput>(std::make_shared<FakeInput>());
    }
    // The answer holds the number of runs in the store, so a test can see through /validate which
    // runs were kept.
    [[nodiscard]] Result<ValidationAnswer> validate(const PreparedInput&, store::TestTraceStore store) const override {
        const auto runs = store.runs();
        return ValidationAnswer{std::string(R"({"runs":)") + std::to_string(runs.size()) + "}", 1, runs.size(), 0};
    }
    // Called from the worker threads. It keeps no state, so it needs no lock.
    std::optional<json::Json> eager_check(const PreparedInput&, store::TestTraceStore,
                                          const store::RunId& run) const override {
        if (!run.test_name.starts_with("bad")) return std::nullopt;
        return json::Json::object({{"message", "mismatch in " + run.test_name}});
    }
    // "/unwritable" is only a marker that selects the failure; no folder is touched, whatever the
    // name.
    [[nodiscard]] Status persist_raw_traces(store::TestTraceStore, const std::string& folder) const override {
        if (folder == "/unwritable") return fail("cannot write there");
        return {};
    }
};

// Runs a real server on its own thread for each test and talks to it over loopback. `SetUp` binds
// before the thread starts, so requests sent early simply wait for `serve`. A test either leaves
// the shutdown to `TearDown` or shuts down and joins by itself.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so test runs do not collide; the chosen one
        // is read back from the URL.
        auto bound = OracleServer::bind("127.0.0.1", 0, std::make_shared<FakeBackend>());
        ASSERT_TRUE(bound.has_value()) << bound.error();
        server_ = std::move(*bound);
        url_ = server_->url();
        serving_ = std::thread([this] { served_ = server_->serve(); });
    }
    void TearDown() override {
        // Not joinable when binding failed or when the test has already joined, and then there is
        // no server loop left to stop. Otherwise the shutdown must come first, or the join would
        // wait for good.
        if (serving_.joinable()) {
            call("POST", "/shutdown");
            serving_.join();
        }
    }
    // Sends the protocol header unless told otherwise, because nearly every route refuses a
    // request without it.
    http::test::Fetched call(const std::string& method, const std::string& target, const std::string& body = "",
                             bool with_version = true) {
        FetchOptions o;
        o.method = method;
        o.body = body;
        if (with_version) o.headers.push_back({"Tavix-Oracle-Protocol", "1"});
        return client_.fetch(url_ + target, o);
    }
    // The port is what follows the last colon of the URL, for the tests that open a raw
    // connection.
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1))); }

    // Declared first and so destroyed last: log lines are still captured while the server goes
    // away.
    diag::ScopedTap tap_;
    std::unique_ptr<OracleServer> server_;
    std::string url_;
    std::thread serving_;
    // Written by the serving thread, so it may be read only after the join.
    Status served_;
    Client client_;
};

TEST_F(DaemonTest, HealthAndTheProtocolCheck) {
    // The plain health request is answered without a version, so a client can find out which
    // protocol the daemon speaks.
    auto health = call("GET", "/health", "", false);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true,"protocol":1})");
    // The exemption holds for the exact target only. With a query the version is checked first,
    // giving 426, and only a client with the right version learns from the 404 that there is no
    // such route.
    EXPECT_EQ(call("GET", "/health?x=1", "", false).status, 426);
    EXPECT_EQ(call("GET", "/health?x=1").status, 404);
    auto mismatch = call("POST", "/test/a", R"({"action":"a","scopes":["s"]})", false);
    EXPECT_EQ(mismatch.status, 426);
    EXPECT_EQ(mismatch.body, R"({"error":"protocol version mismatch: daemon speaks 1, request sent none — stale )"
                             R"(oracle client or tavix CLI; re-vendorise the client / rebuild tavix-engine"})");
    // An unknown method shows the same order: 404 with the version, 426 without.
    EXPECT_EQ(call("BREW", "/status").status, 404);
    EXPECT_EQ(call("BREW", "/status", "", false).status, 426);
    // Without the trailing slash this is not a test route.
    EXPECT_EQ(call("POST", "/test").status, 404);
    EXPECT_EQ(call("GET", "/status").body, R"({"checked":0,"emptyTraces":0,"failures":[]})");
}

TEST_F(DaemonTest, StepsAndTestEnds) {
    // A step that can be read but names no scope gets 422, while a body that is no step at all
    // gets 400 further down.
    EXPECT_EQ(call("POST", "/test/a%20b", R"({"action":"pay"})").status, 422);
    EXPECT_EQ(call("POST", "/test/a%20b", R"({"action":"pay"})").body,
              R"({"error":"event rejected: every logged transition must declare at least one component scope"})");
    EXPECT_EQ(call("POST", "/test/a%20b", R"({"action":"pay","scopes":["cart"]})").status, 204);
    // A body of blanks counts as missing, not as broken JSON.
    EXPECT_EQ(call("POST", "/test/a%20b", "  ").body, R"({"error":"event body required"})");
    auto not_a_step = call("POST", "/test/a%20b", R"({"scopes":[]})");
    EXPECT_EQ(not_a_step.status, 400);
    EXPECT_TRUE(not_a_step.body.empty());
    // The status is matched by exact case, so "OK" is refused and the run stays open for the valid
    // end that follows.
    EXPECT_EQ(call("PATCH", "/test/a%20b", R"({"status":"OK"})").body,
              R"({"error":"PATCH /test/{name} expects {\"status\":\"ok\"|\"failed\"}"})");
    EXPECT_EQ(call("PATCH", "/test/a%20b", R"({"status":"ok","extra":1})").status, 204);
    // An empty test name is accepted. Its run ends as failed and is discarded, which leaves only
    // the run of "a b" for the count below.
    EXPECT_EQ(call("POST", "/test/", R"({"action":"x","scopes":["s"]})").status, 204);
    EXPECT_EQ(call("PATCH", "/test/", R"({"status":"failed"})").status, 204);
    auto validated = call("POST", "/validate", "{}");
    EXPECT_EQ(validated.status, 200);
    EXPECT_EQ(validated.body, R"({"runs":1})"); // the discarded run is gone
    // The log shows the decoded name, "a b", not the escaped one from the target.
    const auto lines = tap_.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oracle] test ended: \"a b\" ok\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[oracle] step: pay (test \"a b\")\n"), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[oracle] validate received: 1 run(s), max_samples=7, max_steps=9\n"),
        lines.end());
}

TEST_F(DaemonTest, SeedRefusalsAndSuccess) {
    struct Case {
        const char* body;
        int status;
        const char* answer;
    };
    // Must outlive the table below, which keeps pointers into this text.
    const std::string unsupported = R"({"error":"unsupported raw-traces document (expected format \"tavix-oracle-)"
                                    R"(traces\" version 2); re-run capture to regenerate traces-raw.json"})";
    // The cases run in order against one daemon, so what a successful one seeds is still there
    // afterwards. The last one has an unreadable "unscoped" member and the same run twice, and
    // both entries are still counted.
    const Case cases[] = {
        {"{", 400, R"({"error":"invalid request: EOF while parsing an object at line 1 column 1"})"},
        {R"({"format":"tavix-oracle-traces","version":2.0,"tests":[]})", 400, unsupported.c_str()},
        {R"({"format":"tavix-oracle-traces","version":"2","tests":[]})", 400, unsupported.c_str()},
        {R"([1])", 400, unsupported.c_str()},
        {R"({"format":"tavix-oracle-traces","version":2})", 400, R"({"error":"seed document has no `tests` list"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"run":1}]})", 400,
         R"({"error":"seed entry has no `name`"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"t","run":3}]})", 400,
         R"({"error":"test 't' (run 3): no `steps`"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"t","steps":[{}]}]})", 400,
         R"({"error":"test 't' (run 1): missing field `action`"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"t","run":4294967295,"steps":[]}]})", 400,
         R"({"error":"test 't' (run 4294967295): run number is beyond the last run number 4294967294"})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[]})", 200, R"({"seeded":0})"},
        {R"({"format":"tavix-oracle-traces","version":2,"tests":[{"name":"s","run":7,"steps":[["a",["x"]]],)"
         R"("unscoped":{"count":-1,"actions":[]}},{"name":"s","run":7,"steps":[]}]})",
         200, R"({"seeded":2})"},
    };
    for (const auto& c : cases) {
        auto answer = call("POST", "/seed", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    // The seeded run 7 makes the next live run of "s" number 8.
    ASSERT_EQ(call("PATCH", "/test/s", R"({"status":"ok"})").status, 204);
    // Two runs: number 7, which both seed entries name, and the live one just ended.
    EXPECT_EQ(call("POST", "/validate", "{}").body, R"({"runs":2})");
}

// Follows runs from arming to the totals: "good" and "bad" are checked and only the latter fails,
// while "quiet" logged nothing and is counted as empty instead of checked.
TEST_F(DaemonTest, PreparedEagerChecksAreCountedInStatus) {
    // Set before /prepare, since the number of workers is settled when they are started.
    tavix::testing::ScopedEnv two("TAVIX_MAX_WORKERS", "2");
    // The parser takes the "n" for the start of null and stops at the "o" in column 2. The refusal
    // does not stand in the way of the valid request that follows.
    EXPECT_EQ(call("POST", "/prepare", "nope").body,
              R"({"error":"invalid request: expected ident at line 1 column 2"})");
    ASSERT_EQ(call("POST", "/prepare", "{}").status, 204);
    ASSERT_EQ(call("POST", "/test/good", R"({"action":"a","scopes":["s"]})").status, 204);
    ASSERT_EQ(call("PATCH", "/test/good", R"({"status":"ok"})").status, 204);
    ASSERT_EQ(call("POST", "/test/bad", R"({"action":"a","scopes":["s"]})").status, 204);
    ASSERT_EQ(call("PATCH", "/test/bad", R"({"status":"ok"})").status, 204);
    ASSERT_EQ(call("PATCH", "/test/quiet", R"({"status":"ok"})").status, 204);
    std::string status;
    // The checks run in the background, so the totals are polled, for at least ten seconds of
    // waiting (2000 times 5 ms) before giving up.
    for (int i = 0; i < 2000; ++i) {
        status = call("GET", "/status").body;
        if (status == R"({"checked":2,"emptyTraces":1,"failures":[{"message":"mismatch in bad"}]})") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Repeated after the loop so that a timeout fails the test and prints the last status seen.
    EXPECT_EQ(status, R"({"checked":2,"emptyTraces":1,"failures":[{"message":"mismatch in bad"}]})");
}

TEST_F(DaemonTest, FlushTraces) {
    EXPECT_EQ(call("POST", "/flush-traces", R"({"reportDir":5})").body,
              R"({"error":"flush-traces needs `reportDir`"})");
    // Broken JSON gets the same message as a member of the wrong type.
    EXPECT_EQ(call("POST", "/flush-traces", "x").body, R"({"error":"flush-traces needs `reportDir`"})");
    // The request itself is fine here; the failed write makes it a 500.
    EXPECT_EQ(call("POST", "/flush-traces", R"({"reportDir":"/unwritable"})").status, 500);
    // This run is never ended, yet the count below includes it: flushing covers open runs too.
    ASSERT_EQ(call("POST", "/test/open", R"({"action":"a","scopes":["s"]})").status, 204);
    EXPECT_EQ(call("POST", "/flush-traces", R"({"reportDir":"/tmp/x"})").body, R"({"persisted":1})");
}

TEST_F(DaemonTest, GarbageStallsAndHalfBodiesLeaveTheDaemonServing) {
    // Answered with 400 by the HTTP core, without reaching the request loop.
    RawConnection garbage(port());
    ASSERT_TRUE(garbage.send("\x01\x02 not http at all\r\n\r\n"));
    EXPECT_EQ(http::test::status_of(garbage.read_to_close()), 400);

    // Promises 100 bytes and sends one. The version header is right, so only the unfinished body
    // holds this request back. The connection stays open during the requests below.
    RawConnection stalled(port());
    ASSERT_TRUE(
        stalled.send("POST /test/s HTTP/1.1\r\nHost: x\r\nTavix-Oracle-Protocol: 1\r\nContent-Length: 100\r\n\r\n{"));
    {
        // The inner block closes this connection in the middle of its body.
        RawConnection leaving(port());
        ASSERT_TRUE(leaving.send("POST /test/s HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"act"));
    }
    // While one client stalls mid-body and another has left, the loop goes on serving.
    EXPECT_EQ(call("GET", "/health", "", false).status, 200);
    EXPECT_EQ(call("GET", "/status").status, 200);
}

TEST_F(DaemonTest, ShutdownEndsServing) {
    EXPECT_EQ(call("POST", "/shutdown").status, 204);
    // Returns only if `serve` ended on its own after the request. Joining here also makes
    // `TearDown` skip its own shutdown call.
    serving_.join();
    EXPECT_TRUE(served_.has_value());
    // The listener is closed once `serve` has returned, so even the health request no longer
    // succeeds.
    EXPECT_NE(call("GET", "/health", "", false).status, 200);
}

TEST(OracleBind, LoopbackAddresses) {
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("127.8.0.1"));
    EXPECT_TRUE(is_loopback("::1"));
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_FALSE(is_loopback("10.0.0.1"));
    EXPECT_FALSE(is_loopback("::"));
}

} // namespace
} // namespace tavix::engine::oracle::server
