// Permission questions of the user's tasks and of agents' runs, answered through the command
// table against the fake model server: one reply for racing answers, the question back in
// its place when sending fails, answers the question does not offer refused on both paths,
// and a sign-in answer that would settle a run's question behind its back.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"
#include "studio/core/rt/rt.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace tavix::studio::testing {
namespace {

using ::testing::ElementsAre;

// Replies to requests that surround a run but do not matter here, so each test's script need only
// spell out the questions and what follows them.
constexpr std::string_view kQuietScript = R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
)";

// A run of the task that asks `questions` (request ids loops:q1, loops:q2, ...) offering
// `choices`, then waits for the script's remaining steps.
std::string asking_script(int questions, std::string_view choices, std::string_view rest) {
    // Builds the script line by line: the quiet replies, then the expected run under the name "r",
    // then the questions, then `rest`. For i = 1 the format gives the id loops:q1 and the folder
    // /data/1; doubled braces become single ones, and `choices` goes in unquoted because it is
    // already a JSON array.
    std::string script(kQuietScript);
    script += R"({"expect": "run", "as": "r"})";
    script += "\n";
    for (int i = 1; i <= questions; ++i)
        script +=
            fmt::format(
                R"({{"request": "run.permission", "as": "q{0}", "id": "loops:q{0}", "params": {{"id": "$id:r", "question": {{"tool": "bash", "written": "ls /data/{0}", "folder": "/data/{0}", "choices": {1}, "loop": "checker", "scope": "auth"}}}}}})",
                i, choices) +
            "\n";
    script += rest;
    return script;
}

// Base for questions of the user's own tasks. It starts a run against the scripted server and
// reads the open questions from the task, and the replies from what the server received.
class Questions : public CommandTest {
protected:
    std::uint64_t start_asking(std::size_t questions) {
        auto id = runner().start(ctx(), project_, {loops_wire::RunCommand::make("checker", "auth", {})},
                                 loop_runner::LoopTask{"Check auth", "#", std::nullopt, controller::TaskKind::Verify});
        EXPECT_TRUE(id) << id.error();
        // Waiting for the full number of questions lets a test answer straight away. Without it an
        // answer could arrive before its question is open.
        EXPECT_TRUE(eventually([&] { return asking(*id).size() == questions; }));
        return *id;
    }
    std::vector<std::string> asking(std::uint64_t task) {
        std::vector<std::string> out;
        Json result = this->task(task)["result"];
        // The field may be missing from the result, which counts as no open question.
        if (result.contains("asking"))
            for (auto& a : result["asking"]) out.push_back(a["requestId"]);
        return out;
    }
    // The replies the server got to its request `id`.
    std::vector<Json> replies_to(std::string_view id) {
        std::vector<Json> out;
        for (auto& m : server().received())
            if (!m.contains("method") && m.contains("id") && m["id"] == id) out.push_back(m);
        return out;
    }
    Json answer(std::uint64_t task, std::string_view request, std::string_view word) {
        return Json{{"id", task}, {"requestId", request}, {"answer", word}};
    }
};

TEST_F(Questions, TwoAnswersRacingForOneQuestionSendOneReply) {
    serve(asking_script(1, R"(["once", "run", "reject"])", R"(
{"await-answer": "q1", "result": "once"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)"));
    const std::uint64_t id = start_asking(1);
    // Both slots exist before the threads start and each thread writes just its own, so the vector
    // needs no lock.
    std::vector<commands::Settled> settled(2);
    std::thread first([&] { settled[0] = call("loops_permission_answer", answer(id, "loops:q1", "once")); });
    std::thread second([&] { settled[1] = call("loops_permission_answer", answer(id, "loops:q1", "once")); });
    first.join();
    second.join();
    // The call that loses the race also succeeds with null: answering a question that has been
    // settled is not an error.
    for (const auto& s : settled) {
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.value, nullptr);
    }
    // The replies are counted after the run has ended, when both answers have long returned.
    EXPECT_EQ(wait_exit(id), 0);
    EXPECT_EQ(replies_to("loops:q1").size(), 1u);
    EXPECT_EQ(replies_to("loops:q1")[0]["result"], "once");
    // A late answer is accepted in the same quiet way, and the count below shows that it sends
    // nothing.
    EXPECT_EQ(ok("loops_permission_answer", answer(id, "loops:q1", "once")), nullptr) << "no longer open";
    EXPECT_EQ(replies_to("loops:q1").size(), 1u);
}

TEST_F(Questions, AnAnswerTheQuestionDoesNotOfferIsRefusedAndTheQuestionStays) {
    serve(asking_script(1, R"(["once", "reject"])", R"(
{"await-answer": "q1", "result": "reject"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)"));
    const std::uint64_t id = start_asking(1);
    // The word "run" is a valid answer in general, so it passes the argument check and is refused
    // because this question offers just "once" and "reject".
    EXPECT_EQ(failure("loops_permission_answer", answer(id, "loops:q1", "run")),
              "run is not one of the answers this question offers");
    EXPECT_THAT(asking(id), ElementsAre("loops:q1"));
    EXPECT_TRUE(replies_to("loops:q1").empty());
    // The refused question can still be answered, and the script goes on only after receiving this
    // reply.
    EXPECT_EQ(ok("loops_permission_answer", answer(id, "loops:q1", "reject")), nullptr);
    EXPECT_EQ(wait_exit(id), 0);
    ASSERT_EQ(replies_to("loops:q1").size(), 1u);
    EXPECT_EQ(replies_to("loops:q1")[0]["result"], "reject");
}

TEST_F(Questions, WithoutTheProjectsConnectionTheQuestionGoesBackToItsPlace) {
    serve(asking_script(2, R"(["once", "run", "reject"])", ""));
    const std::uint64_t id = start_asking(2);
    // Dropping the project's connection makes the send fail while the run's task still shows both
    // questions.
    runner().forget(project_);
    EXPECT_EQ(failure("loops_permission_answer", answer(id, "loops:q1", "once")),
              "the run's connection to Studio's background process has closed");
    // The order matters: q1 was taken out for sending and must return ahead of q2, not at the end
    // of the list.
    EXPECT_THAT(asking(id), ElementsAre("loops:q1", "loops:q2"));
    EXPECT_TRUE(replies_to("loops:q1").empty());
    // A stop reaches the server through the project's connection, which is gone; the run
    // ends with the server.
    server().stop();
    wait_exit(id);
}

TEST_F(Questions, ArgumentsThatAreNoAnswerAreRefusedBeforeTheBody) {
    // No run was started, so id 1 belongs to no task here. The error still speaks of the argument,
    // which shows that parsing comes before the lookup.
    const std::string text = failure("loops_permission_answer", answer(1, "loops:q1", "always"));
    EXPECT_EQ(text, "invalid args `answer` for command `loops_permission_answer`: unknown variant `always`, expected "
                    "one of `once`, `run`, `reject`");
    // A number in place of a word is reported as a wrong type, not as an unknown variant.
    EXPECT_THAT(failure("agent_permission_answer", Json{{"requestId", "x"}, {"answer", 3}}),
                ::testing::StartsWith("invalid args `answer` for command `agent_permission_answer`: invalid type"));
}

// The sign-in answer names its question by request id only; an id the connection holds as a
// run's open question is not answered from there.
TEST_F(Questions, ASignInAnswerDoesNotSettleARunsQuestion) {
    serve(asking_script(1, R"(["once", "run", "reject"])", R"(
{"await-answer": "q1", "result": "once"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)"));
    const std::uint64_t id = start_asking(1);
    // The call succeeds with null although nothing was answered, so the checks on the open
    // question and the reply count carry the test.
    EXPECT_EQ(ok("loops_login_answer", Json{{"repoDir", project()}, {"requestId", "loops:q1"}, {"answer", "run"}}),
              nullptr);
    EXPECT_THAT(asking(id), ElementsAre("loops:q1"));
    EXPECT_EQ(ok("loops_permission_answer", answer(id, "loops:q1", "once")), nullptr);
    EXPECT_EQ(wait_exit(id), 0);
    ASSERT_EQ(replies_to("loops:q1").size(), 1u) << "only the permission answer was written";
    // The two answers differ, "run" from the sign-in and "once" from the permission command, so
    // the result tells which one was sent.
    EXPECT_EQ(replies_to("loops:q1")[0]["result"], "once");
}

// ---- questions of runs that agents started ----

// The connection's side of an agent's question, on the runner's real client.
struct ClientConnection final : mcp::runs::AskingConnection {
    explicit ClientConnection(loop_runner::ClientPtr c) : client(std::move(c)) {}
    loop_runner::ClientPtr client;
    // Takes the id out of the connection's set of open questions, so nothing else on this
    // connection can treat it as still waiting.
    std::expected<void, std::string> take(const std::string& id) override {
        return client->route([&](loops::Routes& r) { r.asked.erase(id); });
    }
    std::expected<void, std::string> reply(const std::string& id, std::string_view answer) override {
        // Sending is asynchronous in the client, while this interface wants a finished result, so
        // the call blocks until the answer is sent or has failed.
        return rt::block_on(client->answer_prompt(id, std::string(answer)));
    }
};

// Base for questions of runs that bypass the runner's tasks. These questions live in the context's
// own list, so they are read and answered through the agent commands and not by task id.
class AgentQuestions : public Questions {
protected:
    // Starts a run straight on the project's client, as the operator does, and records its
    // first question in the context's list; the question's requestId.
    std::string agent_asks() {
        auto client = rt::block_on(runner().client(ctx(), project_));
        EXPECT_TRUE(client) << client.error();
        auto run = rt::block_on((*client)->start_run(loops_wire::RunCommand::make("checker", "auth", {})));
        EXPECT_TRUE(run) << run.error();
        client_ = *client;
        // The handle moves into the fixture, so the run's event channel outlives this helper and
        // stays in place while the test answers.
        handle_.emplace(std::move(*run));
        for (;;) {
            // Events of other kinds are skipped until the question comes. After 20 seconds without
            // an event the expectation fails, and the empty id returned ends the loop instead of
            // hanging the test.
            auto event = handle_->events.recv_for(std::chrono::seconds(20));
            EXPECT_TRUE(event);
            if (!event) return {};
            if (auto* asked = std::get_if<loops::run_event::Permission>(&*event)) {
                return ctx()->agent_asking().asked(ctx(), asked->request_id, project_, asked->question,
                                                   std::make_shared<ClientConnection>(*client));
            }
        }
    }
    std::vector<Json> asking_events() { return emitted("agent-asking"); }
    loop_runner::ClientPtr client_;
    std::optional<loops::RunHandle> handle_;
};

TEST_F(AgentQuestions, ListedAnsweredOnceAndRefusedWhenNotOffered) {
    // The list starts empty, and an empty list is an array and not null.
    EXPECT_EQ(ok("agent_asking"), Json::array());
    serve(asking_script(1, R"(["once", "reject"])", R"({"await-answer": "q1", "result": "once"})"));
    const std::string request = agent_asks();
    Json listed = ok("agent_asking");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["requestId"], request);
    EXPECT_EQ(listed[0]["repoDir"], project());
    EXPECT_EQ(listed[0]["question"]["folder"], "/data/1");
    EXPECT_EQ(listed[0].size(), 3u) << "the server's request id and the connection stay inside";
    // Comparing the compact text also fixes the field names and their order, which is alphabetical
    // at both levels.
    EXPECT_EQ(json::to_compact(listed),
              R"([{"question":{"choices":["once","reject"],"folder":"/data/1","loop":"checker","scope":"auth",)"
              R"("tool":"bash","written":"ls /data/1"},"repoDir":")" +
                  project() + R"(","requestId":")" + request + R"("}])");
    EXPECT_EQ(listed, asking_events().back()) << "the event carries the same list";

    const std::size_t events = asking_events().size();
    EXPECT_EQ(failure("agent_permission_answer", Json{{"requestId", request}, {"answer", "run"}}),
              "run is not one of the answers this question offers");
    // A refused answer must not send the list again; the count was taken just before the attempt.
    EXPECT_EQ(asking_events().size(), events);
    EXPECT_EQ(ok("agent_asking").size(), 1u);

    EXPECT_EQ(ok("agent_permission_answer", Json{{"requestId", request}, {"answer", "once"}}), nullptr);
    // The reply crosses the connection to the fake server, so its arrival is waited for and not
    // checked at once.
    ASSERT_TRUE(eventually([&] { return replies_to("loops:q1").size() == 1; }));
    EXPECT_EQ(replies_to("loops:q1")[0]["result"], "once");
    EXPECT_EQ(ok("agent_asking"), Json::array());
    EXPECT_EQ(ok("agent_permission_answer", Json{{"requestId", request}, {"answer", "once"}}), nullptr)
        << "an answered question is no longer open";
    EXPECT_EQ(replies_to("loops:q1").size(), 1u);
}

TEST_F(AgentQuestions, AFailedSendShowsTheQuestionLeaveAndComeBack) {
    serve(asking_script(1, R"(["once", "run", "reject"])", R"({"cut": true})"));
    const std::string request = agent_asks();
    // The script cuts the connection after the question. Waiting until the client has noticed
    // makes the send fail for certain, where an earlier answer might still race with the cut.
    ASSERT_TRUE(eventually([&] { return client_->is_closed(); }));
    const std::size_t before = asking_events().size();
    EXPECT_EQ(failure("agent_permission_answer", Json{{"requestId", request}, {"answer", "once"}}),
              std::string(loops::kLostText));
    auto events = asking_events();
    // Exactly two events belong to the failed answer: the list without the question, then the list
    // with it again. Pages that follow the events thus end with the same list as the command
    // returns.
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before], Json::array()) << "out while it is sent";
    ASSERT_EQ(events[before + 1].size(), 1u);
    EXPECT_EQ(events[before + 1][0]["requestId"], request) << "back in its place";
    EXPECT_EQ(ok("agent_asking"), events[before + 1]);
}

} // namespace
} // namespace tavix::studio::testing
