// The direct handlers against a stand-in model server: what each sends, what it answers.
#include "studio/core/mcp/catalog/handlers.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/mcp/operator/run_tools.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"

#include <gtest/gtest.h>

using namespace tavix::studio;
using namespace tavix::studio::mcp;
using namespace tavix::studio::mcp::catalog;
using tavix::json::Json;
using test::World;

namespace {
// Runs the direct tool handlers to completion against a fake World and checks three things: the
// calls sent to the model server, the text or error answered, and the lock-changed events and
// refreshes that follow a change. Tests script replies in w.loops->answers and read what was sent
// from w.loops->calls. Both lists of calls and events grow for the life of a World, so later
// counts and indexes in a test include its earlier steps. Without a project argument the handlers
// work on w.project, which is where tests put their views and questions.
ToolAnswer run(World& w, const HandlerFn& handler, const char* args, std::optional<std::string> project = std::nullopt,
               McpCaller caller = {}) {
    return rt::block_on(handler(w.ctx, Json::parse(args), project, caller, w.services));
}
} // namespace

TEST(Handlers, EditComponentSendsTheActionsMembersOnly) {
    // Each row holds the arguments, the server method and the params expected there. The action
    // picks the method and is not sent itself. Rows one and two give the same call from the object
    // and the positional form; the third drops name, which forget-test-requests does not take.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {R"({"action":"remove-property","component":"cart","name":"p"})", "component.removeProperty",
         R"({"component":"cart","name":"p"})"},
        {R"(["remove-property","cart","p"])", "component.removeProperty", R"({"component":"cart","name":"p"})"},
        {R"({"action":"forget-test-requests","component":"cart","name":"x"})", "component.forgetTestRequests",
         R"({"component":"cart"})"},
        {R"({"action":"add-test-file","component":"cart","path":"t/a.py"})", "component.addTestFile",
         R"({"component":"cart","path":"t/a.py"})"},
        {R"({"action":"add-property","component":"c","name":"n","code":"x"})", "component.addProperty",
         R"({"code":"x","component":"c","name":"n"})"},
    };
    for (const auto& [args, method, params] : rows) {
        // A new World per row keeps the counts below at exactly one call, one event and one
        // refresh.
        World w;
        auto got = run(w, handlers::edit_component, args);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, R"({"ok":true})");
        // Asserted, not just expected, because the next lines index the first call.
        ASSERT_EQ(w.loops->calls.size(), 1u);
        EXPECT_EQ(w.loops->calls[0].first, method);
        EXPECT_EQ(w.loops->calls[0].second, Json::parse(params));
        // Every page and window reads the edited component again, after the view did.
        const auto sent = w.events("lock-changed");
        ASSERT_EQ(sent.size(), 1u) << args;
        EXPECT_EQ(Json::parse(sent[0])["synced"], Json::array({Json::parse(params)["component"]}));
        EXPECT_EQ(*w.refreshes, 1);
    }
    World w;
    // When the server refuses the edit, no window may be told to read again, so the event has to
    // wait for a successful answer.
    w.loops->answers["component.removeProperty"] = tavix::fail("no such property");
    ASSERT_FALSE(run(w, handlers::edit_component, R"({"action":"remove-property","component":"cart","name":"p"})"));
    EXPECT_TRUE(w.events("lock-changed").empty()) << "nothing changed";
}

TEST(Handlers, ClosingABugOrSettlingADisputeNamesTheComponentsThatHoldTheIssue) {
    tavix::studio::loop_runner::LoopsView view;
    // Issue i-2 is placed in three spots: as an open issue of cart and as a fixed bug of both
    // billing and cart. Its owners must still come out as billing and cart, each once and in name
    // order. Open rows match by id, fixed-bug rows by their issue member.
    view.issues["cart"] = {tavix::studio::records::IssueRow{}, tavix::studio::records::IssueRow{}};
    view.issues["cart"][0].id = "i-1";
    view.issues["cart"][1].id = "i-2";
    view.issues["auth"] = {tavix::studio::records::IssueRow{}};
    view.issues["auth"][0].id = "i-9";
    view.fixed_bugs["billing"] = {tavix::studio::records::FixedBugRow{}};
    view.fixed_bugs["billing"][0].issue = "i-2";
    view.fixed_bugs["cart"] = {tavix::studio::records::FixedBugRow{}};
    view.fixed_bugs["cart"][0].issue = "i-2";
    const std::tuple<const char*, std::vector<std::string>> rows[] = {
        {"i-1", {"cart"}},
        {"i-2", {"billing", "cart"}},
        {"i-9", {"auth"}},
        {"unknown", {}},
    };
    for (const auto& [issue, owners] : rows) EXPECT_EQ(handlers::issue_owners(view, issue), owners) << issue;

    World w;
    // The handlers look the owners up in this stored view, so it has to be in place before they
    // run.
    w.ctx->loop_runner().set_view_for_tests(w.project, view);
    // A null answer is a success here, so both calls below go on to emit their event.
    w.loops->answers["issue.close"] = Json(nullptr);
    w.loops->answers["issue.settleDispute"] = Json(nullptr);
    ASSERT_TRUE(run(w, handlers::close_fixed_bug, R"({"issue":"i-1"})"));
    // An issue the view does not know is still settled; the lookup only decides which names the
    // event carries.
    ASSERT_TRUE(run(w, handlers::settle_dispute, R"({"issue":"nowhere","keep":"earlier"})"));
    const auto sent = w.events("lock-changed");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Json::parse(sent[0])["synced"], Json::array({"cart"}));
    EXPECT_EQ(Json::parse(sent[1])["synced"], Json::array()) << "the project as a whole";
    EXPECT_EQ(*w.refreshes, 2);
}

TEST(Handlers, ReadsSendTheRecordAndThePageBudget) {
    World w;
    // The keys are given as z, a and come back as a, z: the answer text has sorted keys whatever
    // order they were built in.
    w.loops->answers["read.componentEntry"] = Json{{"z", 1}, {"a", 2}};
    // The page budget depends on the calling client: this one gets 16384 bytes, the unnamed
    // default caller below 32768.
    McpCaller copilot{"copilot-cli", std::nullopt, std::nullopt};
    // The two trailing nulls are state and cursor. They are needed by the positional form and then
    // left out of the params that are sent.
    auto got = run(w, handlers::read_component_entry, R"(["issue","cart","i-1",null,null])", std::nullopt, copilot);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, R"({"a":2,"z":1})");
    EXPECT_EQ(w.loops->calls[0].second,
              Json::parse(R"({"component":"cart","id":"i-1","kind":"issue","pageBytes":16384})"));
    (void)run(w, handlers::read_project_summary, R"({"_project":"x","paths":["a"]})");
    EXPECT_EQ(w.loops->calls[1].second, Json::parse(R"({"paths":["a"],"pageBytes":32768})"));

    // The project does not exist, yet the error is about components: the empty list is refused
    // before the project is looked up.
    auto refused = run(w, handlers::read_pipeline_status, R"({"components":[]})", "no-such-project");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "components must contain at least one component when provided");
    EXPECT_EQ(refused.error().word(), "rejected");

    // A failedSetups member that the server itself sends must come back as it was sent.
    w.loops->answers["read.projectDashboard"] = Json{{"components", Json::array()}, {"failedSetups", "server's"}};
    auto dashboard = run(w, handlers::read_project_dashboard, R"({})");
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(w.loops->calls.back().second["reservedBytes"], 2);
    EXPECT_EQ(*dashboard, R"({"components":[],"failedSetups":"server's"})");
}

TEST(Handlers, DeleteComponentModelChecksLiveRuns) {
    struct Row {
        const char* status;
        const char* refusal; // nullptr: deleted
    };
    // A run blocks deletion when its scope is this very component or null, which covers the whole
    // project. "Cart" does not match "cart", since the comparison is case-sensitive. With two
    // blocking runs the first in the list, triage, is the one named. The last row is a status
    // without runs: it must refuse, not pass as "no runs active".
    const Row rows[] = {
        {R"({"runs":[{"name":"checker","scope":"other"}]})", nullptr},
        {R"({"runs":[{"name":"checker","scope":"Cart"}]})", nullptr},
        {R"({"runs":[{"name":"triage","scope":"cart"},{"name":"scan","scope":null}]})",
         "cannot delete cart's model while the triage run is active"},
        {R"({"runs":[{"name":"scan","scope":null}]})", "cannot delete cart's model while the scan run is active"},
        {R"("nope")", "Studio's background process returned an invalid status result: missing field `runs`"},
    };
    for (const auto& row : rows) {
        World w;
        w.loops->answers["status"] = Json::parse(row.status);
        auto got = run(w, handlers::delete_component_model, R"({"component":"cart"})");
        if (!row.refusal) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, R"({"component":"cart","modeled":false,"ok":true})");
            // The delete comes last, after the status query has shown that nothing blocks it.
            EXPECT_EQ(w.loops->calls.back().first, "component.delete");
            ASSERT_EQ(w.events("lock-changed").size(), 1u);
            EXPECT_EQ(Json::parse(w.events("lock-changed")[0])["synced"], Json::array({"cart"}));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, row.refusal);
            // The status query is the single call, so the delete was not sent.
            EXPECT_EQ(w.loops->calls.size(), 1u);
            EXPECT_TRUE(w.events("lock-changed").empty());
        }
    }
}

TEST(Handlers, SnapshotsCheckThePathAndImportEmitsOneLockChanged) {
    World w;
    // The project is unknown as well, but the path check comes first and nothing is sent.
    auto relative = run(w, handlers::export_project, R"({"path":"rel/dir"})", "no-such-project");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().tagged(), "[rejected] path must be absolute");
    EXPECT_TRUE(w.loops->calls.empty());

    w.loops->answers["snapshot.import"] = Json{{"path", "/snap"}};
    auto imported = run(w, handlers::import_project, R"(["/snap"])");
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(*imported, R"({"path":"/snap"})");
    EXPECT_EQ(w.loops->calls[0].second["path"], "/snap");
    // Checked by type alone, since the number differs from one test process to the next.
    EXPECT_TRUE(w.loops->calls[0].second["ownerPid"].is_number_unsigned());
    EXPECT_EQ(*w.refreshes, 1);
    EXPECT_EQ(w.events("lock-changed").size(), 1u);

    w.loops->answers["snapshot.export"] = Json{{"path", "/out"}};
    ASSERT_TRUE(run(w, handlers::export_project, R"({"path":"/out"})"));
    // Still one event and one refresh, both from the import above: an export only reads the
    // project, so it announces nothing.
    EXPECT_EQ(w.events("lock-changed").size(), 1u);
    EXPECT_EQ(*w.refreshes, 1);

    w.loops->answers["snapshot.import"] = tavix::fail("a run is in progress");
    auto failed = run(w, handlers::import_project, R"({"path":"/snap"})");
    ASSERT_FALSE(failed);
    // A failure from the server is told as tool_failed with a next step, unlike the handler's own
    // path check, which is tagged rejected.
    EXPECT_EQ(failed.error().told(), "[tool_failed] a run is in progress\nNext: " + std::string(hint::kBroke));
    EXPECT_EQ(w.events("lock-changed").size(), 1u);
}

namespace {
// Stands in for the connection an agent's question came in on. Setting closed makes take fail,
// which is the step that can put a question back; reply does not look at closed and just records
// the server's id with the answer, so tests can count what was really delivered.
struct Connection final : runs::AskingConnection {
    bool closed = false;
    std::vector<std::pair<std::string, std::string>> replies;
    std::expected<void, std::string> take(const std::string&) override {
        if (closed) return std::unexpected(std::string("the connection to Studio's background process closed"));
        return {};
    }
    std::expected<void, std::string> reply(const std::string& id, std::string_view answer) override {
        replies.emplace_back(id, std::string(answer));
        return {};
    }
};
// Choices go through the JSON reader, so they are given by wire name, and a name it does not know
// makes value() throw instead of building a wrong question.
loops_wire::PermissionQuestion question(std::vector<std::string> choices) {
    auto offered = tavix::json::from_json<std::vector<loops_wire::PermissionAnswer>>(Json(choices)).value();
    return loops_wire::PermissionQuestion{"read", "", "/etc", std::move(offered), "scan", "cart"};
}
} // namespace

TEST(Handlers, AnswerQuestionAnswersOnceAndPutsBackOnFailure) {
    World w;
    McpCaller claude{"claude-code", std::nullopt, std::nullopt};
    auto open = std::make_shared<Connection>();
    auto closed = std::make_shared<Connection>();
    closed->closed = true;
    // asked returns the id that callers answer with. "srv-1" is the server's own id for the
    // question, and that is the one the reply must carry.
    const std::string first =
        w.ctx->agent_asking().asked(w.ctx, "srv-1", w.project, question({"once", "reject"}), open);
    const std::string second = w.ctx->agent_asking().asked(w.ctx, "srv-2", w.project, question({"once"}), closed);
    // Same connection but another project, so it must be neither listed nor answerable from
    // w.project.
    const std::string third = w.ctx->agent_asking().asked(w.ctx, "srv-3", w.temp / "other", question({"once"}), open);

    auto listed = run(w, handlers::read_questions, R"({})");
    ASSERT_TRUE(listed);
    auto questions = Json::parse(*listed)["questions"];
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0]["requestId"], first);

    // The right question and an offered choice, but a client that may not answer; the question
    // stays open. The temporary string behind c_str() lives until run returns, which is after the
    // handler has finished.
    auto refused = run(w, handlers::answer_question, (R"({"requestId":")" + first + R"(","answer":"once"})").c_str(),
                       std::nullopt, McpCaller{"codex", std::nullopt, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().word(), "rejected");

    // "run" is a valid answer to the reader, but this question offers just once and reject.
    auto not_offered = run(w, handlers::answer_question, (R"({"requestId":")" + first + R"(","answer":"run"})").c_str(),
                           std::nullopt, claude);
    ASSERT_FALSE(not_offered);
    EXPECT_EQ(not_offered.error().message, "run is not one of the answers this question offers");

    const std::size_t before = w.events("agent-asking").size();
    auto failed = run(w, handlers::answer_question, (R"({"requestId":")" + second + R"(","answer":"once"})").c_str(),
                      std::nullopt, claude);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the connection to Studio's background process closed");
    // One event when the question is taken off the list and one when it is put back.
    EXPECT_EQ(w.events("agent-asking").size(), before + 2);
    // Index 1 is between the first and the third question; adding it back at the end would have
    // made it index 2.
    EXPECT_EQ(w.ctx->agent_asking().list_of()[1]["requestId"], second); // back in its place

    const std::string once = R"({"requestId":")" + first + R"(","answer":"once"})";
    auto answered = run(w, handlers::answer_question, once.c_str(), std::nullopt, claude);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, R"({"answered":true})");
    ASSERT_EQ(open->replies.size(), 1u);
    EXPECT_EQ(open->replies[0], (std::pair<std::string, std::string>{"srv-1", "once"}));
    // Answering again is a success that says false, not an error, and the reply count at the end
    // proves that no second reply went out.
    auto again = run(w, handlers::answer_question, once.c_str(), std::nullopt, claude);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, R"({"answered":false})");
    auto other_project = run(w, handlers::answer_question,
                             (R"({"requestId":")" + third + R"(","answer":"once"})").c_str(), std::nullopt, claude);
    EXPECT_EQ(*other_project, R"({"answered":false})");
    EXPECT_EQ(open->replies.size(), 1u);
}

TEST(Handlers, ResumePausedWithNothingPausedAsksNothing) {
    // With nothing paused the handler must answer from what Studio holds, without a single call to
    // the server.
    World w;
    auto got = run(w, run_tools::run_store_handlers().resume_paused, R"({})");
    ASSERT_TRUE(got) << got.error().tagged();
    EXPECT_EQ(*got, R"({"message":"Nothing is paused in this project","setups":[]})");
    EXPECT_TRUE(w.loops->calls.empty());
}
