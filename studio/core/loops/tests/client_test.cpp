// The loops client over a real Unix socket with the fake model server: ids and request
// objects, replies, deadlines, the end of the connection, size limits, pieces and classes.
#include "studio/core/loops/rpc/chunks.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/loops/tests/client_fixture.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/wire/records/component_model.hpp"

#include <thread>

#include <sys/wait.h>

namespace tavix::studio::loops::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;
using tavix::testing::LogCapture;

// A table like the real one, with short deadlines for the methods these tests wait on.
constexpr rpc::MethodLimits kQuickTable[] = {
    {"hello", 1u << 20, std::chrono::seconds(2)},
    {"project.open", 1u << 20, std::chrono::seconds(300)},
    {"status", 1u << 20, std::chrono::milliseconds(150)},
    {"run", 256u << 20, std::nullopt},
    {"read.components", 1u << 20, std::chrono::seconds(30)},
    {"read.projectSummary", 1u << 20, std::chrono::seconds(30)},
};

// An empty script still gets a hello answer from the fake server. Hello takes id 1, so the first
// ids drawn afterwards are studio:2 and studio:3. Later tests count on this numbering when they
// write ids out by hand.
TEST_F(ClientTest, FirstRequestIsHelloWithIdOne) {
    auto& server = start_server("");
    auto client = connect();
    ASSERT_TRUE(client);
    auto received = server.received();
    ASSERT_GE(received.size(), 1u);
    // The whole compact text is compared, so a changed key order, a numeric id or a left-out empty
    // params object would all show here.
    EXPECT_EQ(json::to_compact(received[0]), R"({"id":"studio:1","jsonrpc":"2.0","method":"hello","params":{}})");
    EXPECT_EQ(client->hello().pid, server.descriptor().pid);
    EXPECT_EQ(client->hello().instance_id, server.descriptor().instance_id);
    EXPECT_EQ(client->hello().protocol_version, 6u);
    EXPECT_EQ(client->new_id(), "studio:2");
    EXPECT_EQ(client->new_id(), "studio:3");
}

// Needs no server, since request() only builds the object. The two cases differ in params alone:
// an empty object stays {}, and a null value is written as null and not dropped.
TEST_F(ClientTest, RequestObjectsKeepTheirParamsAndKeyOrder) {
    EXPECT_EQ(json::to_compact(request("studio:7", "status", Json::object())),
              R"({"id":"studio:7","jsonrpc":"2.0","method":"status","params":{}})");
    EXPECT_EQ(json::to_compact(request("studio:8", "status", Json())),
              R"({"id":"studio:8","jsonrpc":"2.0","method":"status","params":null})");
}

TEST_F(ClientTest, StatusIsAnsweredAndFinishedOnce) {
    start_server(R"({"on": "status", "reply": {"runs": [{"name": "scan", "scope": null, "state": "running"}]}})");
    auto client = connect();
    open_project(client);
    // Capture starts after the project is open, so the lines it holds belong to the status call
    // and not to the setup.
    LogCapture captured;
    auto status = rt::block_on(client->status());
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_EQ(status->runs.size(), 1u);
    EXPECT_EQ(status->runs[0].name, "scan");
    EXPECT_TRUE(captured.lines().empty()) << "a call within its limits logs nothing";
    auto sent = received_with("status");
    ASSERT_EQ(sent.size(), 1u);
    // Hello took studio:1 and project.open took studio:2, so the first call of the test is
    // studio:3. Exactly one request also shows that the client did not ask twice.
    EXPECT_EQ(sent[0]["id"], "studio:3");
    EXPECT_EQ(sent[0]["params"], Json::object());
}

// Builds one valid JSON line of an exact length, to probe the size limit from both sides. It has a
// method and no id, so it answers no pending call.
std::string line_of(std::size_t bytes) {
    // {"jsonrpc":"2.0","method":"x.pad","params":"..."} with the padding making up `bytes`.
    const std::string head = R"({"jsonrpc":"2.0","method":"x.pad","params":")";
    const std::string tail = R"("})";
    // The head is 44 bytes and the tail 2, so 1,048,576 asks for 1,048,530 padding letters. A size
    // below 46 would wrap the unsigned subtraction, so callers must ask for more than that.
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

// How the cut notice the client sends back on a broken connection is checked.
enum class Notice { Unchecked, None, Sent };

// A scripted server, one call and how it fails: the failure's message, class and broke flag,
// the code the connection closed with (none: still open), and the cut notice sent back.
TEST_F(ClientTest, FailedCallsTellTheirMessageClassAndClose) {
    using Failure = rpc::LoopsFailure;
    using Call = std::function<Failure(const LoopsClient::Ptr&)>;
    // Turns any typed result into its failure. An unexpected success is reported here and yields a
    // default Failure, so the comparisons further down still have a value to work on.
    auto failure_of = [](auto result) {
        EXPECT_FALSE(result);
        return result ? Failure{} : result.error();
    };
    auto status = [failure_of](const LoopsClient::Ptr& client) { return failure_of(rt::block_on(client->status())); };
    const std::string lost = "Studio lost its connection to its background process.";
    // One row of the table. The loop at the end of the test runs each row on a fresh server and
    // client, makes the call, compares the failure and the notices, and then runs the row's own
    // extra checks.
    struct Case {
        const char* name;
        std::string script;
        Call call; // on a connection with the project open; null: the opening itself fails
        Failure failure;
        // Compared only for rows that have a call; when the opening itself fails there is no
        // client to ask.
        std::optional<std::uint8_t> closed;
        Notice notice;
        // Runs last, with the log capture still active. A fatal assertion inside it leaves this
        // function alone, and the loop moves on to the next row.
        std::function<void(const LoopsClient::Ptr&, LogCapture&)> then = {};
        FakeServerOptions options = {};
    };
    // These two lines differ by a single byte: 1,048,576 is the largest line the client accepts,
    // and 1,048,577 is the first it rejects.
    Json raw_ok{{"raw", line_of(1'048'576)}};
    Json raw_big{{"raw", line_of(1'048'577)}};
    FakeServerOptions unknown_end;
    unknown_end.pid = 4'000'000'002u; // a pid no process has, recorded as started below
    std::vector<Case> cases;
    // The server takes the status request and drops the connection without a reply, so the call
    // has to be ended by the close and not by an answer.
    cases.push_back({"the end of the stream fails a pending call with the close text",
                     R"({"expect": "status"}
            {"cut": true})",
                     status, Failure{lost, false, FailureClass::Unavailable}, kCloseLost, Notice::Unchecked,
                     [&](const LoopsClient::Ptr& client, LogCapture& captured) {
                         // The reader reports the call after it released the routing lock: wait for the line.
                         ASSERT_TRUE(eventually([&] {
                             // Polling is needed because the call can return to the test thread
                             // before its failure line has been written.
                             return !captured.lines_with("[loops] status failed (unavailable) after ").empty();
                         }));
                         // The count is taken before the calls below, so it covers the one pending
                         // call and would show a second report of the same failure.
                         EXPECT_EQ(captured.lines().size(), 1u) << ::testing::PrintToString(captured.lines());
                         // A call on the closed connection returns at once, with no ledger line.
                         captured.clear();
                         // The connection is already closed, so the stored close text comes back
                         // as the reply. With null error data, failure_of takes its class from the
                         // close, here Unavailable.
                         auto [id, reply] = rt::block_on(client->answer("status", Json::object()));
                         ASSERT_TRUE(std::holds_alternative<ErrorTriple>(reply));
                         EXPECT_EQ(std::get<ErrorTriple>(reply), (ErrorTriple{-32000, lost, Json()}));
                         auto failure = client->failure_of("x", Json());
                         EXPECT_EQ(failure.klass, FailureClass::Unavailable);
                         EXPECT_FALSE(failure.broke);
                         EXPECT_TRUE(captured.lines().empty());
                         auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
                         ASSERT_FALSE(run);
                         EXPECT_EQ(run.error(), lost);
                     }});
    // The first status gets the exact-size line before its real reply and must still succeed. The
    // second gets the line that is one byte longer, which closes the connection as oversized
    // before any reply. The server then waits for the client to hang up.
    cases.push_back({"a line of one mebibyte is read and one byte more cuts",
                     json::to_compact(raw_ok) + "\n" + R"({"expect": "status"})" + "\n" + R"({"reply": {"runs": []}})" +
                         "\n" + R"({"expect": "status"})" + "\n" + json::to_compact(raw_big) + "\n" +
                         R"({"await-close": true, "within": 3000})",
                     [failure_of](const LoopsClient::Ptr& client) {
                         // This call must succeed for the row to mean anything: it shows that the
                         // full-size line was read past and that the reply behind it still found
                         // its call.
                         auto first = rt::block_on(client->status());
                         EXPECT_TRUE(first) << first.error().message << " (the exact-size line was accepted)";
                         return failure_of(rt::block_on(client->status()));
                     },
                     Failure{"Studio's background process sent a message over 1 MiB", false, FailureClass::Oversized},
                     kCloseOversized, Notice::Sent});
    // An empty line is not skipped as blank space: it goes through the JSON reader like any other
    // line, fails there, and ends the connection as malformed.
    cases.push_back({"an empty line is invalid JSON",
                     R"({"expect": "status"}
                        {"raw": ""}
                        {"await-close": true, "within": 3000})",
                     status, Failure{"Studio's background process sent invalid JSON", true, FailureClass::Malformed},
                     kCloseMalformed, Notice::Sent});
    // Here the server announces the cut itself, in an error with a null id. The client takes over
    // both its text and its class, timed_out, and the close code follows from that class. It must
    // not answer with a notice of its own.
    cases.push_back({"the server's cut notice closes with its class",
                     R"({"expect": "status"}
            {"raw": "{\"error\":{\"code\":-32000,\"data\":{\"code\":\"connection-cut\",\"failureClass\":\"timed_out\"},\"message\":\"you were too slow\"},\"id\":null,\"jsonrpc\":\"2.0\"}"}
            {"await-close": true, "within": 2000})",
                     status, Failure{"you were too slow", true, FailureClass::TimedOut},
                     rpc::outcome_of(FailureClass::TimedOut), Notice::None});
    // All three replies are valid JSON of the wrong shape: a number, a null and an object where
    // typed results are expected. The fault stays with the call, so the connection remains open
    // and the extra checks can go on using the same client.
    cases.push_back(
        {"a result that does not decode is malformed and broke",
         R"({"on": "snapshot.export", "reply": 5}
            {"on": "read.components", "reply": null}
            {"on": "models", "reply": {"a": 1}})",
         [failure_of](const LoopsClient::Ptr& client) {
             auto params = snapshot_params(lw::SnapshotParams{"/tmp/snap", 42});
             EXPECT_TRUE(params);
             return failure_of(rt::block_on(client->call_classed<lw::SnapshotResult>("snapshot.export", *params)));
         },
         Failure{"Studio's background process returned an invalid snapshot.export result: "
                 "invalid type: integer `5`, expected struct SnapshotResult",
                 true, FailureClass::Malformed},
         std::nullopt, Notice::Unchecked,
         [&](const LoopsClient::Ptr& client, LogCapture& captured) {
             // Read before the two further calls, which would add failure lines of their own and
             // spoil the count of one.
             auto lines = captured.lines();
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_TRUE(lines[0].starts_with("[loops] snapshot.export failed (malformed) after ")) << lines[0];
             auto rows = rt::block_on(client->components());
             ASSERT_FALSE(rows);
             EXPECT_TRUE(rows.error().message.starts_with(
                 "Studio's background process returned an invalid read.components result: "));
             // models() gives its error as plain text, while components() gives a failure with a
             // message member, so the two checks read differently.
             auto models = rt::block_on(client->models());
             ASSERT_FALSE(models);
             EXPECT_TRUE(models.error().starts_with("Studio's background process returned an invalid models result: "));
         }});
    // The pid was recorded as started and no end is ever recorded for it. The client therefore
    // waits for the end to be explained, gives up after about two seconds, and falls back to the
    // plain lost-connection text.
    cases.push_back({"a known server whose end never comes is lost after two seconds",
                     R"({"expect": "status"}
                        {"cut": true})",
                     [status](const LoopsClient::Ptr& client) {
                         auto t0 = std::chrono::steady_clock::now();
                         auto failure = status(client);
                         // The bound sits 100 ms under two seconds, so small timing differences do
                         // not fail the row, while a client that skipped the wait would.
                         EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
                         return failure;
                     },
                     Failure{lost, false, FailureClass::Unavailable},
                     kCloseLost,
                     Notice::Unchecked,
                     {},
                     unknown_end});
    // The reply lacks the pid, so opening fails and no client exists. That is why the call is null
    // and the row's last check receives a null client.
    cases.push_back({"a hello without pid fails to open",
                     R"({"expect": "hello"}
                        {"reply": {"protocolVersion": 6, "instanceId": "x"}}
                        {"await-close": true, "within": 3000})",
                     nullptr,
                     Failure{"Studio's background process returned an invalid hello result: missing field `pid`", true,
                             FailureClass::Malformed},
                     std::nullopt, Notice::Unchecked, [&](const LoopsClient::Ptr&, LogCapture&) {
                         // The script's last step waits up to three seconds for the connection to
                         // close. Stopping the server and finding no failures shows that the step
                         // was met.
                         server_->stop();
                         EXPECT_TRUE(server_->failures().empty()) << "the failed client closed its connection";
                     }});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pid = c.options.pid;
        start_server(c.script, c.options);
        // The pid has to be on record before the client connects and loses the server; without it
        // the row that expects the two-second wait would have no start to wait on.
        if (pid) server_end::started(*pid);
        LoopsClient::Ptr client;
        Failure failure;
        std::optional<LogCapture> captured;
        if (c.call) {
            client = connect();
            ASSERT_TRUE(client);
            open_project(client);
            // Set up after the project is open and before the call, so rows can count log lines
            // without the setup's own.
            captured.emplace();
            failure = c.call(client);
            EXPECT_EQ(client->closed(), c.closed);
        } else {
            // Only the failed opening is tested here. The capture begins afterwards, just so that
            // the row's last check has one to receive.
            auto opened = try_connect();
            ASSERT_FALSE(opened);
            failure = opened.error();
            captured.emplace();
        }
        EXPECT_EQ(failure.message, c.failure.message);
        EXPECT_EQ(failure.klass, c.failure.klass);
        EXPECT_EQ(failure.broke, c.failure.broke);
        // Collects the cut notices among everything the server has received so far. Each use reads
        // the list afresh, which is what makes it fit for polling.
        auto notices = [&] {
            std::vector<std::pair<FailureClass, std::string>> out;
            for (auto& m : server_->received())
                if (auto cut = rpc::cut_by(m)) out.push_back(*cut);
            return out;
        };
        if (c.notice == Notice::Sent) {
            // The call may fail before the notice has reached the server, so the test waits for
            // it. Class and text must match what the caller was told.
            ASSERT_TRUE(eventually([&] { return !notices().empty(); }));
            for (const auto& [klass, text] : notices()) {
                EXPECT_EQ(klass, c.failure.klass);
                EXPECT_EQ(text, c.failure.message);
            }
        } else if (c.notice == Notice::None) {
            // An absence cannot be polled for, so the test gives a wrongly sent notice 100 ms to
            // arrive before it looks.
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(notices().empty()) << "no notice goes back";
        }
        if (c.then) c.then(client, *captured);
        // The client goes before its server, so the next row starts with neither of them left
        // over.
        client.reset();
        server_.reset();
    }
}

// The failureClass in the error data decides the class. "rejected" is sorted, while "other" and
// "sleepy" both leave the class empty. The cancelled reply also carries "rejected", but its
// cancellation counts first and it is not logged as a failure.
TEST_F(ClientTest, ErrorRepliesAreClassedByTheirData) {
    start_server(R"(
        {"on": "read.cards", "error": {"code": -32000, "message": "refused", "data": {"failureClass": "rejected"}}}
        {"on": "read.issues", "error": {"code": -32000, "message": "odd", "data": {"failureClass": "other"}}}
        {"on": "read.fixes", "error": {"code": -32000, "message": "unknown", "data": {"failureClass": "sleepy"}}}
        {"on": "read.verdicts", "error": {"code": -32800, "message": "request cancelled", "data": {"code": "cancelled", "by": "person", "failureClass": "rejected"}}}
    )");
    auto client = connect();
    open_project(client);
    LogCapture captured;
    auto rejected = rt::block_on(client->call_classed<Json>("read.cards", Json::object()));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), (rpc::LoopsFailure{"refused", false, FailureClass::Rejected}));
    for (const char* m : {"read.issues", "read.fixes"}) {
        auto none = rt::block_on(client->call_classed<Json>(m, Json::object()));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().klass, std::nullopt) << m;
        EXPECT_FALSE(none.error().broke);
    }
    auto cancelled = rt::block_on(client->call<Json>("read.verdicts", Json::object()));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "request cancelled");
    // Waits for the three expected lines, then 50 ms more, so that a wrongly written line for the
    // cancelled call would have time to appear and raise the count to four.
    ASSERT_TRUE(eventually([&] { return captured.lines().size() >= 3; }));
    std::this_thread::sleep_for(50ms);
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 3u) << "a cancelled call logs no failed line";
    EXPECT_TRUE(lines[0].starts_with("[loops] read.cards failed (rejected) after "));
    // The doubled parentheses are intended: a failure without a class is named "(unsorted)", and
    // the log line puts its own pair around the class.
    EXPECT_TRUE(lines[1].starts_with("[loops] read.issues failed ((unsorted)) after "));
}

// Covers how a null or empty reply is read by each result type: an optional becomes empty, a plain
// JSON value stays null, a list becomes an empty list, and session.close takes null as success.
TEST_F(ClientTest, TypedResultsOfEveryKind) {
    start_server(R"(
        {"on": "read.modelDrift", "reply": null}
        {"on": "issue.close", "reply": {"closed": true}}
        {"on": "read.projectSummary", "reply": null}
        {"on": "read.components", "reply": []}
        {"on": "models", "reply": [{"model": "m1", "name": "Model One"}]}
        {"on": "session.close", "reply": null}
    )");
    auto client = connect();
    open_project(client);
    auto drift = rt::block_on(client->call_classed<std::optional<Json>>("read.modelDrift", Json::object()));
    ASSERT_TRUE(drift);
    EXPECT_FALSE(*drift);
    auto closed = rt::block_on(client->call_classed<std::optional<Json>>("issue.close", Json{{"issue", "i1"}}));
    // Two layers are checked: the call succeeded, and the optional inside it holds a value. The
    // double dereference below depends on both.
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ(**closed, (Json{{"closed", true}}));
    auto summary = rt::block_on(client->call_classed<Json>("read.projectSummary", Json::object()));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->is_null()) << "a JSON value takes null as it is";
    auto rows = rt::block_on(client->components());
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    auto models = rt::block_on(client->models());
    ASSERT_TRUE(models) << models.error();
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ((*models)[0].model, "m1");
    auto session = rt::block_on(client->close_session("7"));
    EXPECT_TRUE(session) << session.error();
    // The session id travels as the string "7", not as a number.
    EXPECT_EQ(received_with("session.close").at(0)["params"], (Json{{"session", "7"}}));
}

// The server answers after 400 ms, well past the 150 ms that kQuickTable gives status. The
// deadline only logs a line and calls the hook: the call keeps waiting and returns the late reply
// as a success.
TEST_F(ClientTest, ADeadlineMarksTheCallButTheReplyStillComes) {
    start_server(R"(
        {"expect": "status"}
        {"sleep": 400}
        {"reply": {"runs": []}}
    )");
    auto client = connect(ClientOptions{kQuickTable, {}});
    open_project(client);
    LogCapture captured;
    auto status = rt::block_on(client->status());
    ASSERT_TRUE(status) << status.error().message;
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The timer fires at 150 ms or, on a loaded machine, somewhat later: the line names when.
    const std::string_view head = "[loops] status: timed_out: no answer after ";
    ASSERT_TRUE(lines[0].starts_with(head)) << lines[0];
    // stoi stops at the first character that is not a digit, so from "152ms, past..." it reads
    // 152.
    EXPECT_GE(std::stoi(lines[0].substr(head.size())), 150) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("ms, past the 150ms the method is held to")) << lines[0];
    EXPECT_EQ(timed_out(), std::vector<std::string>{"status"});
}

// When its caller leaves, the waiting call returns at once, but its entry in the routing table
// stays until the reply arrives. Were the entry removed early, the late reply would belong to no
// known call.
TEST_F(ClientTest, AReadWhoseCallerLeftStopsWaitingWhileItsRouteWaitsForTheReply) {
    start_server(R"(
        {"expect": "status"}
        {"sleep": 300}
        {"reply": {"runs": []}}
    )");
    auto client = connect();
    open_project(client);
    // Gives 1 while the id still has an entry among the waiting replies and 0 once it is gone. It
    // also gives 0 when route() has no value to return.
    auto routed = [&](const std::string& id) {
        return client->route([&](Routes& r) { return r.replies.count(id); }).value_or(0);
    };
    auto caller = std::make_shared<rt::Caller>(true);
    // The caller leaves only once the server has seen the request, so the test covers leaving
    // during the wait and not before the send.
    std::thread leaving([&] {
        EXPECT_TRUE(eventually([&] { return received_with("status").size() == 1; }));
        caller->leave();
    });
    // The scope ties the caller to this thread's calls and must be in place before answer() runs.
    // It lasts to the end of the test, so the second call below runs under the caller that has
    // already left.
    rt::Caller::Scope scope(caller);
    auto [id, reply] = rt::block_on(client->answer("status", Json::object()));
    leaving.join();
    auto* error = std::get_if<ErrorTriple>(&reply);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, kCallerLeftText);
    // Nothing is sent about it; the reply, when it comes, still finds its route and takes it.
    EXPECT_EQ(routed(id), 1u);
    EXPECT_TRUE(eventually([&] { return routed(id) == 0; }));
    EXPECT_TRUE(received_with("$/cancelRequest").empty());
    // A read whose caller has left asks nothing more.
    auto [later, again] = rt::block_on(client->answer("status", Json::object()));
    ASSERT_TRUE(std::holds_alternative<ErrorTriple>(again));
    // The count stays at one: the second call was refused before anything was sent to the server.
    EXPECT_EQ(received_with("status").size(), 1u);
}

// A method whose limit is nullopt has no deadline. The run is answered after 200 ms, and neither a
// log line nor a hook call may come of the wait.
TEST_F(ClientTest, RunAndLoginNeverStartATimer) {
    static constexpr rpc::MethodLimits table[] = {{"hello", 1u << 20, std::chrono::seconds(2)},
                                                  {"project.open", 1u << 20, std::chrono::seconds(300)},
                                                  {"run", 256u << 20, std::nullopt},
                                                  {"auth.login", 1u << 20, std::nullopt}};
    start_server(R"(
        {"expect": "run"}
        {"sleep": 200}
        {"reply": {"failed": false, "lines": []}}
    )");
    auto client = connect(ClientOptions{table, {}});
    open_project(client);
    LogCapture captured;
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run) << run.error();
    // The reply has no output lines, so the first event to arrive must already be the end of the
    // run. The five seconds only keep a broken run from blocking the test.
    auto ended = run->events.recv_for(5s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(std::holds_alternative<run_event::Ended>(*ended));
    EXPECT_TRUE(captured.lines().empty());
    EXPECT_TRUE(timed_out().empty());
}

// The reply is 40,000 strings of 40 letters. Each takes 42 bytes with its quotes, and with commas
// and brackets the array is 1,720,001 bytes, past the call's 1,048,576. The pieces are joined and
// the answer is still delivered; the size is only logged.
TEST_F(ClientTest, ChunkedRepliesAreJoinedAndJudgedByTheirLines) {
    Json big = Json::array();
    for (int i = 0; i < 40'000; ++i) big.push_back(std::string(40, 'x'));
    Json rule{{"on", "read.projectSummary"}, {"reply", big}, {"chunks", 393216}};
    start_server(json::to_compact(rule));
    auto client = connect();
    open_project(client);
    LogCapture captured;
    auto got = rt::block_on(client->call_classed<Json>("read.projectSummary", Json::object()));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, big);
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[loops] read.projectSummary: oversized: the answer is ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" bytes, past the 1048576 the call is held to"));
}

// One byte over 1 MiB makes the request leave in pieces. Two full pieces of 393,216 bytes carry
// 786,432, which leaves 262,145 for the third.
TEST_F(ClientTest, ALargeRequestLeavesAsThreePieces) {
    start_server(R"({"on": "read.projectSummary", "reply": "ok"})");
    auto client = connect();
    open_project(client);
    // The request's compact text is exactly 1,048,577 bytes.
    Json probe = request("studio:4", "read.projectSummary", Json{{"pad", ""}});
    // Measured with an empty pad, so the padding can fill up the rest exactly. The probe says
    // studio:4 while the call itself gets studio:3, which has the same length and leaves the size
    // unchanged.
    const std::size_t base = json::to_compact(probe).size();
    Json params{{"pad", std::string(1'048'577 - base, 'p')}};
    ASSERT_EQ(json::to_compact(request("studio:4", "read.projectSummary", params)).size(), 1'048'577u);
    auto got = rt::block_on(client->call_classed<Json>("read.projectSummary", params));
    ASSERT_TRUE(got) << got.error().message;
    auto pieces = received_with("$/chunk");
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<std::size_t> sizes;
    for (auto& p : pieces) sizes.push_back(p["params"]["data"].get_ref<const std::string&>().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{393'216, 393'216, 262'145}));
    // The last flag sits on the third piece and tells the receiver that the message is complete.
    EXPECT_EQ(pieces[2]["params"]["last"], true);
    EXPECT_TRUE(server_->failures().empty());
}

// The padding alone is 268,435,456 bytes, exactly 256 MiB, so the method name and the other
// members push the message over the limit. The refusal is the call's own and must leave the
// connection usable.
TEST_F(ClientTest, TooLargeAMessageIsRefusedBeforeAnyByteIsWritten) {
    start_server("");
    auto client = connect();
    LogCapture captured;
    Json params{{"pad", std::string(268'435'456, 'p')}};
    auto [id, reply] = rt::block_on(client->answer("read.projectSummary", std::move(params)));
    ASSERT_TRUE(std::holds_alternative<ErrorTriple>(reply));
    auto& error = std::get<ErrorTriple>(reply);
    EXPECT_EQ(error.message, "the message exceeds the 256 MiB message limit");
    EXPECT_EQ(error.data, (Json{{"failureClass", "oversized"}}));
    // The class comes from the data of this error and not from a close, since the connection is
    // still open.
    auto failure = client->failure_of(error.message, error.data);
    EXPECT_EQ(failure.klass, FailureClass::Oversized);
    EXPECT_FALSE(failure.broke);
    // The call's own failure line. On a loaded machine the slow build of a 256 MiB message can
    // also make unrelated lines appear (a late hello, or the method's 30 s deadline note, which
    // only logs), and they say nothing about how the call ended.
    auto lines = captured.lines();
    std::vector<std::string> own;
    for (const auto& line : lines)
        if (line.starts_with("[loops] read.projectSummary") && line.find(": timed_out: ") == std::string::npos)
            own.push_back(line);
    ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(own[0].starts_with("[loops] read.projectSummary failed (oversized) after ")) << own[0];
    // The connection is untouched and the next id follows.
    EXPECT_FALSE(client->is_closed());
    // No project was opened here, so hello had id 1 and the refused call used up id 2. A refused
    // message does not give its id back.
    EXPECT_EQ(client->new_id(), "studio:3");
}

// The first call is there to get the connection cut and closed. The sends after it then fail on
// writing, and each must report the failure and leave the writer ready for the next.
TEST_F(ClientTest, AFailedWriteIsUnavailableAndLeavesNoRoute) {
    start_server(R"(
        {"expect": "status"}
        {"cut": true}
    )");
    auto client = connect();
    open_project(client);
    EXPECT_FALSE(rt::block_on(client->status()));
    ASSERT_TRUE(client->is_closed());
    auto sent = rt::block_on(client->send(Json{{"jsonrpc", "2.0"}, {"method", "x"}}));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("write to Studio's background process: ")) << sent.error();
    // The writer's lock is free again.
    auto again = rt::block_on(client->send_classed(Json{{"jsonrpc", "2.0"}, {"method", "x"}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().klass, FailureClass::Unavailable);
}

// Two calls are pending when the connection drops, a run and a read. Because the server's end is
// already on record, both must end with the out-of-memory explanation in place of the plain
// lost-connection text.
TEST_F(ClientTest, ALostServerWhoseEndIsRecordedExplainsIt) {
    FakeServerOptions options;
    options.pid = 4'000'000'001u; // a pid no process has; the test records its end itself
    start_server(R"(
        {"expect": "run"}
        {"expect": "read.projectSummary"}
        {"cut": true}
    )",
                 std::move(options));
    // The start is recorded before the end, and both before connecting, so the explanation is
    // ready by the time the connection is cut.
    server_end::started(4'000'000'001u);
    server_end::ExitFacts facts;
    facts.pid = 4'000'000'001u;
    // A plain signal number is a valid wait status on Linux: it means the process was ended by
    // that signal, without a core dump.
    facts.status = SIGKILL;
    // The test never creates this file, so the kill signal is all there is to explain the end.
    facts.fatal_file = tmp_ / "none.fatal";
    LogCapture captured;
    server_end::reaped(facts);
    auto client = connect();
    open_project(client);
    // The script expects the run first and the read second and cuts only after both, so the run is
    // still open when the connection goes.
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    auto [id, pending] = rt::block_on(client->answer("read.projectSummary", Json::object()));
    (void)id;
    ASSERT_TRUE(std::holds_alternative<ErrorTriple>(pending));
    const std::string sentence = server_end::explain(end::SystemOutOfMemory{});
    EXPECT_TRUE(sentence.starts_with("Studio ran out of memory: "));
    EXPECT_EQ(std::get<ErrorTriple>(pending).message, sentence);
    EXPECT_EQ(client->closed(), kCloseOutOfMemory);
    // Later failures on this connection take their class from how it closed, so even an unrelated
    // message with null data is classed ToolFailed.
    EXPECT_EQ(client->failure_of("x", Json()).klass, FailureClass::ToolFailed);
    std::optional<RunEvent> last;
    while (auto e = run->events.recv_for(2s)) last = std::move(*e);
    ASSERT_TRUE(last);
    auto* ended = std::get_if<run_event::Ended>(&*last);
    ASSERT_TRUE(ended);
    // The run's outcome carries the same sentence as the pending read, in its own out-of-memory
    // error type.
    EXPECT_EQ(std::get<RunError>(ended->outcome), RunError(run_error::OutOfMemory{sentence}));
    EXPECT_TRUE(eventually([&] { return captured.lines_with("[loops] run failed (tool_failed) after ").size() == 1; }));
    EXPECT_TRUE(eventually(
        [&] { return captured.lines_with("[loops] read.projectSummary failed (tool_failed) after ").size() == 1; }));
}

// The server answers hello and hangs up at once, so the close races with the end of the opening.
// Protocol version 5 is not what makes it fail, since the hello is accepted as it is.
TEST_F(ClientTest, AConnectionThatClosesRightAfterHelloFailsToOpen) {
    start_server(R"(
        {"expect": "hello"}
        {"reply": {"protocolVersion": 5, "instanceId": "other", "pid": 1}}
        {"cut": true}
    )");
    // The hello itself succeeds whatever it says; the close that follows decides.
    std::optional<std::expected<LoopsClient::Ptr, rpc::LoopsFailure>> client;
    // Up to 20 attempts, each against a fresh server because the script is used up by one
    // connection. The loop stops at the first opening that fails.
    for (int i = 0; i < 20; ++i) {
        client = try_connect();
        if (!*client) break;
        server_->stop();
        start_server(R"(
            {"expect": "hello"}
            {"reply": {"protocolVersion": 5, "instanceId": "other", "pid": 1}}
            {"cut": true}
        )");
    }
    // The optional is set by the first attempt; the expected inside it tells whether the opening
    // failed.
    ASSERT_TRUE(client);
    // If the opening won the race every time, the test has seen nothing to judge and is skipped,
    // not failed.
    if (*client) GTEST_SKIP() << "the close never came before the pid was recorded";
    EXPECT_EQ(client->error().message, "Studio lost its connection to its background process.");
}

// The request is sent without waiting for its reply, and the client is dropped while the 300 ms
// deadline is still running. The reader must end with the client, but the timer goes on alone and
// still logs and calls the hook.
TEST_F(ClientTest, DroppingTheClientStopsTheReaderButTimersStillLog) {
    static constexpr rpc::MethodLimits table[] = {{"hello", 1u << 20, std::chrono::seconds(2)},
                                                  {"project.open", 1u << 20, std::chrono::seconds(300)},
                                                  {"status", 1u << 20, std::chrono::milliseconds(300)}};
    start_server(R"(
        {"expect": "status"}
        {"await-close": true, "within": 60000}
    )");
    auto client = connect(ClientOptions{table, {}});
    open_project(client);
    LogCapture captured;
    std::string id = client->new_id();
    // send_request returns once the request is written, which leaves this thread free to drop the
    // client while the call is still open.
    ASSERT_TRUE(rt::block_on(client->send_request(id, "status", Json::object())));
    client.reset();
    // Both events are waited for, however long a loaded machine takes: the server sees the
    // connection close (so the reader had gone) and the deadline timer still logs.
    ASSERT_TRUE(server_->wait_closed()) << "the dropped client's reader never closed the connection";
    ASSERT_TRUE(captured.wait_for_line("[loops] status: timed_out: no answer after "));
    // The hook is called just after the line is logged.
    EXPECT_TRUE(eventually([&] { return !timed_out().empty(); }));
    EXPECT_EQ(timed_out(), std::vector<std::string>{"status"});
    // The one line is the deadline's. A second would mean that the dropped call had also been
    // reported as failed.
    EXPECT_EQ(captured.lines().size(), 1u)
        << "an aborted reader reports nothing of its own: " << ::testing::PrintToString(captured.lines());
    server_->stop();
    EXPECT_TRUE(server_->failures().empty()) << ::testing::PrintToString(server_->failures());
}

// The server first sends a result under the number 3, then the real reply under the text id
// studio:3. Ids are matched as text, so the first message must not complete the call, and the run
// named "numeric" must not show up in the answer.
TEST_F(ClientTest, RepliesWithNumericIdsAreNotReplies) {
    start_server(R"(
        {"expect": "status"}
        {"raw": "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"runs\":[{\"name\":\"numeric\",\"scope\":null,\"state\":\"running\"}]}}"}
        {"sleep": 100}
        {"reply": {"runs": []}}
    )");
    auto client = connect();
    open_project(client);
    auto status = rt::block_on(client->status());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->runs.empty()) << "the answer is the reply with the text id, not the one with id 3";
}

// The presence of the error member decides, not its value: even with a null error and a result
// beside it, the reply counts as an error. Having neither code nor message to take over, the
// client fills in -32000 and a general sentence.
TEST_F(ClientTest, AnErrorWithNullAndBothMembersIsAnError) {
    // Ids are predictable: hello is 1, project.open 2, the call 3.
    start_server(R"(
        {"expect": "read.cards"}
        {"raw": "{\"jsonrpc\":\"2.0\",\"id\":\"studio:3\",\"error\":null,\"result\":1}"}
    )");
    auto client = connect();
    open_project(client);
    auto [id, reply] = rt::block_on(client->answer("read.cards", Json::object()));
    EXPECT_EQ(id, "studio:3");
    ASSERT_TRUE(std::holds_alternative<ErrorTriple>(reply));
    EXPECT_EQ(std::get<ErrorTriple>(reply),
              (ErrorTriple{-32000, "Studio's background process refused the request", Json()}));
}

} // namespace
} // namespace tavix::studio::loops::testing
