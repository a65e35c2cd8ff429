// Starting and restarting loop tasks, the phase runs the runner starts itself, the coverage
// chained after a check, and the provider sign-in relay.
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/rt/rt.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

using ::testing::ElementsAre;

// Script lines that answer the calls around a run with empty results, so a test has to add just
// the `run` exchange it is about. The text ends in a newline, so a test can append its first
// script line directly.
constexpr std::string_view kQuiet = R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
)";

class Starting : public RunnerTest {
protected:
    loops_wire::RunCommand command(std::string name, std::optional<std::string> scope) {
        loops_wire::RunCommand c = loops_wire::RunCommand::make(std::move(name), std::move(scope), {});
        return c;
    }
    // A run that never answers, so the task stays live.
    void serve_held() { serve(std::string(kQuiet) + R"({"expect": "run", "as": "r"})"); }
};

// Four commands over b, b, a, c give the component list a, b, c: sorted and without the duplicate.
// The kept entries are not merged that way. There is one for each command in the order given, so
// index 1 is the coverage command on b. With no component key in the task, the setup key stays
// empty.
TEST_F(Starting, SyncedAndFollowUpKeysAndKeptEntries) {
    serve_held();
    auto id = runner().start(
        ctx(), project_,
        {command("checker", "b"), command("coverage", "b"), command("checker", "a"), command("proof", "c")},
        loop_runner::LoopTask{"t", "#", std::nullopt, controller::TaskKind::Verify});
    ASSERT_TRUE(id) << id.error();
    // The run below is a reference into the guarded table, so the lock is held for as long as it
    // is read.
    auto runs = runner().runs().lock();
    const loop_runner::LiveRun& run = runs->at(*id);
    EXPECT_THAT(run.components, ElementsAre("a", "b", "c"));
    ASSERT_EQ(run.kept.size(), 4u);
    EXPECT_EQ(run.kept[1], (loop_runner::KeptAs{"coverage", "b"}));
    EXPECT_FALSE(run.setup_key);
}

// A task's component key decides where its outcome goes. "auth" becomes the setup key and leaves
// the kept list empty, while kNewComponentKey stands for a component that has no key yet and must
// not end up as a setup key.
TEST_F(Starting, AComponentKeyIsTheSetupKeyButNotNew) {
    serve_held();
    auto keyed = runner().start(ctx(), project_, {command("modeling", "auth")},
                                loop_runner::LoopTask{"Set up auth", "#", "auth", controller::TaskKind::Generate});
    auto fresh = runner().start(ctx(), project_, {command("discovery", "x")},
                                loop_runner::LoopTask{"Find", "#", std::string(loop_runner::kNewComponentKey),
                                                      controller::TaskKind::Discovery});
    ASSERT_TRUE(keyed && fresh);
    // Ids grow with each start. The chained coverage test below relies on this when it looks for
    // the next task at `*id + 1`.
    EXPECT_GT(*fresh, *keyed);
    auto runs = runner().runs().lock();
    EXPECT_EQ(runs->at(*keyed).setup_key, "auth");
    EXPECT_TRUE(runs->at(*keyed).kept.empty()) << "a keyed task keeps its outcome in the setup record";
    EXPECT_FALSE(runs->at(*fresh).setup_key);
}

// Asking twice for the proof of one component in one folder answers the id of the task already
// live, so no second task starts. Once that task has been told to stop it no longer counts as an
// answer, and the next request gets an id of its own.
TEST_F(Starting, ASecondProofAnswersTheLiveTaskUntilItIsStopping) {
    serve_held();
    auto first = runner().start_proof(ctx(), project_, "auth");
    auto second = runner().start_proof(ctx(), project_, "auth");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(task(*first)["title"], "Check the fixed bugs of auth");
    EXPECT_EQ(task(*first)["returnHash"], "#component/auth/misbehavior");
    (void)runner().stop(ctx(), *first, CancelReason::Person);
    // There is no wait for the first task to exit here: having been asked to stop is enough for a
    // new one to start.
    auto third = runner().start_proof(ctx(), project_, "auth");
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
}

// The component key holds a space and a slash to show two treatments of it. The return hash
// percent-encodes both, giving a%20b%2Fc, so the slash cannot be taken for a path separator in the
// hash. The title and the refusal built from it show the key as it is.
TEST_F(Starting, FixingWithIssuesWhileOneRunsQuotesTheTitle) {
    serve_held();
    auto first = runner().start_fixing_with(ctx(), project_, "a b/c", loops_wire::TriggeredBy::StudioUi, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(task(*first)["returnHash"], "#component/a%20b%2Fc/misbehavior");
    // The same request without an issue list is answered with the live task's id.
    EXPECT_EQ(runner().start_fixing_with(ctx(), project_, "a b/c", loops_wire::TriggeredBy::StudioUi, std::nullopt),
              *first);
    // A request that names issues cannot be answered with the live task, which was started without
    // that list, so it is refused with a text that quotes the live task's title.
    auto refused = runner().start_fixing_with(ctx(), project_, "a b/c", loops_wire::TriggeredBy::StudioUi,
                                              std::vector<std::string>{"i1"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\"Propose fixes for a b/c\" is still running; propose fixes again once it ends");
}

TEST_F(Starting, DiscoveryTitles) {
    serve_held();
    loops_wire::RunCommand choosing = command("discovery", "k");
    // A definition set to empty text selects the title for choosing a component, which leaves the
    // key k out. The second command keeps the definition that `make` gave it, and its title names
    // the key j.
    choosing.definition = "";
    auto id = runner().start_discovery(ctx(), project_, choosing, "k");
    ASSERT_TRUE(id);
    EXPECT_EQ(task(*id)["title"], "Choose a component and find its files");
    auto other = runner().start_discovery(ctx(), project_, command("discovery", "j"), "j");
    ASSERT_TRUE(other);
    EXPECT_EQ(task(*other)["title"], "Find the files of j");
}

// A coverage start that is refused gives the caller an empty result without a reason. The reason
// is found in the log, which is why the capture is set up before the call.
TEST_F(Starting, CoverageOnAnUntrustedFolderDoesNotStart) {
    tavix::testing::LogCapture log;
    EXPECT_FALSE(runner().start_coverage(ctx(), tmp_.path(), "auth", std::nullopt));
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(
                                 "[loops] coverage of auth did not start: trust this project before Studio")));
}

// The test starts the checker alone, and the runner adds the coverage run after the check has
// ended without failure. The script expects the two runs in that order, on the same scope.
TEST_F(Starting, ACheckThatEndsWellChainsOneCoverageRunWithItsRunId) {
    serve(std::string(kQuiet) + R"(
{"expect": "run", "params": {"name": "checker", "scope": "auth"}, "as": "r"}
{"notify": "run.started", "params": {"id": "$id", "runId": "check-7"}}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
{"expect": "run", "params": {"name": "coverage", "scope": "auth"}, "as": "c"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "c"}
)");
    auto id = runner().start(ctx(), project_, {command("checker", "auth")},
                             loop_runner::LoopTask{"Check auth", "#", std::nullopt, controller::TaskKind::Verify});
    ASSERT_TRUE(id);
    EXPECT_EQ(wait_exit(*id), 0);
    // The exit of the check does not mean that the chained run has reached the server yet, so its
    // arrival is polled for.
    ASSERT_TRUE(eventually([&] { return received("run").size() == 2; }));
    auto coverage = received("run")[1]["params"];
    // The parent is the run id the server announced in run.started, check-7, and not the runner's
    // own task id.
    EXPECT_EQ(coverage["parentRunId"], "check-7");
    EXPECT_EQ(coverage["triggeredBy"], "automatic");
    EXPECT_EQ(coverage["reason"], "after_component_check");
    // Nothing else starts a task in this test, so the chained one has the next id. The runs are
    // counted after it has exited, because an earlier count could miss a further run started by
    // its ending.
    ASSERT_TRUE(eventually([&] { return exit_code(*id + 1).has_value(); }));
    EXPECT_EQ(received("run").size(), 2u) << "the body does not chain a second coverage run";
}

// The script expects the second run after it has replied to the first, so the commands of a task
// go out one at a time in the order given.
TEST_F(Starting, TwoCommandsRunOneAfterTheOtherInOneSession) {
    serve(std::string(kQuiet) + R"(
{"expect": "run", "params": {"name": "triage"}, "as": "r1"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r1"}
{"expect": "run", "params": {"name": "fixing"}, "as": "r2"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r2"}
)");
    auto id = runner().start(ctx(), project_, {command("triage", "auth"), command("fixing", "auth")},
                             loop_runner::LoopTask{"Both", "#", std::nullopt, controller::TaskKind::Remodel});
    ASSERT_TRUE(id);
    EXPECT_EQ(wait_exit(*id), 0);
    auto runs = received("run");
    ASSERT_EQ(runs.size(), 2u);
    // The session is named by the task id written as text. Both runs and the closing call carry
    // the same name, which is what makes them one session.
    for (auto& r : runs) EXPECT_EQ(r["params"]["session"], std::to_string(*id));
    EXPECT_EQ(received("session.close")[0]["params"]["session"], std::to_string(*id));
}

TEST_F(Starting, RestartRefusalsAndAnOwnerAnswer) {
    // An id that is not known gets a refusal text of its own, different from that of a run that is
    // still going.
    EXPECT_EQ(runner().restart(ctx(), 999, std::nullopt).error(),
              "Studio did not start this run, so it cannot run it again");
    // The server leaves the stop's cancel open, so the stopped run is still the step's owner when
    // it is asked to run again (an answered cancel could end it first).
    serve(std::string(kQuiet) + R"({"cancellation": "ignore"}
{"expect": "run", "as": "r"})");
    auto id = runner().start(ctx(), project_, {command("modeling", "auth")},
                             loop_runner::LoopTask{"Set up auth", "#", "auth", controller::TaskKind::Generate});
    ASSERT_TRUE(id);
    EXPECT_EQ(runner().restart(ctx(), *id, std::nullopt).error(), "this run has not ended yet");
    // The stop has to meet a run the server has already received, so the test waits for the
    // request before it stops the task.
    ASSERT_TRUE(eventually([&] { return received("run").size() == 1; }));
    (void)runner().stop(ctx(), *id, CancelReason::Person);
    // After the stop, a restart is answered with the id of the run that still owns the step
    // instead of starting a second one beside it.
    EXPECT_EQ(runner().restart(ctx(), *id, std::nullopt), *id) << "the controller still owns (folder, auth)";
    // With a list given, the restart asks for something the present owner was not started with, so
    // it is refused and not answered with the owner's id.
    EXPECT_EQ(runner().restart(ctx(), *id, std::vector<std::string>{"/x"}).error(),
              "this step is running again already: try again once it ends");
    server().stop(); // the connection's end ends the run
}

// ---- sign-in relay ----

TEST_F(Starting, ASignInRelaysItsPromptEventAndEnd) {
    serve(R"(
{"expect": "auth.login", "params": {"providerId": "anthropic", "type": "oauth"}, "as": "l"}
{"request": "auth.prompt", "as": "p", "id": "loops:p1", "params": {"loginId": "$id", "prompt": {"type": "text", "message": "Name?"}}}
{"notify": "auth.event", "params": {"loginId": "$id:l", "event": {"type": "info", "message": "almost"}}}
{"reply": null, "to": "l"}
)");
    auto login = rt::block_on(runner().login(ctx(), project_, "anthropic", "oauth"));
    ASSERT_TRUE(login) << login.error();
    // The prompt, the event and the end arrive on their own after the login id is known, so the
    // test waits for all three and then checks their order.
    ASSERT_TRUE(eventually([&] { return emitted("loops-login").size() == 3; }));
    auto events = emitted("loops-login");
    EXPECT_EQ(events[0]["loginId"], *login);
    // The server's request id is passed on unchanged.
    EXPECT_EQ(events[0]["requestId"], "loops:p1");
    EXPECT_EQ(events[0]["prompt"]["message"], "Name?");
    EXPECT_EQ(events[1]["event"]["type"], "info");
    // A null reply to auth.login means success: the end event says ok and has no error field.
    EXPECT_EQ(events[2], (Json{{"loginId", *login}, {"ended", "ok"}}));
    auto sent = received("auth.login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["deviceId"], loop_runner::device_id(ctx()).value());
}

// An error reply does not make login() itself fail. The caller still gets a login id, and the
// failure arrives as the end event of that id, with the server's message but without its code.
TEST_F(Starting, ARefusedSignInEndsWithItsMessage) {
    serve(R"({"on": "auth.login", "error": {"code": -32000, "message": "no such provider"}})");
    auto login = rt::block_on(runner().login(ctx(), project_, "nobody", "api_key"));
    ASSERT_TRUE(login) << login.error();
    ASSERT_TRUE(eventually([&] { return emitted("loops-login").size() == 1; }));
    EXPECT_EQ(emitted("loops-login")[0],
              (Json{{"loginId", *login}, {"ended", "error"}, {"error", "no such provider"}}));
}

} // namespace
} // namespace tavix::studio::testing
