// Conversations with the fake model server over a real Unix socket: the protocol's own
// answer rules, scripted runs, cancellation, pieces, and the server as a child process.
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/chunk.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "testing/child.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"
#include "testing/temp_dir.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

namespace tavix::testing::loops {
namespace {

namespace fs = std::filesystem;
namespace lw = studio::loops_wire;
using namespace std::chrono_literals;

// Gives each test a runtime directory of its own and at most one in-process server. The order of
// calls is start(), connect(), then open(): connect() reads the endpoint from server_, which is
// null until start() has run. The child process tests leave server_ empty and connect through the
// descriptor they read from disk.
class FakeServerConversation : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the value at once, because a later setenv may invalidate the pointer getenv
        // returned. An unset variable leaves saved_xdg_ empty, which TearDown can tell apart from
        // a variable set to "".
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_xdg_ = v;
        fs::create_directory(tmp_ / "run");
        ::setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    }
    void TearDown() override {
        // Ends the server while XDG_RUNTIME_DIR still names the test's directory and tmp_ still
        // exists. Restoring the variable first would let a running server see the changed
        // environment.
        server_.reset();
        if (saved_xdg_)
            ::setenv("XDG_RUNTIME_DIR", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Builds a server from script text and keeps it in server_, so the returned reference holds
    // until the next start() or TearDown. An empty script leaves just the protocol's own answers.
    // Methods in "unanswered" get no answer even when a rule names them.
    FakeLoopsServer& start(std::string_view script_text, std::uint32_t version = lw::kProtocolVersion,
                           std::set<std::string, std::less<>> unanswered = {}) {
        auto script = parse_script(script_text);
        // EXPECT is used here because the ASSERT macros return without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(script) << script.error();
        FakeServerOptions options;
        options.unanswered = std::move(unanswered);
        options.state_dir = tmp_ / "host";
        options.script = std::move(*script);
        options.protocol_version = version;
        auto server = FakeLoopsServer::start(std::move(options));
        EXPECT_TRUE(server) << server.error();
        server_ = std::move(*server);
        return *server_;
    }

    // Every call opens a new connection, and a connection has its own project state and its own
    // run through the script's steps.
    LineClient connect() {
        auto client = LineClient::connect(server_->descriptor().endpoint);
        EXPECT_TRUE(client) << client.error();
        return std::move(*client);
    }

    // Neither directory is created by the fixture. The project id comes from "out", and the server
    // creates that directory when the project is opened.
    Json open_params() const { return Json{{"repo", (tmp_ / "repo").string()}, {"out", (tmp_ / "store").string()}}; }

    // hello and project.open, as every session begins.
    void open(LineClient& client) {
        // Uses up the ids "studio:1" and "studio:2", so tests that call open() number their own
        // requests from "studio:3". A failed ASSERT in here ends this helper, not the test that
        // called it.
        auto hello = client.call("studio:1", "hello", Json::object());
        ASSERT_TRUE(hello) << hello.error();
        ASSERT_TRUE(hello->contains("result")) << hello->dump();
        auto opened = client.call("studio:2", "project.open", open_params());
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(opened->contains("result")) << opened->dump();
    }

    // Declared before server_, so it is destroyed after it: members go in reverse order of
    // declaration.
    TempDir tmp_{"tvx"};
    std::optional<std::string> saved_xdg_;
    std::unique_ptr<FakeLoopsServer> server_;
};

TEST_F(FakeServerConversation, PublishesItselfForItsStateDirectory) {
    auto& server = start("");
    auto paths = lw::server_paths(tmp_ / "host");
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(server.paths().socket, paths->socket);
    auto descriptor = lw::read_descriptor(paths->descriptor);
    // The result has two layers: the read can fail, and it can succeed without finding a
    // descriptor. Both must be ruled out before the double dereference below.
    ASSERT_TRUE(descriptor && *descriptor);
    EXPECT_EQ(**descriptor, server.descriptor());
    EXPECT_EQ(server.descriptor().id, paths->id);
    EXPECT_EQ(server.descriptor().endpoint, paths->socket);
    // The server runs inside the test process here, so it publishes the test's own pid. The child
    // process test checks the opposite.
    EXPECT_EQ(server.descriptor().pid, static_cast<std::uint32_t>(::getpid()));
    // A literal instead of kProtocolVersion, so that a change of the constant shows up as a
    // failing test.
    EXPECT_EQ(server.descriptor().protocol_version, 6u);
    EXPECT_TRUE(fs::is_socket(paths->socket));
}

TEST_F(FakeServerConversation, ProtocolAnswerRules) {
    auto& server = start("");
    auto client = connect();

    // "hello" is answered at once, also before a project is open, with the descriptor's identity.
    auto hello = client.call("studio:1", "hello", Json::object());
    ASSERT_TRUE(hello) << hello.error();
    auto identity = json::from_json<lw::HelloResult>(hello->at("result"));
    ASSERT_TRUE(identity) << identity.error().to_string();
    EXPECT_EQ(identity->instance_id, server.descriptor().instance_id);
    EXPECT_EQ(identity->pid, server.descriptor().pid);
    EXPECT_EQ(identity->protocol_version, 6u);

    const std::string store = (tmp_ / "store").string();
    // The store does not exist yet, and canonical would throw for a missing path; weakly_canonical
    // accepts one. The id must be that of the resolved path, or it differs wherever the temporary
    // directory is reached through a symlink.
    const std::string store_id = lw::path_id(fs::weakly_canonical(tmp_ / "store"));
    struct Case {
        Json message;
        std::string answer; // compact, exact
    };
    // The order matters, since all cases share one connection. The first three run without a
    // project, and the failed open of "studio:4" must leave it that way for "studio:5" to succeed.
    // "frobnicate" is sent twice: before the open it gets -32600 and afterwards -32601, so the
    // check for an open project comes before the check of the method name.
    const Case cases[] = {
        {lw::request_message("studio:2", "read.issues", Json{{"component", "cart"}}),
         R"({"error":{"code":-32600,"message":"no project is open on this connection"},"id":"studio:2","jsonrpc":"2.0"})"},
        {lw::request_message("studio:3", "frobnicate", Json::object()),
         R"({"error":{"code":-32600,"message":"no project is open on this connection"},"id":"studio:3","jsonrpc":"2.0"})"},
        {lw::request_message("studio:4", "project.open", Json{{"repo", "/p"}}),
         R"({"error":{"code":-32602,"message":"invalid project.open parameters"},"id":"studio:4","jsonrpc":"2.0"})"},
        {lw::request_message("studio:5", "project.open", open_params()),
         R"({"id":"studio:5","jsonrpc":"2.0","result":{"projectId":")" + store_id + R"("}})"},
        {lw::request_message("studio:6", "project.open", open_params()),
         R"({"error":{"code":-32600,"message":"a project is already open on this connection"},"id":"studio:6","jsonrpc":"2.0"})"},
        {lw::request_message("studio:7", "run", "scan"),
         R"({"error":{"code":-32602,"message":"invalid run parameters"},"id":"studio:7","jsonrpc":"2.0"})"},
        {lw::request_message("studio:8", "read.component", Json{{"component", "cart"}}),
         R"({"error":{"code":-32601,"message":"unsupported client method read.component"},"id":"studio:8","jsonrpc":"2.0"})"},
        {lw::request_message("studio:9", "frobnicate", Json::object()),
         R"({"error":{"code":-32601,"message":"unsupported client method frobnicate"},"id":"studio:9","jsonrpc":"2.0"})"},
        {lw::request_message("studio:10", "snapshot.export", Json{{"path", "/snap"}}),
         R"({"error":{"code":-32602,"message":"invalid snapshot.export parameters"},"id":"studio:10","jsonrpc":"2.0"})"},
        {lw::request_message("studio:11", "status", Json::object()),
         R"({"error":{"code":-32000,"message":"the fake server has no answer for status"},"id":"studio:11","jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) {
        // Each answer is read before the next message goes out, so a case meets the connection
        // state its predecessor left. The comparison is on whole text, which also catches
        // additional members.
        ASSERT_TRUE(client.send(c.message));
        auto answer = client.next();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(json::to_compact(*answer), c.answer) << json::to_compact(c.message);
    }
    // Opening the project created the output directory.
    EXPECT_TRUE(fs::is_directory(store));

    // Without a string id a message is a notification: ignored, never answered.
    ASSERT_TRUE(client.send(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "hello"}, {"params", Json::object()}}));
    ASSERT_TRUE(client.send(lw::notification_message("status", Json::object())));
    ASSERT_TRUE(client.send_raw("this is not json\n"));
    // Follows the three ignored lines on the same connection. The id shows that the answer belongs
    // to this call and not to one of them, and that a line that is not JSON does not end the
    // connection.
    auto next = client.call("studio:12", "hello", Json::object());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->at("id"), "studio:12");

    // A project is opened per connection.
    auto other = connect();
    // The first connection still has its project open, and its id "studio:1" can be used again
    // here: neither state nor ids are shared between connections.
    auto refused = other.call("studio:1", "read.issues", Json{{"component", "cart"}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->at("error").at("code"), -32600);

    // Of everything sent above, just the missing script answer and the broken line count as
    // failures. Refusals with -32600, -32601 or -32602 are regular protocol answers and are not
    // recorded.
    const auto failures = server.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], "the script has no answer for status");
    EXPECT_TRUE(failures[1].starts_with("the client sent a line that is not JSON")) << failures[1];
}

// Follows one run from request to result, with a question to the client in the middle. The script
// stops at "await-answer" until the client answers, so the messages must be read and answered in
// the order written.
TEST_F(FakeServerConversation, ScriptedRunWithStepsAndAQuestion) {
    auto& server = start(R"(
{"expect": "run", "params": {"name": "scan", "triggeredBy": "studio_ui"}, "as": "run"}
{"notify": "run.started", "params": {"id": "$id", "runId": "run-1"}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "started", "loop": "scan", "scope": "repo"}}}
{"request": "run.permission", "params": {"id": "$id", "question": {"folder": "/outside"}}, "as": "ask"}
{"await-answer": "ask", "result": "once"}
{"notify": "run.step", "params": {"id": "$id:run", "step": ["ended", "scan", "repo", "done", [1, 2, 3, 0, 0, 0, 0.01]]}}
{"reply": {"failed": false, "lines": ["scanned"]}, "to": "run"}
)");
    auto client = connect();
    open(client);
    // Built by the real RunCommand, so the "triggeredBy" in the script's "expect" also checks what
    // that type writes. Without that member the step would not match and the run would stay
    // unanswered.
    auto command = json::to_json(lw::RunCommand::make("scan", std::nullopt, {}));
    ASSERT_TRUE(client.send(lw::request_message("studio:3", "run", *command)));

    auto started = client.next();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->at("method"), "run.started");
    auto started_params = json::from_json<lw::RunStartedParams>(started->at("params"));
    ASSERT_TRUE(started_params);
    EXPECT_EQ(*started_params, (lw::RunStartedParams{"studio:3", "run-1"}));

    auto step = client.next();
    ASSERT_TRUE(step) << step.error();
    auto step_params = json::from_json<lw::RunStepParams>(step->at("params"));
    ASSERT_TRUE(step_params) << step_params.error().to_string();
    EXPECT_EQ(step_params->id, "studio:3");
    // Index 0 is the variant's started step, sent here as an object with "kind". The ended step
    // further down is sent as an array; both forms must be readable.
    EXPECT_EQ(step_params->step.index(), 0u);

    auto question = client.next();
    ASSERT_TRUE(question) << question.error();
    EXPECT_EQ(question->at("method"), "run.permission");
    EXPECT_EQ(question->at("params").at("id"), "studio:3");
    // The id is taken from the question because the script gives none and the server numbers it
    // itself. An answer under another id would leave "await-answer" waiting.
    ASSERT_TRUE(client.send(lw::success_message(question->at("id").get<std::string>(), "once")));

    auto ended = client.next();
    ASSERT_TRUE(ended) << ended.error();
    auto ended_params = json::from_json<lw::RunStepParams>(ended->at("params"));
    ASSERT_TRUE(ended_params) << ended_params.error().to_string();
    // The usage is read by position: in [1, 2, 3, ...] the third number is the output count.
    EXPECT_EQ(std::get<lw::step::Ended>(ended_params->step).usage.output, 3u);

    auto result = client.next();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("id"), "studio:3");
    auto run_result = json::from_json<lw::RunResult>(result->at("result"));
    ASSERT_TRUE(run_result);
    EXPECT_EQ(run_result->lines, std::vector<std::string>{"scanned"});
    // The streamed part is evaluated only when the check fails, so failures()[0] is not reached on
    // an empty list.
    EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
}

TEST_F(FakeServerConversation, ScriptStepsThatDoNotGoAsWritten) {
    auto& server = start(R"(
{"expect": "run", "params": {"name": "checker"}, "within": 1000}
)");
    auto client = connect();
    open(client);
    // The wrong run goes out at once; the step's second lets it arrive even on a loaded machine.
    ASSERT_TRUE(client.send(lw::request_message("studio:3", "run", Json{{"name", "scan"}})));
    // A request that does not match the waiting step stays queued without an answer. 100 ms is
    // well inside the step's 1000 ms, so this checks the time before the step gives up.
    EXPECT_TRUE(client.next(100ms).error() == "timed out");
    // Polls for up to 500 * 10 ms = 5 s, against the 1 s the step needs to fail, and stops as soon
    // as a failure is recorded.
    for (int i = 0; i < 500 && server.failures().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto failures = server.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              R"(script line 2: no run with params {"name":"checker"} came in time (came: {"name":"scan"}))");
}

// Checks both ways of meeting a cancellation. "studio:4" and "studio:5" are cancelled while the
// mode answers at once, "studio:6" after the switch to "defer", and "studio:3" is never cancelled
// and must still get its normal result.
TEST_F(FakeServerConversation, CancellationEndsTheRequest) {
    auto& server = start(R"(
{"expect": "run", "as": "first"}
{"expect": "run", "as": "second"}
{"expect": "run", "as": "third"}
{"expect": "status"}
{"reply": {"runs": []}}
{"cancellation": "defer"}
{"expect": "run", "as": "fourth"}
{"expect": "$/cancelRequest", "params": {"id": "$id:fourth"}}
{"reply": {"failed": false, "lines": []}, "to": "fourth"}
{"reply": {"failed": false, "lines": []}, "to": "first"}
)");
    auto client = connect();
    open(client);
    // The three runs have equal params, so the "expect" steps take them in order of arrival:
    // "studio:3" becomes "first", "studio:4" "second" and "studio:5" "third".
    for (int i = 3; i <= 5; ++i)
        ASSERT_TRUE(client.send(lw::request_message("studio:" + std::to_string(i), "run", Json{{"name", "scan"}})));

    auto cancel = [&](Json params) {
        ASSERT_TRUE(client.send(lw::notification_message("$/cancelRequest", std::move(params))));
    };
    // Reads the very next message, so it also proves that the cancellations sent before it without
    // effect brought no answer. "by" is the reason the client gave, or "client" when it gave none.
    auto expect_cancelled = [&](std::string_view id, std::string_view by) {
        auto answer = client.next();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->at("id"), id);
        EXPECT_EQ(answer->at("error").at("code"), -32800);
        EXPECT_EQ(answer->at("error").at("message"), "request cancelled");
        auto data = json::from_json<lw::cancel::CancelledData>(answer->at("error").at("data"));
        ASSERT_TRUE(data) << answer->dump();
        EXPECT_EQ(json::word_of(data->by), by);
    };

    cancel(Json{{"id", 4}});           // unreadable: void
    cancel(Json{{"id", "studio:99"}}); // names no open request
    cancel(Json{{"id", "studio:4"}, {"reason", "person"}});
    expect_cancelled("studio:4", "person");
    cancel(Json{{"id", "studio:4"}, {"reason", "agent"}}); // ended already
    // Params may also be an array, read by position: the id comes first, and the reason is left
    // out here.
    cancel(Json::array({"studio:5"}));
    expect_cancelled("studio:5", "client");

    // From "defer" on, the cancellation waits for the request's scripted answer.
    auto status = client.call("studio:7", "status", Json::object());
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(client.send(lw::request_message("studio:6", "run", Json{{"name", "scan"}})));
    cancel(Json{{"id", "studio:6"}, {"reason", "suspended"}});
    // The answer is produced by the scripted reply to "fourth", which turns into -32800 because
    // the request was cancelled before it. The script's own result is not sent.
    expect_cancelled("studio:6", "suspended");
    // The mode is still "defer", but this request was not cancelled, so its scripted result goes
    // out unchanged.
    auto first = client.next();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(json::to_compact(*first), R"({"id":"studio:3","jsonrpc":"2.0","result":{"failed":false,"lines":[]}})");
    EXPECT_TRUE(server.failures().empty());
}

TEST_F(FakeServerConversation, AnswersAndMessagesInPieces) {
    auto& server = start(R"(
{"expect": "read.components"}
{"reply": [{"name": "caf\u00e9 \u00e9\u00e9\u00e9", "note": "a longer text than one piece"}], "chunks": 7}
)");
    auto client = connect();
    open(client);

    // The client's own request in pieces, joined by the server.
    const std::string text = json::to_compact(lw::request_message("studio:3", "read.components", Json::object()));
    // Cuts the text every 10 bytes; it is plain ASCII, so no character is split. "last" is true
    // once i + 10 reaches the size: a text of 25 bytes gives pieces at 0, 10 and 20, and one of 20
    // bytes ends with the piece at 10, without an empty one after it.
    for (std::size_t i = 0, index = 0; i < text.size(); i += 10, ++index) {
        Json piece{{"index", index}, {"data", text.substr(i, 10)}, {"last", i + 10 >= text.size()}};
        ASSERT_TRUE(client.send(lw::notification_message("$/chunk", std::move(piece))));
    }

    std::string joined;
    // Indexes must run from 0 without gaps, since the pieces are joined in the order they arrive.
    // The loop ends at the piece marked "last".
    for (std::uint64_t index = 0;; ++index) {
        auto message = client.next();
        ASSERT_TRUE(message) << message.error();
        ASSERT_EQ(message->at("method"), "$/chunk");
        auto piece = json::from_json<lw::ChunkParams>(message->at("params"));
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->index, index);
        // An upper bound, not an exact size: the last piece may be short, and "é" takes two bytes
        // in UTF-8, so a cut between characters can fall before the limit.
        EXPECT_LE(piece->data.size(), 7u);
        joined += piece->data;
        if (piece->last) break;
    }
    auto whole = json::parse(joined);
    ASSERT_TRUE(whole) << joined;
    EXPECT_EQ(whole->at("id"), "studio:3");
    EXPECT_EQ(whole->at("result").at(0).at("name"), "caf\u00e9 \u00e9\u00e9\u00e9");
    EXPECT_TRUE(server.failures().empty());
    // The server records the joined request, not its pieces; otherwise the last entry would be a
    // "$/chunk".
    EXPECT_EQ(server.received().back().at("method"), "read.components");
}

TEST_F(FakeServerConversation, RulesAnswerEveryRequestOfAMethod) {
    start(R"(
{"on": "read.issues", "reply": [{"asked": "$id", "project": "$projectId"}]}
{"on": "auth.login", "error": {"code": -32000, "message": "declined", "data": {"failureClass": "rejected"}}}
)");
    auto client = connect();
    open(client);
    // canonical works here because open() has already made the server create the store.
    const std::string store_id = lw::path_id(fs::canonical(tmp_ / "store"));
    // Two requests show that a rule is not used up by its first answer, and that "$id" is replaced
    // anew for each one.
    for (const char* id : {"studio:3", "studio:4"}) {
        auto answer = client.call(id, "read.issues", Json{{"component", "cart"}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->at("result"), Json::array({Json{{"asked", id}, {"project", store_id}}}));
    }
    auto login = client.call("studio:5", "auth.login", Json{{"providerId", "p"}});
    ASSERT_TRUE(login) << login.error();
    // Reads the failure class from the error's "data", so the rule's error object must arrive with
    // its data intact.
    EXPECT_EQ(lw::failure_class_of(lw::read_error(login->at("error")).data), lw::FailureClass::Rejected);
}

// "component.restore" has a rule and is also listed as unanswered; the list wins. The
// "read.issues" call shows that waiting requests do not hold up later ones on the same connection.
TEST_F(FakeServerConversation, AMethodLeftUnansweredKeepsItsCallsWaitingAndNoOther) {
    start(R"({"on": "component.restore", "reply": null}
{"on": "read.issues", "reply": []})",
          lw::kProtocolVersion, {"component.restore"});
    auto client = connect();
    open(client);
    // Sent without waiting, because call() would wait for an answer that does not come.
    for (const char* id : {"studio:3", "studio:4"})
        ASSERT_TRUE(client.send(lw::request_message(id, "component.restore", Json{{"component", "cart"}})));
    auto issues = client.call("studio:5", "read.issues", Json{{"component", "cart"}});
    ASSERT_TRUE(issues) << issues.error();
    EXPECT_EQ(issues->at("id"), "studio:5");
    EXPECT_FALSE(client.next(200ms)) << "the waiting calls got no answer";
    std::size_t asked = 0;
    // Adds 1 for each matching message. The default "" covers messages without a "method", such as
    // answers. The count shows that both calls arrived and were held, not lost.
    for (const auto& m : server_->received()) asked += m.value("method", "") == "component.restore";
    EXPECT_EQ(asked, 2u);
}

// An "expect" for "hello" replaces the protocol's own answer, which lets a test present an
// identity and version that differ from the descriptor.
TEST_F(FakeServerConversation, ScriptedHandshakeRawLinesAndCut) {
    start(R"(
{"expect": "hello"}
{"reply": {"protocolVersion": 5, "instanceId": "someone-else", "pid": "$pid"}}
{"raw": "{\"jsonrpc\":\"2.0\",\"method\":\"run.st", "newline": false}
{"cut": true}
)");
    auto client = connect();
    auto hello = client.call("studio:1", "hello", Json::object());
    ASSERT_TRUE(hello) << hello.error();
    EXPECT_EQ(hello->at("result").at("instanceId"), "someone-else");
    EXPECT_EQ(hello->at("result").at("pid"), ::getpid());
    // The text before the cut has no newline, so it never forms a line: the client must report
    // "closed" and not hand out the fragment.
    auto rest = client.next_line();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error(), "closed");
}

TEST_F(FakeServerConversation, ScriptedExitStopsServing) {
    auto& server = start(R"(
{"expect": "session.close"}
{"reply": null}
{"exit": 3}
)",
                         5);
    // The version passed to start() is the one published, here that of the older protocol.
    EXPECT_EQ(server.descriptor().protocol_version, 5u);
    auto client = connect();
    open(client);
    auto closed = client.call("studio:3", "session.close", Json{{"session", "1"}});
    ASSERT_TRUE(closed) << closed.error();
    // A null result is still an answer: at() throws if the member is missing, so "result" must be
    // present.
    EXPECT_EQ(closed->at("result"), nullptr);
    // For a server inside the test process, "exit" ends the serving and hands the code to
    // wait_exit; the test itself goes on.
    EXPECT_EQ(server.wait_exit(20s), 3);
    EXPECT_TRUE(client.closed_by_peer());
    // After the exit the open connection is closed and a new one is refused as well.
    EXPECT_FALSE(LineClient::connect(server.paths().socket));
}

// ---- the server as a child process ----

ChildOptions child_options_in(const fs::path& runtime) {
    // Callers pass the directory the fixture has set for this process, so server_paths() computed
    // here names the files the child publishes.
    ChildOptions options;
    options.env["XDG_RUNTIME_DIR"] = runtime.string();
    return options;
}

void write_file(const fs::path& p, std::string_view text) {
    testing::write_text(p, std::string(text));
}

// Polls up to 2000 times with 10 ms between tries, about 20 s, as the child needs time to start. A
// read error counts as "not there yet" and is tried again; an empty return means the time ran out.
std::optional<lw::ServerDescriptor> wait_for_descriptor(const fs::path& path) {
    for (int i = 0; i < 2000; ++i) {
        if (auto d = lw::read_descriptor(path); d && *d) return **d;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST_F(FakeServerConversation, ChildProcessExitsWithTheScriptsCode) {
    write_file(tmp_ / "script.jsonl", R"({"expect": "session.close"}
{"reply": null}
{"exit": 7}
)");
    ChildResult result;
    // run_child blocks until the child has ended, so it gets a thread while this one talks to the
    // server. The thread writes "result", which may be read only after join().
    std::thread child([&] {
        result = run_child({TAVIX_FAKE_LOOPS_SERVER_BIN, "--state-dir", (tmp_ / "host").string(), "--script",
                            (tmp_ / "script.jsonl").string(), "--instance-id", "child-1", "--transcript",
                            (tmp_ / "transcript.jsonl").string()},
                           child_options_in(tmp_ / "run"));
    });
    auto paths = lw::server_paths(tmp_ / "host");
    ASSERT_TRUE(paths) << paths.error();
    auto descriptor = wait_for_descriptor(paths->descriptor);
    // Without a descriptor the ASSERT below returns from the test. The join must come first, since
    // destroying a joinable thread ends the whole process, and since the message reads result.err.
    if (!descriptor) child.join();
    ASSERT_TRUE(descriptor) << result.err;
    EXPECT_EQ(descriptor->instance_id, "child-1");
    EXPECT_NE(descriptor->pid, static_cast<std::uint32_t>(::getpid()));

    auto client = LineClient::connect(descriptor->endpoint);
    ASSERT_TRUE(client) << client.error();
    // The fixture's connect() cannot be used here, as server_ is empty, but open() works on any
    // client.
    open(*client);
    auto closed = client->call("studio:3", "session.close", Json{{"session", "1"}});
    ASSERT_TRUE(closed) << closed.error();
    child.join();
    EXPECT_EQ(result.exit_code, 7) << result.err;
    // Read after the join, when the child has ended and no longer writes to the file.
    auto transcript = testing::read_text(tmp_ / "transcript.jsonl");
    EXPECT_NE(transcript.find(R"("method":"session.close")"), std::string::npos) << transcript;
}

TEST_F(FakeServerConversation, ChildProcessKillsItself) {
    write_file(tmp_ / "script.jsonl", R"({"expect": "hello"}
{"kill": true}
)");
    ChildResult result;
    std::thread child([&] {
        result = run_child({TAVIX_FAKE_LOOPS_SERVER_BIN, "--state-dir", (tmp_ / "host").string(), "--script",
                            (tmp_ / "script.jsonl").string()},
                           child_options_in(tmp_ / "run"));
    });
    auto paths = lw::server_paths(tmp_ / "host");
    ASSERT_TRUE(paths) << paths.error();
    auto descriptor = wait_for_descriptor(paths->descriptor);
    if (!descriptor) child.join();
    ASSERT_TRUE(descriptor) << result.err;
    auto client = LineClient::connect(descriptor->endpoint);
    ASSERT_TRUE(client) << client.error();
    // Sent without waiting for an answer, because the script kills the server as soon as "hello"
    // has arrived.
    ASSERT_TRUE(client->send(lw::request_message("studio:1", "hello", Json::object())));
    EXPECT_TRUE(client->closed_by_peer());
    child.join();
    // 9 is SIGKILL. The process cannot catch it, so no cleanup runs, which is why the files
    // checked below remain.
    EXPECT_EQ(result.signal, 9);
    // A killed server leaves its descriptor and socket behind.
    EXPECT_TRUE(fs::exists(paths->descriptor));
    EXPECT_TRUE(fs::is_socket(paths->socket));
}

TEST_F(FakeServerConversation, ChildProcessRefusesABadScript) {
    write_file(tmp_ / "script.jsonl", R"({"expect": 1})");
    // Needs no thread: the script is refused before any serving starts, so run_child returns by
    // itself.
    auto result = run_child({TAVIX_FAKE_LOOPS_SERVER_BIN, "--state-dir", (tmp_ / "host").string(), "--script",
                             (tmp_ / "script.jsonl").string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("script line 1: \"expect\" must be a string"), std::string::npos) << result.err;
}

} // namespace
} // namespace tavix::testing::loops
