// Runs, their events and questions, cancellation, sign-ins and their prompts, over a real
// socket with the fake model server.
#include "studio/core/loops/tests/client_fixture.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::loops::testing {
namespace {

using json::Json;
using namespace std::chrono_literals;
using tavix::testing::LogCapture;

// A permission question that the scripts below splice into their requests. It stays on one line
// because a script holds one step to a line.
constexpr const char* kQuestion =
    R"({"tool": "bash", "written": "ls /etc", "folder": "/etc", "choices": ["once", "run", "reject"], "loop": "scan", "scope": "repo"})";

// Joins the steps into a script, giving each a line of its own.
std::string script(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Every event of the run until its channel ends.
std::vector<RunEvent> all_events(RunHandle& run) {
    std::vector<RunEvent> out;
    // The wait also gives up after five seconds without an event, so a run that hangs yields a
    // short list and the size checks in the tests fail, where a plain receive would block.
    while (auto e = run.events.recv_for(5s)) {
        // Looked at before the event is moved into the list.
        bool ended = std::holds_alternative<run_event::Ended>(*e);
        out.push_back(std::move(*e));
        if (ended) break;
    }
    return out;
}

TEST_F(ClientTest, ARunReportsItsEventsInOrderAndEndsLast) {
    // The run request is remembered as "r", so the last step can answer it after other messages
    // have passed. "$id" stands for the id of the request, which is how a notification finds its
    // run. The one for "someone-else" must be dropped: the test finds the end straight after the
    // question.
    start_server(script({
        R"({"expect": "run", "params": {"name": "scan"}, "as": "r"})",
        R"({"notify": "run.started", "params": {"id": "$id", "runId": "run-7"}})",
        R"({"notify": "run.step", "params": {"id": "$id", "step": {"kind": "progress", "loop": "scan", "scope": "repo", "note": "reading"}}})",
        std::string(R"({"request": "run.permission", "params": {"id": "$id", "question": )") + kQuestion +
            R"(}, "as": "q1"})",
        R"({"await-answer": "q1", "result": "once"})",
        R"({"notify": "run.started", "params": {"id": "someone-else"}})",
        R"({"reply": {"failed": false, "lines": ["done"]}, "to": "r"})",
    }));
    auto client = connect();
    open_project(client);
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run) << run.error();
    // The number is fixed because the same connect and open_project steps come before it. The
    // cancellation test below counts on the same id.
    EXPECT_EQ(run->id, "studio:3");
    auto first = run->events.recv_for(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<run_event::Started>(*first).run_id, "run-7");
    auto step = run->events.recv_for(5s);
    ASSERT_TRUE(step && std::holds_alternative<run_event::Step>(*step));
    auto asked = run->events.recv_for(5s);
    ASSERT_TRUE(asked);
    auto& permission = std::get<run_event::Permission>(*asked);
    EXPECT_EQ(permission.question.folder, "/etc");
    // The server numbers its own requests, apart from the client's "studio:" ids. The answer has
    // to carry this id back.
    EXPECT_EQ(permission.request_id, "loops:1");
    // The script stands still until this answer arrives, so the end of the run can't be received
    // before it is given.
    ASSERT_TRUE(rt::block_on(client->answer_permission(permission.request_id, lw::PermissionAnswer::Once)));
    auto ended = run->events.recv_for(5s);
    ASSERT_TRUE(ended);
    // The end event carries the reply as raw JSON; decode turns it into a RunResult, or into a
    // RunError if it doesn't fit.
    auto outcome = decode(std::get<run_event::Ended>(*ended).outcome);
    ASSERT_TRUE(std::holds_alternative<lw::RunResult>(outcome));
    EXPECT_EQ(std::get<lw::RunResult>(outcome).lines, std::vector<std::string>{"done"});
    // An empty receive could also be a mere timeout, so the next check asks the channel itself
    // whether it is closed.
    EXPECT_FALSE(run->events.recv_for(200ms)) << "the channel ends after Ended";
    EXPECT_TRUE(run->events.closed());
    // The server is stopped first, so its list of failed script steps is complete when it is read.
    server_->stop();
    EXPECT_TRUE(server_->failures().empty()) << ::testing::PrintToString(server_->failures());
}

TEST_F(ClientTest, EventsThatCameBeforeTheFirstReceiveAreAllDelivered) {
    start_server(script({
        R"({"expect": "run", "as": "r"})",
        R"({"notify": "run.started", "params": {"id": "$id"}})",
        R"({"notify": "run.step", "params": {"id": "$id", "step": {"kind": "attempt", "loop": "l", "scope": "s", "attempt": 1, "of": 3}}})",
        R"({"notify": "run.step", "params": {"id": "$id", "step": {"kind": "attempt", "loop": "l", "scope": "s", "attempt": 2, "of": 3}}})",
        R"({"reply": {"failed": true, "lines": []}, "to": "r"})",
    }));
    auto client = connect();
    open_project(client);
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    // Gives the whole run time to finish before anything is received. The events must wait in the
    // channel, not be lost for want of a reader.
    std::this_thread::sleep_for(300ms);
    auto events = all_events(*run);
    // One start, two steps and the end.
    ASSERT_EQ(events.size(), 4u);
    // The notification had no runId, which leaves the field empty and doesn't discard the event.
    EXPECT_FALSE(std::get<run_event::Started>(events[0]).run_id);
    EXPECT_TRUE(std::holds_alternative<run_event::Ended>(events[3]));
}

TEST_F(ClientTest, AQuestionForNoRunOfThisClientIsRefusedAtOnce) {
    // While the status request is open, the server asks two questions the client can't place: one
    // for a run it never started, one whose id is a number and which has no question at all. The
    // status reply comes only after both have been answered with an error, so the call below can't
    // succeed if either is ignored.
    start_server(script({
        R"({"expect": "status"})",
        std::string(R"({"request": "run.permission", "params": {"id": "studio:99", "question": )") + kQuestion +
            R"(}, "as": "q"})",
        R"({"await-answer": "q", "error": true})",
        R"({"request": "run.permission", "params": {"id": 5}, "as": "bad"})",
        R"({"await-answer": "bad", "error": true})",
        R"({"reply": {"runs": []}})",
    }));
    auto client = connect();
    open_project(client);
    ASSERT_TRUE(rt::block_on(client->status()));
    server_->stop();
    EXPECT_TRUE(server_->failures().empty()) << ::testing::PrintToString(server_->failures());
    bool seen = false;
    for (auto& m : server_->received()) {
        // The first question got the id "loops:1". The full text of its refusal is compared, with
        // the members in alphabetical order as the compact form writes them.
        if (m.contains("error") && m["id"] == "loops:1") {
            seen = true;
            EXPECT_EQ(json::to_compact(m),
                      R"({"error":{"code":-32000,"data":{"failureClass":"rejected"},)"
                      R"("message":"no run of this client asks that"},"id":"loops:1","jsonrpc":"2.0"})");
        }
    }
    // Without this the test would pass even if no message had matched in the loop.
    EXPECT_TRUE(seen);
}

TEST_F(ClientTest, AWithdrawnQuestionStillGetsItsAnswerWritten) {
    // The server takes back its question by the id it remembered as "q", yet still waits for an
    // answer to it. The second cancellation names an id the client never saw and must produce no
    // event.
    start_server(script({
        R"({"expect": "run", "as": "r"})",
        std::string(R"({"request": "run.permission", "params": {"id": "$id", "question": )") + kQuestion +
            R"(}, "as": "q"})",
        R"({"sleep": 100})",
        R"({"notify": "$/cancelRequest", "params": {"id": "$id:q"}})",
        R"({"notify": "$/cancelRequest", "params": {"id": "never-routed"}})",
        R"({"await-answer": "q", "result": "reject"})",
        R"({"reply": {"failed": false, "lines": []}, "to": "r"})",
    }));
    auto client = connect();
    open_project(client);
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    auto asked = run->events.recv_for(5s);
    ASSERT_TRUE(asked);
    std::string qid = std::get<run_event::Permission>(*asked).request_id;
    auto withdrawn = run->events.recv_for(5s);
    ASSERT_TRUE(withdrawn);
    // The withdrawal names the question it belongs to, so whoever shows the question can take down
    // the right one.
    EXPECT_EQ(std::get<run_event::Withdrawn>(*withdrawn).request_id, qid);
    // A withdrawn question is still an open request on the server's side. Were this answer
    // dropped, the script would stop at its await step and the run wouldn't end.
    EXPECT_TRUE(rt::block_on(client->answer_permission(qid, lw::PermissionAnswer::Reject)));
    auto ended = run->events.recv_for(5s);
    ASSERT_TRUE(ended && std::holds_alternative<run_event::Ended>(*ended));
    server_->stop();
    EXPECT_TRUE(server_->failures().empty()) << ::testing::PrintToString(server_->failures());
}

TEST_F(ClientTest, AnswersAreWrittenEveryTimeAndAnAbsentAnswerIsAnError) {
    start_server(script({
        R"({"expect": "run", "as": "r"})",
        std::string(R"({"request": "run.permission", "params": {"id": "$id", "question": )") + kQuestion +
            R"(}, "as": "q"})",
        R"({"await-answer": "q", "error": true})",
        R"({"reply": {"failed": false, "lines": []}, "to": "r"})",
    }));
    auto client = connect();
    open_project(client);
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    auto asked = run->events.recv_for(5s);
    ASSERT_TRUE(asked);
    std::string qid = std::get<run_event::Permission>(*asked).request_id;
    // No answer at all is sent as an error response, so that the server isn't left waiting.
    EXPECT_TRUE(rt::block_on(client->answer_permission(qid, std::nullopt)));
    EXPECT_TRUE(rt::block_on(client->answer_permission(qid, lw::PermissionAnswer::Run)))
        << "a second answer is written too";
    // The answers are written before the server has read them, so the count is polled. A message
    // with the question's id and no method is a response to it; two are expected, one error and
    // one result.
    ASSERT_TRUE(eventually([&] {
        int answers = 0;
        for (auto& m : server_->received())
            if (m.contains("id") && m["id"] == qid && !m.contains("method")) ++answers;
        return answers == 2;
    }));
    for (auto& m : server_->received()) {
        if (m.contains("id") && m["id"] == qid && m.contains("error")) {
            // This error has no data member, unlike the refusal of a question that belongs to no
            // run.
            EXPECT_EQ(json::to_compact(m),
                      R"({"error":{"code":-32000,"message":"no one can answer this run's questions"},)"
                      R"("id":")" +
                          qid + R"(","jsonrpc":"2.0"})");
        }
        if (m.contains("id") && m["id"] == qid && m.contains("result")) {
            EXPECT_EQ(m["result"], "run");
        }
    }
}

TEST_F(ClientTest, AFailedRunListsUnansweredQuestionsBeforeItsEnd) {
    // The question is left open and the run fails after a short pause. The error's data lists what
    // went unanswered.
    start_server(script({
        R"({"expect": "run", "as": "r"})",
        std::string(R"({"request": "run.permission", "params": {"id": "$id", "question": )") + kQuestion +
            R"(}, "as": "q"})",
        R"({"sleep": 100})",
        R"({"error": {"code": -32000, "message": "nobody answered", "data": {"failureClass": "rejected", "unanswered": [{"folder": "/etc", "calls": ["ls /etc"]}]}}, "to": "r"})",
    }));
    auto client = connect();
    open_project(client);
    // Starts before the run, so the failure line can't be written before anyone is listening.
    LogCapture captured;
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    auto events = all_events(*run);
    // The question, then the list of unanswered ones, then the end. The list has to come before
    // the end because nothing follows it on the channel.
    ASSERT_EQ(events.size(), 3u);
    std::string qid = std::get<run_event::Permission>(events[0]).request_id;
    auto& unanswered = std::get<run_event::Unanswered>(events[1]);
    ASSERT_EQ(unanswered.questions.size(), 1u);
    EXPECT_EQ(unanswered.questions[0].folder, "/etc");
    auto& ended = std::get<run_event::Ended>(events[2]);
    EXPECT_EQ(std::get<RunError>(ended.outcome),
              RunError(run_error::Classed{"nobody answered", FailureClass::Rejected}));
    // The debug text is compared in full, so a change to its format shows up here.
    EXPECT_EQ(debug_text(std::get<RunError>(ended.outcome)),
              R"(Classed { message: "nobody answered", class: rejected })");
    // The run's question left the asked map with it: answering it now finds nothing and is written anyway.
    EXPECT_TRUE(rt::block_on(client->answer_permission(qid, lw::PermissionAnswer::Once)));
    // Only the start of the line is matched, because the time that follows "after" varies from run
    // to run.
    EXPECT_TRUE(eventually([&] { return !captured.lines_with("[loops] run failed (rejected) after ").empty(); }));
}

TEST_F(ClientTest, RunErrorsByTheirData) {
    // Pairs an error reply with the RunError it must become. The data decides, not the code: four
    // of the six cases share -32000 and still give three different kinds.
    struct Case {
        std::string error;
        RunError want;
    };
    // Cancelled keeps who cancelled, or nothing if the reply doesn't say. A usage limit keeps its
    // figures, here 5.5 spent of 5 for a day, and a provider limit keeps the message. With no
    // data, or with the failure class "other", the error falls back to Failed with the plain
    // message.
    const Case cases[] = {
        {R"({"code": -32800, "message": "request cancelled", "data": {"code": "cancelled", "by": "person"}})",
         run_error::Cancelled{lw::cancel::CancelledBy::Person}},
        {R"({"code": -32800, "message": "request cancelled"})", run_error::Cancelled{std::nullopt}},
        {R"({"code": -32000, "message": "limit", "data": {"code": "usage-limit", "spentUsd": 5.5, "amountUsd": 5, "period": "day"}})",
         run_error::Limited{lw::UsageStanding{5.5, 5, lw::UsagePeriod::Day}}},
        {R"({"code": -32000, "message": "quota reached", "data": {"code": "provider-limit"}})",
         run_error::Quota{"quota reached"}},
        {R"({"code": -32000, "message": "plain"})", run_error::Failed{"plain"}},
        {R"({"code": -32000, "message": "odd", "data": {"failureClass": "other"}})", run_error::Failed{"odd"}},
    };
    std::string text = R"({"cancellation": "ignore"})"
                       "\n";
    // Adds a request and its error reply for each case in table order. The loop further down
    // starts its runs in the same order, so each run meets its own error.
    for (const auto& c : cases)
        text += R"({"expect": "run"})"
                "\n"
                R"({"error": )" +
                c.error + "}\n";
    start_server(text);
    auto client = connect();
    open_project(client);
    for (const auto& c : cases) {
        auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
        ASSERT_TRUE(run);
        auto events = all_events(*run);
        // No start or step was sent, so the end stands alone. An error reply must not bring
        // invented events with it.
        ASSERT_EQ(events.size(), 1u) << c.error;
        EXPECT_EQ(std::get<RunError>(std::get<run_event::Ended>(events[0]).outcome), c.want) << c.error;
    }
}

TEST_F(ClientTest, CancellingARunEndsItAsCancelledWithoutAFailedLine) {
    // The script has no reply step for the run: with "cancellation" set to "answer", the end comes
    // from the server's answer to the cancellation.
    start_server(script({
        R"({"cancellation": "answer"})",
        R"({"expect": "run", "as": "r"})",
        R"({"expect": "$/cancelRequest"})",
        R"({"sleep": 100})",
    }));
    auto client = connect();
    open_project(client);
    LogCapture captured;
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    // Success here means that the request was written. That the run really stopped is learned from
    // its end event.
    ASSERT_TRUE(rt::block_on(client->cancel(run->id, lw::cancel::CancelReason::Person)));
    auto events = all_events(*run);
    ASSERT_EQ(events.size(), 1u);
    auto& error = std::get<RunError>(std::get<run_event::Ended>(events[0]).outcome);
    EXPECT_EQ(error, RunError(run_error::Cancelled{lw::cancel::CancelledBy::Person}));
    EXPECT_EQ(debug_text(error), "Cancelled(Some(Person))");
    auto cancels = received_with("$/cancelRequest");
    ASSERT_EQ(cancels.size(), 1u);
    // The exact message on the wire: it is a notification without an id of its own, and the run it
    // stops is named in the params.
    EXPECT_EQ(json::to_compact(cancels[0]),
              R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":"studio:3","reason":"person"}})");
    // The absence of a log line can't be polled for, so the test waits a little first. A run ended
    // on request isn't a failure and must not be logged as one.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(captured.lines().empty());
    // Without a reason only the id goes; an id nobody waits for is still written.
    ASSERT_TRUE(rt::block_on(client->cancel("studio:999", std::nullopt)));
    ASSERT_TRUE(eventually([&] { return received_with("$/cancelRequest").size() == 2; }));
    // With no reason given the member is left out, not sent as null.
    EXPECT_EQ(received_with("$/cancelRequest")[1]["params"], (Json{{"id", "studio:999"}}));
}

TEST_F(ClientTest, RunsAndSignInsEndWhenTheConnectionEnds) {
    // The connection is cut only after both requests have arrived, so the run and the sign-in are
    // both open when it happens.
    start_server(script({
        R"({"expect": "run"})",
        R"({"expect": "auth.login"})",
        R"({"cut": true})",
    }));
    auto client = connect();
    open_project(client);
    auto run = rt::block_on(client->start_run(lw::RunCommand{.name = "scan"}));
    ASSERT_TRUE(run);
    auto login = rt::block_on(client->login(Json{{"provider", "anthropic"}}));
    ASSERT_TRUE(login) << login.error();
    auto run_events = all_events(*run);
    // Nothing was sent for the run before the cut. The client itself makes the end event, so a
    // reader isn't left waiting on a dead connection.
    ASSERT_EQ(run_events.size(), 1u);
    EXPECT_EQ(std::get<RunError>(std::get<run_event::Ended>(run_events[0]).outcome),
              RunError(run_error::Failed{"Studio lost its connection to its background process."}));
    auto ended = login->events.recv_for(5s);
    ASSERT_TRUE(ended);
    // The sign-in ends with the same words as the run, though it carries them as plain text and
    // not as a RunError.
    EXPECT_EQ(std::get<login_event::Ended>(*ended).failure, "Studio lost its connection to its background process.");
    // After the end: a permission answer reports the close text and writes nothing, a prompt
    // answer tries the write.
    auto permission = rt::block_on(client->answer_permission("loops:1", lw::PermissionAnswer::Once));
    ASSERT_FALSE(permission);
    EXPECT_EQ(permission.error(), "Studio lost its connection to its background process.");
    auto prompt = rt::block_on(client->answer_prompt("loops:2", std::string("x")));
    ASSERT_FALSE(prompt);
    EXPECT_TRUE(prompt.error().starts_with("write to Studio's background process: ")) << prompt.error();
}

TEST_F(ClientTest, ASignInReceivesItsPromptsAndEvents) {
    // Two prompts belong to this sign-in, and between them comes one for "nobody", which must not
    // reach its channel: the next thing received after the progress event is the second prompt.
    // That one names the sign-in by its remembered name, as "$id:l".
    start_server(script({
        R"({"expect": "auth.login", "as": "l"})",
        R"({"request": "auth.prompt", "params": {"loginId": "$id", "prompt": {"type": "secret", "message": "API key"}}, "as": "p"})",
        R"({"notify": "auth.event", "params": {"loginId": "$id", "event": {"type": "progress", "message": "checking"}}})",
        R"({"request": "auth.prompt", "params": {"loginId": "nobody", "prompt": {"type": "text", "message": "?"}}})",
        R"({"await-answer": "p", "result": "sk-secret"})",
        R"({"request": "auth.prompt", "params": {"loginId": "$id:l", "prompt": {"type": "text", "message": "again?"}}, "as": "p2"})",
        R"({"await-answer": "p2", "error": true})",
        R"({"reply": {}, "to": "l"})",
    }));
    auto client = connect();
    open_project(client);
    // Installed before the sign-in starts, so that the search of the log at the end covers all of
    // it.
    LogCapture captured;
    auto login = rt::block_on(client->login(Json{{"provider", "anthropic"}}));
    ASSERT_TRUE(login);
    auto prompt = login->events.recv_for(5s);
    ASSERT_TRUE(prompt);
    auto& p = std::get<login_event::Prompt>(*prompt);
    EXPECT_TRUE(std::holds_alternative<lw::auth_prompt::Secret>(p.prompt));
    // Received before the prompt is answered: an open prompt doesn't hold back later events.
    auto event = login->events.recv_for(5s);
    ASSERT_TRUE(event && std::holds_alternative<login_event::Event>(*event));
    ASSERT_TRUE(rt::block_on(client->answer_prompt(p.request_id, std::string("sk-secret"))));
    auto second = login->events.recv_for(5s);
    ASSERT_TRUE(second);
    std::string second_id = std::get<login_event::Prompt>(*second).request_id;
    // An answer may also be a failure. Its text becomes the message of an error response, which is
    // what the script waits for at this point.
    ASSERT_TRUE(rt::block_on(client->answer_prompt(second_id, std::unexpected(std::string("cancelled")))));
    auto ended = login->events.recv_for(5s);
    ASSERT_TRUE(ended);
    // A successful sign-in ends with no failure text; the empty reply object has nothing else to
    // tell.
    EXPECT_EQ(std::get<login_event::Ended>(*ended).failure, std::nullopt);
    server_->stop();
    EXPECT_TRUE(server_->failures().empty()) << ::testing::PrintToString(server_->failures());
    // The typed answer must not turn up in any log line, however the exchange is logged.
    for (const auto& line : captured.lines()) EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
    for (auto& m : server_->received()) {
        if (m.contains("id") && m["id"] == second_id && m.contains("error")) {
            // Compared as a whole, so an additional data member would fail the test.
            EXPECT_EQ(m["error"], (Json{{"code", -32000}, {"message", "cancelled"}}));
        }
    }
}

TEST_F(ClientTest, ASignInThatFailsEndsWithTheMessage) {
    start_server(R"({"on": "auth.login", "error": {"code": -32000, "message": "unknown provider"}})");
    auto client = connect();
    open_project(client);
    auto login = rt::block_on(client->login(Json{{"provider", "nobody"}}));
    // The sign-in call succeeds although the server refuses it: it covers only the sending, and
    // the refusal arrives on the channel as the end.
    ASSERT_TRUE(login);
    auto ended = login->events.recv_for(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::get<login_event::Ended>(*ended).failure, "unknown provider");
}

TEST_F(ClientTest, DecodeAndSnapshotParams) {
    // An outcome that is already an error passes through decode unchanged.
    EXPECT_EQ(std::get<RunError>(decode(RunError(run_error::Cancelled{}))), RunError(run_error::Cancelled{}));
    // A string is valid JSON but not a run result. It becomes a Failed error with a text that says
    // so, so callers of decode have one kind of failure to handle.
    auto bad = decode(Json("a string"));
    ASSERT_TRUE(std::holds_alternative<RunError>(bad));
    auto& failed = std::get<run_error::Failed>(std::get<RunError>(bad));
    EXPECT_TRUE(failed.text.starts_with("Studio's background process returned an invalid run result: ")) << failed.text;
    auto good = snapshot_params(lw::SnapshotParams{"/tmp/x", 7});
    ASSERT_TRUE(good);
    // The owner's pid goes out under the name "ownerPid".
    EXPECT_EQ(*good, (Json{{"path", "/tmp/x"}, {"ownerPid", 7}}));
    // The byte 0xff can't occur in UTF-8, and JSON text has to be UTF-8. A Linux path may hold
    // such bytes, so the path is refused here and not sent in an altered form.
    auto refused = snapshot_params(lw::SnapshotParams{std::filesystem::path("/tmp/\xff"), 7});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("the snapshot path cannot be sent: "));
    EXPECT_EQ(refused.error().klass, FailureClass::Malformed);
    // The refusal comes while the params are being built, before anything is written, so the
    // failure must not be marked as a broken connection.
    EXPECT_FALSE(refused.error().broke);
}

} // namespace
} // namespace tavix::studio::loops::testing
