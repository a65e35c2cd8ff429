// The sixteen commands that start a run, against a recording launch: what they would send,
// the task they register, when a second call answers the first task, the order of their
// refusals and the run-log record a refused start leaves; then one start on the real road to
// the fake model server.
#include "common/crypto/crypto.hpp"
#include "common/json/codec.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

namespace lc = commands::loops_component;

// The blank matters: the page routes carry it as %20, while run scopes, titles and records keep it
// as it is.
const std::string K = "ledger api";

// The discovery key of "The payment retry queue".
std::string payment_key() {
    // The key is a slug of the description without its "The", plus six hex digits of a hash. The
    // hash is over the trimmed text, though the table sends it with blanks and a newline around
    // it.
    return "payment-retry-queue-" + crypto::sha256_hex("The payment retry queue").substr(0, 6);
}

// Builds the JSON expected for one command of a launch. Keys in more are merged last, so they add
// to the three common fields or replace them.
Json run(std::string name, const std::string& scope, Json more = Json::object()) {
    Json out{{"name", std::move(name)}, {"scope", scope}, {"triggeredBy", "studio_ui"}};
    out.update(more);
    return out;
}

// One row of the table: what to call and what must follow. Most tests below walk these rows and
// differ only in the state they set up first.
struct Start {
    std::string command;
    Json args; // besides repoDir
    // In the order they must be sent; a launch can carry several commands that run for one task.
    Json commands;
    std::string title;
    std::string route;
    std::string kind;
    std::string trigger;              // of the run-log record; "" for none
    bool same_task;                   // a second call while the first runs answers the first's id
    std::vector<std::string> actions; // analytics actions of the two calls
};

// Builds the table anew for each test, so a test may copy a row's arguments and change them
// without touching another test.
std::vector<Start> starts() {
    const Json k{{"key", K}};
    // Works on a copy of k, so extra arguments of one row do not leak into the next.
    auto with = [&](Json more) {
        Json out = k;
        out.update(more);
        return out;
    };
    // Shared by property_add and observation_add. Only the command decides whether "val safe =
    // true" is declared as an invariant or as an observation.
    const Json property{{"key", K}, {"name", "safe"}, {"description", "d"}, {"definition", "val safe = true"}};
    // Adding, removing and running properties all end in this same single checker command.
    const Json check = Json::array({run("checker", K)});
    const std::string page = "#component/ledger%20api";
    const std::string bugs = page + "/misbehavior";
    // Two rows show how arguments are filtered. The target of pipeline_generate reaches none of
    // its four commands. testgen_start keeps only families whose transition is a string: from "a",
    // "a", 3, a bare "b", an empty object and "c" it sends a, a, c, with the duplicate kept and in
    // the order given.
    return {
        {"component_add",
         {{"description", "  The payment retry queue\n"}},
         Json::array({run("discovery", payment_key(), {{"definition", "The payment retry queue"}})}),
         "Find the files of " + payment_key(),
         "#component/" + payment_key(),
         "discovery",
         "",
         true,
         {"define_component", "define_component"}},
        {"pipeline_generate",
         with({{"target", Json::array({1})}}),
         Json::array({run("intent", K), run("modeling", K), run("checker", K), run("triage", K)}),
         "Set up " + K,
         "#setup/ledger%20api",
         "generate",
         "user-generate",
         true,
         {"start_component_setup", "start_component_setup"}},
        {"pipeline_survey",
         Json::object(),
         Json::array({Json{{"name", "scan"}, {"triggeredBy", "studio_ui"}}}),
         "Scan project components",
         "#scan",
         "survey",
         "survey",
         true,
         {"setup_project", "setup_project"}},
        {"component_triage_start",
         k,
         Json::array({run("triage", K)}),
         "Triage the findings of " + K,
         page,
         "triage",
         "user-start",
         true,
         {}},
        {"component_triage_retry",
         with({{"issues", {"i2", "i1"}}}),
         Json::array({run("triage", K, {{"retriage", {"i2", "i1"}}})}),
         "Triage the findings of " + K + " again",
         page,
         "triage",
         "user-start",
         false,
         {}},
        {"component_take_up",
         k,
         Json::array({run("triage", K)}),
         "Triage the findings of " + K,
         page,
         "triage",
         "",
         true,
         {}},
        {"component_remodel",
         k,
         Json::array({run("intent", K), run("remodel", K), run("checker", K), run("triage", K)}),
         "Update the model of " + K,
         page,
         "remodel",
         "user-remodel",
         false,
         {}},
        {"component_fix_start",
         k,
         Json::array({run("fixing", K)}),
         "Propose fixes for " + K,
         bugs,
         "fixing",
         "user-start",
         true,
         {}},
        // A second retry while the first runs is refused.
        {"component_fix_retry",
         with({{"issues", {"b1"}}}),
         Json::array({run("fixing", K, {{"refix", {"b1"}}})}),
         "Propose fixes for " + K,
         bugs,
         "fixing",
         "user-start",
         false,
         {}},
        {"component_proof_start",
         k,
         Json::array({run("proof", K)}),
         "Check the fixed bugs of " + K,
         bugs,
         "proof",
         "user-start",
         true,
         {}},
        {"component_coverage_start",
         k,
         Json::array({run("coverage", K)}),
         "Map the tests of " + K,
         page,
         "coverage",
         "user-start",
         false,
         {}},
        {"testgen_start",
         with({{"families", Json::array({{{"transition", "a"}},
                                         {{"transition", "a"}},
                                         {{"transition", 3}},
                                         "b",
                                         Json::object(),
                                         {{"transition", "c"}, {"family", "f"}}})}}),
         Json::array({run("testing", K, {{"transitions", {"a", "a", "c"}}, {"applyTests", true}})}),
         "Write the tests asked for " + K,
         page + "/coverage",
         "testing",
         "",
         false,
         {"generate_tests", "generate_tests"}},
        {"property_add", property, check, "Check the properties of " + K, page, "verify", "", false, {}},
        {"observation_add", property, check, "Check the properties of " + K, page, "verify", "", false, {}},
        {"property_remove",
         with({{"name", "safe"}}),
         check,
         "Check the properties of " + K,
         page,
         "verify",
         "",
         false,
         {}},
        {"run_invariants", k, check, "Check the properties of " + K, page, "verify", "", false, {}},
    };
}

// These commands answer {"task": id}; the others answer the bare id. Every reader of an id in the
// table tests has to know which.
bool answers_object(const std::string& command) {
    return command == "property_add" || command == "observation_add" || command == "property_remove" ||
           command == "run_invariants";
}

// Starts are recorded here and not run, so a task stays live until the test finishes it. That is
// what lets a second call meet a running first one.
class Starts : public CommandTest {
protected:
    // K is listed with one finding due, which component_take_up needs to have a triage to start;
    // with nothing due it would answer null.
    void SetUp() override {
        CommandTest::SetUp();
        record_launches();
        serve_reads();
        // The new component is listed at once, so the discovery start need not wait for it.
        answer_view(Json::array({row(K, 1), row(payment_key())}));
        // The property commands write to the server before they start a check, so both writes need
        // an answer or no check would follow.
        answer("component.addProperty", Json(nullptr));
        answer("component.removeProperty", Json(nullptr));
    }
    // The id a start answered, from {"task": id} for the four property commands.
    static std::uint64_t id_of(const std::string& command, const Json& value) {
        // at() throws when the task field is missing, so a wrongly shaped answer fails the test at
        // this point.
        const Json& id = answers_object(command) ? value.at("task") : value;
        return id.get<std::uint64_t>();
    }
    // Ends each live run with exit code 0. Finished launches leave the recorded list, so the next
    // row again finds a component with no live task and exactly one launch of its own.
    void finish_all() {
        for (const auto& launch : launched()) finish(launch.task_id, 0);
    }
};

TEST_F(Starts, EachStartsItsRunWithItsTaskAndAnswersALiveTaskAgainWhereItShould) {
    const auto table = starts();
    // Guards the table itself: a row lost by accident would otherwise only mean less testing.
    ASSERT_EQ(table.size(), 16u);
    for (const auto& s : table) {
        SCOPED_TRACE(s.command);
        (void)actions_recorded();
        // The run log keeps growing from row to row, so each row is measured against its count
        // before the first call.
        const std::size_t actions_before = user_actions().size();
        auto first = call(s.command, repo(s.args));
        ASSERT_TRUE(first.ok) << first.value.dump();
        if (answers_object(s.command)) {
            ASSERT_TRUE(first.value.is_object());
            // The task id must be the only field of the object.
            EXPECT_EQ(first.value.size(), 1u);
        }
        const std::uint64_t id = id_of(s.command, first.value);
        auto launches = launched();
        ASSERT_EQ(launches.size(), 1u);
        // The page follows the answered id, so it has to be the id the run was launched under.
        EXPECT_EQ(launches[0].task_id, id);
        Json sent = Json::array();
        for (const auto& command : launches[0].commands) sent.push_back(*json::to_json(command));
        EXPECT_EQ(sent, s.commands);
        EXPECT_EQ(launches[0].title, s.title);
        EXPECT_EQ(launches[0].kind_name, s.kind);
        // The registered task is read back on its own: the launch could be right while the page's
        // task shows another title, route or kind.
        Json shown = task(id);
        EXPECT_EQ(shown["title"], s.title);
        EXPECT_EQ(shown["returnHash"], s.route);
        EXPECT_EQ(shown["kind"], s.kind);
        EXPECT_EQ(shown["status"], "running");

        // A second call while the first run lives.
        auto second = call(s.command, repo(s.args));
        // The one row whose second call is an error. Refusing must not start anything either,
        // hence still one launch.
        if (s.command == "component_fix_retry") {
            EXPECT_EQ(second.value,
                      (Json{{"error",
                             "\"Propose fixes for ledger api\" is still running; propose fixes again once it ends"}}));
            EXPECT_EQ(launched().size(), 1u);
        } else if (!second.ok) {
            ADD_FAILURE() << second.value.dump();
        } else if (const std::uint64_t again = id_of(s.command, second.value); s.same_task) {
            // The same id and an unchanged launch count are both needed: either alone would miss a
            // second run started behind the first id.
            EXPECT_EQ(again, id) << "the live task is answered";
            EXPECT_EQ(launched().size(), 1u) << "nothing more started";
        } else {
            // These commands start a new run while the first is live, so there are two ids and two
            // launches.
            EXPECT_NE(again, id) << "every call starts a run";
            EXPECT_EQ(launched().size(), 2u);
        }
        // Covers both calls, so rows that record analytics list their action twice, even where the
        // second call was answered by the live task.
        EXPECT_EQ(actions_recorded(), s.actions);

        const auto actions = user_actions();
        if (s.trigger.empty()) {
            EXPECT_EQ(actions.size(), actions_before);
        } else {
            // Two records per row, although the second call may have started nothing: it may have
            // been answered by the live task, or refused as for component_fix_retry.
            ASSERT_EQ(actions.size(), actions_before + 2) << "each call records its action";
            const Json& last = actions.back();
            EXPECT_EQ(last["trigger"], s.trigger);
            if (s.command == "pipeline_survey") {
                // A survey covers the whole project, so its record names no component.
                EXPECT_FALSE(last.contains("subject"));
            } else {
                EXPECT_EQ(last["subject"], K);
                EXPECT_EQ(last["subjectKind"], "component");
            }
        }
        // Without this the next row for the same component would meet this row's live runs.
        finish_all();
    }
    // Two calls each of property_add and observation_add, in table order: entries 0 and 1 are the
    // invariant, 2 and 3 the observation.
    EXPECT_EQ(asked("component.addProperty").size(), 4u);
    const Json added = asked("component.addProperty")[0];
    // The description "d" becomes a doc comment line and "val" is replaced by the kind of
    // condition. Both lines are indented for the inside of a module.
    EXPECT_EQ(added, (Json{{"code", "  /// d\n  invariant safe = true\n"}, {"component", K}, {"name", "safe"}}));
    EXPECT_EQ(asked("component.addProperty")[2]["code"], "  /// d\n  observation safe = true\n");
    EXPECT_EQ(asked("component.removeProperty")[0], (Json{{"component", K}, {"name", "safe"}}));
}

// Each record carries the attempt the controller holds before the start: none before the
// component's first set-up, then the attempt that set-up opened.
TEST_F(Starts, TheRunLogRecordsCarryTheirLabelsAndNoAttemptBeforeOne) {
    std::vector<std::optional<std::uint64_t>> held;
    // The order counts: the set-up comes first and is never finished, so the two later calls are
    // answered by its task and still leave their own records.
    for (const char* command : {"pipeline_generate", "component_remodel", "component_fix_start"}) {
        // Read before the call, since pipeline_generate itself opens an attempt and a later read
        // would no longer show what was held when it was made.
        held.push_back(controller().attempt_of(controller::ScopedKey{project_, K}));
        ASSERT_TRUE(call(command, keyed(K)).ok) << command;
    }
    const auto actions = user_actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]["triggerLabel"], "Set up");
    EXPECT_EQ(actions[1]["triggerLabel"], "Update the model");
    EXPECT_EQ(actions[2]["triggerLabel"], "Start");
    EXPECT_EQ(held[0], std::nullopt);
    EXPECT_TRUE(held[1].has_value()) << "the set-up opened an attempt";
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]["type"], "user-action");
        EXPECT_TRUE(actions[i]["ts"].is_number());
        // Compares record by record: a call made with no attempt must leave the field out and not
        // write null or zero.
        if (held[i]) {
            EXPECT_EQ(actions[i]["attemptId"], *held[i]) << i;
        } else {
            EXPECT_FALSE(actions[i].contains("attemptId")) << i;
        }
    }
}

TEST_F(Starts, AnUntrustedProjectIsRefusedAfterTheRunLogRecord) {
    const fs::path other = tmp_ / "other";
    fs::create_directories(other);
    const std::string refusal = "trust this project before Studio can open or run anything in '" + other.string() + "'";
    // Maps a command to the trigger its refused call still records, with "" for no record. Rows of
    // the table that are not named here are skipped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"component_add", ""},
        {"pipeline_generate", "user-generate"},
        {"pipeline_survey", "survey"},
        {"component_triage_start", "user-start"},
        {"component_triage_retry", "user-start"},
        {"component_remodel", "user-remodel"},
        {"component_fix_start", "user-start"},
        {"component_fix_retry", "user-start"},
        {"component_proof_start", "user-start"},
        {"component_coverage_start", "user-start"},
        {"testgen_start", ""},
        {"run_invariants", ""},
    };
    // Counts the records expected so far in the other folder's log, which grows across the loop,
    // so one record too many also fails the size check.
    std::size_t records = 0;
    for (const auto& s : starts()) {
        auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == s.command; });
        if (it == cases.end()) continue;
        SCOPED_TRACE(s.command);
        Json args = s.args;
        // Set by hand because repo() would address the call to the fixture's own project.
        args["repoDir"] = other.string();
        auto refused = call(s.command, args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, (Json{{"error", refusal}}));
        if (!it->second.empty()) {
            ++records;
            auto actions = user_actions(other);
            ASSERT_EQ(actions.size(), records);
            EXPECT_EQ(actions.back()["trigger"], it->second);
        }
    }
    // Twelve commands are listed and three of them record nothing: component_add, testgen_start
    // and run_invariants.
    EXPECT_EQ(records, 9u);
    EXPECT_TRUE(launched().empty());
    EXPECT_TRUE(actions_recorded().empty());
}

TEST_F(Starts, AnEmptyKeyIsNoComponentAndTheRecordIsAlreadyWritten) {
    // Starts with a blank because the message opens with the key, which is empty here.
    const std::string refusal = " is not a component: empty pipeline key";
    std::size_t records = 0;
    for (const auto& s : starts()) {
        // Leaves out the rows that take no key and four keyed commands that this test does not
        // cover.
        if (!s.args.contains("key") || s.command == "component_proof_start" || s.command == "property_add" ||
            s.command == "observation_add" || s.command == "property_remove")
            continue;
        SCOPED_TRACE(s.command);
        Json args = s.args;
        args["key"] = "";
        auto refused = call(s.command, repo(args));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, (Json{{"error", refusal}}));
        if (!s.trigger.empty()) {
            ++records;
            auto actions = user_actions();
            ASSERT_EQ(actions.size(), records);
            // The record is written before the key is checked, so it carries the empty key as its
            // subject.
            EXPECT_EQ(actions.back()["subject"], "");
        }
    }
    // Ten rows pass the filter; component_take_up, testgen_start and run_invariants have no
    // trigger, which leaves seven.
    EXPECT_EQ(records, 7u);
    EXPECT_TRUE(launched().empty());
}

TEST_F(Starts, AComponentBeingDeletedStartsNothing) {
    auto mark = lc::RemovalMark::take(ctx(), project_, K);
    ASSERT_TRUE(mark);
    // component_add works on the key it derives from the description and not on K, so that key
    // needs a mark of its own.
    auto other = lc::RemovalMark::take(ctx(), project_, payment_key());
    ASSERT_TRUE(other);
    for (const auto& s : starts()) {
        // A survey names no component, so neither mark concerns it.
        if (s.command == "pipeline_survey") continue;
        SCOPED_TRACE(s.command);
        auto refused = call(s.command, repo(s.args));
        EXPECT_FALSE(refused.ok);
        const std::string key = s.command == "component_add" ? payment_key() : K;
        EXPECT_EQ(refused.value, (Json{{"error", key + " is being deleted"}}));
    }
    EXPECT_TRUE(launched().empty());
}

TEST_F(Starts, RetriesNeedTheirListAndRecordNothingWithoutIt) {
    auto triage = call("component_triage_retry", keyed(K, {{"issues", Json::array()}}));
    EXPECT_EQ(triage.value, (Json{{"error", "name the findings to triage again"}}));
    auto fix = call("component_fix_retry", keyed(K, {{"issues", Json::array()}}));
    EXPECT_EQ(fix.value, (Json{{"error", "name the bugs to answer again"}}));
    // The second list is not empty, but a bare string and a numeric transition both drop out, so
    // nothing is left to write tests for and the refusal is the same.
    for (const Json& families : {Json::array(), Json::array({"a", Json{{"transition", 1}}})}) {
        auto tests = call("testgen_start", keyed(K, {{"families", families}}));
        EXPECT_EQ(tests.value,
                  (Json{{"error", "pick the untested transitions to write tests for on the Coverage tab"}}));
    }
    // The list is checked before the run log is written, unlike the trust and key checks, which
    // come after it.
    EXPECT_TRUE(user_actions().empty());
    EXPECT_TRUE(launched().empty());
}

TEST_F(Starts, AFixRetryWaitsForTheSetUpAndForTheFixingRun) {
    auto fixing = call("component_fix_start", keyed(K));
    ASSERT_TRUE(fixing.ok);
    auto during_fix = call("component_fix_retry", keyed(K, {{"issues", {"b"}}}));
    EXPECT_EQ(during_fix.value,
              (Json{{"error", "\"Propose fixes for ledger api\" is still running; propose fixes again once it ends"}}));
    // The fixing run has to end first, or the retry below could be refused for that run again and
    // not for the set-up.
    finish(fixing.value.get<std::uint64_t>(), 0);

    auto setup = call("pipeline_generate", keyed(K));
    ASSERT_TRUE(setup.ok);
    // The same request as before gets another message, since the set-up now holds the component
    // and not a fixing run.
    auto during_setup = call("component_fix_retry", keyed(K, {{"issues", {"b"}}}));
    EXPECT_EQ(during_setup.value,
              (Json{{"error", "The setup of ledger api is still running; propose fixes again once it ends"}}));
    // While the set-up owns the component, the other starts answer it.
    for (const char* command : {"component_triage_start", "component_fix_start", "component_coverage_start",
                                "component_remodel", "component_take_up", "run_invariants"}) {
        auto answered = call(command, keyed(K));
        ASSERT_TRUE(answered.ok) << command;
        // run_invariants is the one command in this list that wraps its id in an object.
        const Json& id = answered.value.is_object() ? answered.value["task"] : answered.value;
        EXPECT_EQ(id, setup.value) << command;
    }
    // Only the set-up is left: the finished fixing run is gone from the list and none of the six
    // calls added a launch.
    EXPECT_EQ(launched().size(), 1u);
}

TEST_F(Starts, TakeUpReadsTheDueWorkAndAnswersNullWhenNothingIsDue) {
    // The first number is the triage work due and the second the fixing work. K has neither, while
    // "other" has two bugs waiting for fixes.
    answer_view(Json::array({row(K, 0, 0), row("other", 0, 2)}));
    auto nothing = call("component_take_up", keyed(K));
    ASSERT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.value, nullptr);
    // A key that is not listed has no due work, so it gets null and not an error.
    auto unknown = call("component_take_up", keyed("nobody"));
    EXPECT_EQ(unknown.value, nullptr) << "a key the view does not list";
    auto fixing = call("component_take_up", keyed("other"));
    ASSERT_TRUE(fixing.ok);
    ASSERT_EQ(launched().size(), 1u);
    // With no triage due the command moves on to the fixing work, so what it starts depends on the
    // view and not on the caller.
    EXPECT_EQ(launched()[0].commands[0].name, "fixing");
    EXPECT_TRUE(user_actions().empty());
}

TEST_F(Starts, TakeUpFailsWithTheReadFailureBeforeLookingAtTheKey) {
    // The key below is empty as well. The message therefore shows which check comes first: the
    // view is read before the key is judged.
    answer_error("read.components", "the store is gone");
    auto failed = call("component_take_up", keyed(""));
    EXPECT_FALSE(failed.ok);
    EXPECT_THAT(failed.value["error"].get<std::string>(), ::testing::HasSubstr("the store is gone"));
}

TEST_F(Starts, AConditionTheServerRefusesStartsNoCheck) {
    // The server's refusal must be passed on word for word and must stop the checker run that
    // would normally follow.
    answer_error("component.addProperty", "safe already exists");
    auto refused =
        call("property_add", keyed(K, {{"name", "safe"}, {"description", ""}, {"definition", "val safe = 1"}}));
    EXPECT_EQ(refused.value, (Json{{"error", "safe already exists"}}));
    // The definition declares x and not safe, so it fails before the server is asked. Had it been
    // sent, the answer would again be "safe already exists" and the count below would be 2.
    auto undeclared =
        call("observation_add", keyed(K, {{"name", "safe"}, {"description", ""}, {"definition", "val x"}}));
    EXPECT_EQ(undeclared.value, (Json{{"error", "the definition doesn't declare `observation safe: bool`"}}));
    EXPECT_EQ(asked("component.addProperty").size(), 1u) << "a definition that fails its check is not sent";
    EXPECT_TRUE(launched().empty());
}

// The real road: the start registers the task, the run reaches the fake model server.
class TriageRoad : public CommandTest {};

TEST_F(TriageRoad, ATriageStartReachesTheModelServer) {
    // Besides the standing answers, the script expects two runs: the triage that is asked for, and
    // then a coverage run marked "automatic" which no call in this test starts.
    serve(R"(
{"on": "models", "reply": []}
{"on": "read.components", "reply": []}
{"on": "session.close", "reply": null}
{"expect": "run", "params": {"name": "triage", "scope": "ledger api"}, "as": "r"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "r"}
{"expect": "run", "params": {"name": "coverage", "scope": "ledger api", "triggeredBy": "automatic"}, "as": "c"}
{"reply": {"failed": false, "lines": [], "unanswered": [], "no_component": false}, "to": "c"}
)");
    auto started = served("component_triage_start", keyed(K));
    ASSERT_TRUE(started) << started.error().message;
    const std::uint64_t id = started->get<std::uint64_t>();
    // The exit has to be awaited before the updates are read, as the run goes on after the start
    // has answered.
    EXPECT_EQ(wait_exit(id), 0);
    bool announced = false;
    // Updates of other tasks may be among them, so it is enough that one carries this id.
    for (auto& payload : emitted("task-update"))
        if (payload["id"] == id) announced = true;
    EXPECT_TRUE(announced);
    // The triage's end starts the component's coverage mapping.
    ASSERT_TRUE(eventually([&] { return received("run").size() == 2; }));
    auto runs = received("run");
    Json params = runs[0]["params"];
    // The run's session is the task id as text, which ties what the server sees to the task on the
    // page.
    EXPECT_EQ(params["session"], std::to_string(id));
    // Removed only after the check above, because run() builds the params without a session.
    params.erase("session");
    params.erase("models"); // the driver settles them
    EXPECT_EQ(params, run("triage", K));
    EXPECT_TRUE(server().failures().empty()) << ::testing::PrintToString(server().failures());
}

} // namespace
} // namespace tavix::studio::testing
