// Loop tasks driven against the scripted fake model server: the checklist, activity lines,
// permission questions, and every way a run ends, from exit code to kept failure and
// notification.
#include "common/json/codec.hpp"
#include "studio/core/loop_runner/activity.hpp"
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/rt/rt.hpp"

#include <algorithm>
#include <csignal>

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Standing replies for the requests that surround a run, so that a test's script need only
// describe the run itself. A test that has to hold back the model list writes its own replies
// instead.
constexpr std::string_view kPrelude = R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
)";

class Driving : public RunnerTest {
protected:
    // Starts a task of one command, on the component "auth". If the start is refused, the test is
    // marked as failed and 0 is returned; the error text is read in that case alone.
    std::uint64_t start_one(std::string loop, controller::TaskKind kind = controller::TaskKind::Remodel) {
        auto id = runner().start(ctx(), project_, {loops_wire::RunCommand::make(loop, "auth", {})},
                                 loop_runner::LoopTask{"Triage auth", "#component/auth", std::nullopt, kind});
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    std::vector<std::string> notes(std::uint64_t id) {
        std::vector<std::string> out;
        // Kept in a named value, because the loop below refers into it and a temporary could be
        // gone before the first step.
        const Json shown = task(id);
        for (auto& entry : shown["activity"]) out.push_back(entry["note"]);
        return out;
    }
    // Every activeForm the current checklist entry showed, in order.
    static std::vector<std::string> in_progress(const Json& task) {
        std::vector<std::string> out;
        for (auto& entry : task["todos"])
            if (entry["status"] == "in_progress") out.push_back(entry["activeForm"]);
        return out;
    }
    // Reads the forms from the emitted events, not from the task, and drops repeats that follow
    // each other: A, A, B, A gives A, B, A.
    std::vector<std::string> active_forms(std::uint64_t id) {
        std::vector<std::string> out;
        for (auto& payload : emitted("task-update")) {
            if (payload["id"] != id) continue;
            for (auto& entry : payload["todos"])
                if (entry["status"] == "in_progress" &&
                    (out.empty() || out.back() != entry["activeForm"].get<std::string>()))
                    out.push_back(entry["activeForm"]);
        }
        return out;
    }
    // Reads the failure back from the file on disk, so it proves what was written and not just
    // what the runner holds. No entry for the component or for the loop gives none.
    std::optional<loop_runner::run_failures::KeptFailure> kept(const std::string& loop) {
        auto where = loop_runner::run_failures::location(ctx(), project_);
        auto all = loop_runner::run_failures::read_file(where->file);
        auto& project = all[where->store_key];
        if (!project.contains("auth") || !project["auth"].contains(loop)) return std::nullopt;
        return project["auth"][loop];
    }
};

// A run's usage warnings reach the page and, with the window unfocused, the desktop once per
// period and amount; the analytics event names the model of the run's last call.
TEST_F(Driving, UsageWarningsAreShownOncePerPeriodAndAmount) {
    // Analytics must be allowed for the event to be recorded; it is then kept in memory, and
    // whatever earlier tests left there is thrown away.
    telemetry::consent::learn_default(true);
    telemetry::testing::arm_in_memory();
    (void)telemetry::testing::take_captured();
    // A destructor does the reset because a failing ASSERT leaves the test early, and later tests
    // must not inherit the consent.
    struct Disarm {
        ~Disarm() { telemetry::consent::learn_default(false); }
    } disarm;
    // The call step comes before the warnings, so that the run has a last model to name. The two
    // warnings differ in the amount spent but share the period and the limit.
    serve(std::string(kPrelude) + R"(
{"expect": "run", "params": {"name": "checker", "scope": "auth"}, "as": "r"}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "call", "loop": "checker", "scope": "auth", "model": "openai/gpt-x", "auth": "oauth", "catalogued": true, "tier": "cheap", "usage": {"calls": 1, "input": 10, "output": 0, "cacheRead": 0, "cacheWrite": 0, "reasoning": 0, "costUsd": 0.5}}}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "usage-warning", "spentUsd": 18.5, "amountUsd": 20, "period": "day"}}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "usage-warning", "spentUsd": 19, "amountUsd": 20, "period": "day"}}}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)");
    const std::uint64_t id = start_one("checker");
    EXPECT_EQ(wait_exit(id), 0);
    auto shown = emitted("usage-warning");
    ASSERT_EQ(shown.size(), 1u);
    // The amount spent is 18.5, so it was the first warning that got through and the second, at
    // 19, was the repeat.
    EXPECT_EQ(shown[0], (Json{{"amountUsd", 20.0}, {"period", "day"}, {"spentUsd", 18.5}}));
    // The text shows what is left: 20 minus 18.5 is 1.50.
    const std::pair<std::string, std::string> warning{
        "Tavix Studio \u00b7 usage limit nearly reached",
        "$1.50 left of $20.00. Raise the limit in Settings \u203a Usage to keep tasks running."};
    const auto notes = notified();
    // Counts this one notification instead of the whole list, which may also hold the one for the
    // task's end.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), warning), 1);
    auto reached = captured("usage_limit_reached");
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0]["level"], "warning");
    EXPECT_EQ(reached[0]["loop"], "checker");
    // The step named "openai/gpt-x"; the event carries the part before the slash as provider and
    // the rest as model.
    EXPECT_EQ(reached[0]["provider"], "openai");
    EXPECT_EQ(reached[0]["model"], "gpt-x");
    EXPECT_TRUE(reached[0].contains("component_id"));
}

TEST_F(Driving, StepsMoveTheChecklistAndActivityAndAQuestionIsAnsweredOnce) {
    // The server reports a start, some progress and a second attempt, then asks its question and
    // goes no further until the answer is "once". The model changes from m1 to m2 after that,
    // which gives the test a switch to look for.
    serve(std::string(kPrelude) + R"(
{"expect": "run", "params": {"name": "checker", "scope": "auth"}, "as": "r"}
{"notify": "run.started", "params": {"id": "$id", "runId": "run-1"}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "started", "loop": "checker", "scope": "auth", "model": "m1"}}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "progress", "loop": "checker", "scope": "auth", "note": "reading the spec"}}}
{"notify": "run.step", "params": {"id": "$id", "step": {"kind": "attempt", "loop": "checker", "scope": "auth", "attempt": 2, "of": 3}}}
{"request": "run.permission", "as": "q", "id": "loops:q1", "params": {"id": "$id", "question": {"tool": "bash", "written": "ls /outside", "folder": "/outside", "choices": ["once", "run", "reject"], "loop": "checker", "scope": "auth"}}}
{"await-answer": "q", "result": "once"}
{"notify": "run.step", "params": {"id": "$id:r", "step": {"kind": "call", "loop": "checker", "scope": "auth", "model": "m2", "auth": "oauth", "catalogued": true, "tier": "cheap", "usage": {"calls": 1, "input": 10, "output": 0, "cacheRead": 0, "cacheWrite": 0, "reasoning": 0, "costUsd": 0.5}}}}
{"notify": "run.step", "params": {"id": "$id:r", "step": {"kind": "ended", "loop": "checker", "scope": "auth", "outcome": "done", "usage": {"calls": 0, "input": 0, "output": 0, "cacheRead": 0, "cacheWrite": 0, "reasoning": 0, "costUsd": 0}}}}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)");
    const std::uint64_t id = start_one("checker");
    // Waits until the question is in the task's result; the steps sent before it have then been
    // handled, and the run cannot move on by itself.
    ASSERT_TRUE(eventually([&] {
        auto result = task(id)["result"];
        return result.contains("asking") && result["asking"].size() == 1;
    }));
    // The server waits for the answer: the checklist stands at the step before the question.
    const std::vector<std::string> at_question = in_progress(task(id));
    Json asking = task(id)["result"]["asking"][0];
    EXPECT_EQ(asking["requestId"], "loops:q1");
    EXPECT_EQ(asking["question"]["folder"], "/outside");
    // The same answer is given twice. Both calls must succeed, but the count below shows that one
    // answer reached the server.
    ASSERT_TRUE(rt::block_on(runner().answer_permission(ctx(), id, "loops:q1", loops_wire::PermissionAnswer::Once)));
    ASSERT_TRUE(rt::block_on(runner().answer_permission(ctx(), id, "loops:q1", loops_wire::PermissionAnswer::Once)))
        << "a question no longer open is answered without effect";
    EXPECT_EQ(wait_exit(id), 0);

    int answers = 0;
    // A message with a result is an answer, not a request, and its id ties it to the question.
    for (auto& m : server().received())
        if (m.contains("result") && m["id"] == "loops:q1") ++answers;
    EXPECT_EQ(answers, 1);
    auto run = received("run");
    ASSERT_EQ(run.size(), 1u);
    // The session is the task id as text, the same string that launch later passes to
    // close_session.
    EXPECT_EQ(run[0]["params"]["session"], std::to_string(id));

    // The lines come from different steps: "Using m1" from the start, "Switching from m1 to m2"
    // from the first call that names another model.
    auto lines = notes(id);
    EXPECT_THAT(lines, Contains("Check auth started"));
    EXPECT_THAT(lines, Contains("Using m1 for Check auth"));
    EXPECT_THAT(lines, Contains("reading the spec"));
    EXPECT_THAT(lines, Contains("Check auth: the checks refused the last result; attempt 2 of 3"));
    EXPECT_THAT(lines, Contains("Waiting for your answer: checker auth wants to reach /outside"));
    EXPECT_THAT(lines, Contains("Switching from m1 to m2 for Check auth"));
    EXPECT_THAT(lines, Contains(StartsWith("Check auth: done")));
    // Updates of a running task are paced: the events show the first form and then the
    // latest one when each pause ends, so the steps in between are read from the task itself.
    EXPECT_THAT(active_forms(id), Contains("Check auth (waiting to start)"));
    // The attempt has replaced the progress note, so "reading the spec" no longer shows in the
    // current entry.
    EXPECT_EQ(at_question, std::vector<std::string>{"Check auth, attempt 2 of 3"});
    Json result = task(id)["result"];
    // The answered question must not stay in the result, and launch removes "asking" in any case
    // before the exit event.
    EXPECT_FALSE(result.contains("asking"));
    EXPECT_EQ(result["model"], "m2");
    // The call step reports one call and the ended step none, so the total stays at 1.
    EXPECT_EQ(result["usage"]["calls"], 1);
    EXPECT_EQ(task(id)["todos"][0]["status"], "completed");
    EXPECT_TRUE(eventually([&] { return task(id)["status"] == "done"; })) << "the exit ends the task";
    EXPECT_EQ(received("session.close").size(), 1u);
    ASSERT_EQ(emitted("agent-exit").size(), 1u);
    // Compared as text, so an extra field would fail the test too. The doubled braces stand for
    // single ones: task 7 would give {"code":0,"id":7}.
    EXPECT_EQ(json::to_compact(emitted("agent-exit")[0]), fmt::format(R"({{"code":0,"id":{}}})", id));
    // The end notification follows "agent-exit".
    const std::pair<std::string, std::string> ended{"Tavix Studio · Triage auth · done",
                                                    "Open Studio to see what it landed."};
    EXPECT_TRUE(eventually([&] { return std::ranges::count(notified(), ended) == 1; }));
}

// The form of the step in progress, for each kind of step the run reports.
TEST(Checklist, TheCurrentStepsForm) {
    // Each row gives the inputs of one checklist call and the form expected from it. No step
    // stands for a command whose run has reported nothing yet.
    struct Row {
        std::optional<std::string> step; // the "step" of a run.step notification
        std::optional<std::string> activity;
        std::string form;
    };
    // The start and progress rows show the activity text after a colon. The attempt row passes no
    // activity, and its numbers come from the step itself.
    const std::vector<Row> rows{
        {std::nullopt, std::nullopt, "Check auth (waiting to start)"},
        {R"({"kind": "started", "loop": "checker", "scope": "auth"})", "starting", "Check auth: starting"},
        {R"({"kind": "progress", "loop": "checker", "scope": "auth", "note": "reading the spec"})", "reading the spec",
         "Check auth: reading the spec"},
        {R"({"kind": "attempt", "loop": "checker", "scope": "auth", "attempt": 2, "of": 3})", std::nullopt,
         "Check auth, attempt 2 of 3"},
    };
    const std::vector<loops_wire::RunCommand> commands{loops_wire::RunCommand::make("checker", "auth", {})};
    for (const auto& row : rows) {
        std::optional<loops_wire::StepEvent> last;
        if (row.step) {
            // The step is wrapped as a whole notification and read through the wire type, so a row
            // with a misspelt or missing field fails here and not as a wrong form.
            auto read = json::from_json<loops_wire::RunStepParams>(Json{{"id", "r"}, {"step", Json::parse(*row.step)}});
            ASSERT_TRUE(read) << read.error().to_string();
            last = read->step;
        }
        // Index 0 makes the single command the current one, so the list must hold one entry and
        // that entry must be in progress.
        Json list = json::to_json(loop_runner::activity::checklist(commands, 0, last, row.activity, "verify")).value();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["activeForm"], row.form);
        EXPECT_EQ(list[0]["status"], "in_progress");
    }
}

// ---- how a run ends: one row per classification ----

struct Ending {
    // Becomes the last part of the test's name, so it must be unique in the table and use just
    // letters, digits and underscores.
    const char* name;
    const char* script; // after the run request arrived as "r"
    bool stop = false;  // the user stops the task once its run was sent
    int code = 0;
    // Whether this is null decides if a failure is expected at all. The memory row therefore holds
    // an empty text: a failure must be kept, but its wording is worked out in the test.
    const char* kept = nullptr; // the kept failure's error; none for a clean end
    std::optional<loops_wire::FailureClass> klass;
    std::optional<PauseCause> paused;
    // True for the stop by a person alone; a cancel that came from the server also ends with 130
    // but is not marked as stopped.
    bool stopped = false;
    const char* outcome = nullptr; // the notification's outcome word; none for no notification
    bool oom = false;              // the server process is recorded as killed for memory first
};

// GoogleTest finds this by its argument type and prints the row's name on a failure; without it,
// the raw bytes of the struct would be shown.
void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

// clang-format off
const Ending kEndings[] = {
    {"result_ok", R"({"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"})",
     false, 0, nullptr, {}, {}, false, "done"},
    {"result_failed", R"({"reply": {"failed": true, "lines": ["a", "b"], "unanswered": [], "no_component": false}, "to": "r"})",
     false, 1, "a\nb", {}, {}, false, "failed"},
    {"cancelled_by_person", R"({"expect": "$/cancelRequest"})",
     true, 130, "You stopped it.", {}, {}, true, nullptr},
    {"cancelled_by_server", R"({"error": {"code": -32800, "message": "cancelled", "data": {"code": "cancelled", "by": "shutdown"}}, "to": "r"})",
     false, 130, "Studio's background process cancelled this run (shutdown).", {}, {}, false, nullptr},
    {"cancelled_unreadable", R"({"error": {"code": -32800, "message": "cancelled"}, "to": "r"})",
     false, 130, "Studio's background process cancelled this run (unknown).", {}, {}, false, nullptr},
    {"usage_limited", R"({"error": {"code": -32000, "message": "limit", "data": {"code": "usage-limit", "spentUsd": 5, "amountUsd": 5, "period": "month"}}, "to": "r"})",
     false, 2, "Usage limit reached: $5.00 of $5.00 this month. Raise it in Settings › Usage, or run: tavix-studio usage limit <amount> --per month",
     {}, PauseCause::Limit, false, "stopped at the usage limit"},
    {"provider_quota", R"({"error": {"code": -32000, "message": "the quota is used up", "data": {"code": "provider-limit"}}, "to": "r"})",
     false, 3, "the quota is used up", {}, {}, false, "stopped at the provider's quota"},
    {"classed_failure", R"({"error": {"code": -32000, "message": "the checks refused it", "data": {"failureClass": "rejected"}}, "to": "r"})",
     false, 1, "the checks refused it", loops_wire::FailureClass::Rejected, {}, false, "failed"},
    {"lost_connection", R"({"cut": true})",
     false, 1, "Studio lost its connection to its background process.", {}, {}, false, "failed"},
    {"out_of_memory", R"({"cut": true})",
     false, 4, "", {}, {}, false, "ran out of memory", true},
};
// clang-format on

class RunEndings : public Driving, public ::testing::WithParamInterface<Ending> {};

// One body serves each row: play the script, stop the task if the row says so, then compare the
// exit code, the failure on disk, the notification and the task's own error.
TEST_P(RunEndings, ReachTheirExitCodeKeptFailureAndNotification) {
    const Ending& e = GetParam();
    // Each script opens by taking the run request as "r", and the row adds how that request ends.
    const std::string script =
        std::string(kPrelude) + R"({"expect": "run", "params": {"name": "triage"}, "as": "r"})" + "\n" + e.script;
    std::string memory_text;
    if (e.oom) {
        constexpr std::uint32_t kMadeUpPid = 4'000'000'002u; // no process has it; the test records its end
        serve(script, kMadeUpPid);
        connect_directly();
        // The process is recorded as started and then as killed before the task begins, so that
        // when the script cuts the connection the cause is already known. The same cut without
        // this record is the lost_connection row, with code 1 instead of 4.
        loops::server_end::started(kMadeUpPid);
        loops::server_end::ExitFacts facts;
        facts.pid = kMadeUpPid;
        facts.status = SIGKILL;
        facts.fatal_file = tmp_ / "none.fatal";
        loops::server_end::reaped(facts);
        // The expected text is taken from the function that explains the end, so the row checks
        // which cause was found and not its exact wording.
        memory_text = loops::server_end::explain(loops::end::SystemOutOfMemory{});
    } else {
        serve(script);
    }
    // The memory row uses the text worked out above, other failures use the table's text, and a
    // clean end has an empty one.
    const std::string want_kept = e.oom ? memory_text : e.kept ? e.kept : "";
    const std::uint64_t id = start_one("triage");
    if (e.stop) {
        // The stop has to hit a run that was already sent; a stop before that takes another path
        // and has its own test below.
        ASSERT_TRUE(eventually([&] { return received("run").size() == 1; }));
        EXPECT_TRUE(runner().stop(ctx(), id, CancelReason::Person));
    }
    EXPECT_EQ(wait_exit(id), e.code);
    auto failure = kept("triage");
    // Tests the pointer and not the text, so the empty string of the memory row still demands a
    // kept failure.
    if (e.kept) {
        ASSERT_TRUE(failure) << "no kept failure";
        EXPECT_EQ(failure->error, want_kept);
        EXPECT_EQ(failure->failure_class, e.klass);
        EXPECT_EQ(failure->paused, e.paused);
        EXPECT_EQ(failure->stopped, e.stopped);
        EXPECT_EQ(failure->title, "Triage auth");
    } else {
        EXPECT_FALSE(failure) << failure->error;
    }
    if (e.outcome) {
        // The notification follows the exit's event, so it may land just after the wait ends.
        ASSERT_TRUE(eventually([&] { return notified().size() == 1; })) << notified().size() << " notified";
        EXPECT_EQ(notified()[0].first, fmt::format("Tavix Studio · Triage auth · {}", e.outcome));
        // The body comes from end_texts, as it does in launch, while the outcome word in the title
        // is checked against the table.
        EXPECT_EQ(notified()[0].second, loop_runner::end_texts(e.code).second);
    } else {
        EXPECT_TRUE(notified().empty());
    }
    // The error in the task's result is checked for real failures alone; a clean end and a cancel
    // (130) are left out.
    if (e.code != 0 && e.code != 130) {
        EXPECT_EQ(task(id)["result"]["error"], want_kept);
    }
}

// Uses the row's name in place of an index, so a failing case reads "result_ok" and not "0".
INSTANTIATE_TEST_SUITE_P(Table, RunEndings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// With no commands nothing is sent as a run, and the check for a missing model has nothing to look
// at, so the code stays 0.
TEST_F(Driving, ATaskWithoutCommandsEndsWell) {
    serve(std::string(kPrelude));
    auto id = runner().start(ctx(), project_, {},
                             loop_runner::LoopTask{"Nothing", "#", std::nullopt, controller::TaskKind::Remodel});
    ASSERT_TRUE(id);
    EXPECT_EQ(wait_exit(*id), 0);
    EXPECT_TRUE(received("run").empty());
}

// The stop lands while the task still waits for the model list, before its first command.
TEST_F(Driving, AStopBeforeTheFirstCommandSendsNothing) {
    // The prelude is not used, since it would answer "models" at once. The reply is held back to
    // leave time for the stop. The script could serve a run afterwards, so one sent by mistake
    // would be received and caught below.
    serve(R"(
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
{"expect": "models", "as": "m"}
{"sleep": 1000}
{"reply": [], "to": "m"}
{"expect": "run", "as": "r"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
)");
    auto id = runner().start(ctx(), project_, {loops_wire::RunCommand::make("triage", "auth", {})},
                             loop_runner::LoopTask{"Triage auth", "#", std::nullopt, controller::TaskKind::Remodel});
    ASSERT_TRUE(id);
    // Once the server has the request for the models, the task is waiting for the reply, and the
    // stop falls into that gap.
    ASSERT_TRUE(eventually([&] { return received("models").size() == 1; }));
    EXPECT_TRUE(runner().stop(ctx(), *id, CancelReason::Person));
    // The code is that of a cancelled run although no request existed to cancel: stop() could
    // store just the reason in the live run.
    EXPECT_EQ(wait_exit(*id), 130);
    EXPECT_TRUE(received("run").empty());
}

// Shows two refusals that come back from start itself, so neither task has an exit to wait for:
// one because of the folder, one because of a removal mark on a component.
TEST_F(Driving, AnUntrustedFolderIsRefusedAndARemovedComponentConsumesAnId) {
    auto untrusted = runner().start(ctx(), tmp_.path(), {},
                                    loop_runner::LoopTask{"x", "#", std::nullopt, controller::TaskKind::Remodel});
    ASSERT_FALSE(untrusted);
    EXPECT_THAT(untrusted.error(), StartsWith("trust this project before Studio can open or run anything in '"));
    // The mark alone causes the refusal; no run is live and nothing is deleted here. The text
    // expected below is the one from start, not the "already being deleted" that a second
    // begin_removal gives.
    ASSERT_TRUE(runner().begin_removal(project_, "auth"));
    auto refused = runner().start(ctx(), project_, {loops_wire::RunCommand::make("triage", "auth", {})},
                                  loop_runner::LoopTask{"x", "#", std::nullopt, controller::TaskKind::Remodel});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "auth is being deleted");
    // Lifts the mark again, so the component does not stay blocked in this runner.
    runner().end_removal(project_, "auth");
}

} // namespace
} // namespace tavix::studio::testing
