// Finding verdicts and the component page against the scripted fake model server, over a real
// Unix socket, with the project a real git checkout.
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/loops_view/page.hpp"
#include "studio/core/loops_view/verdicts.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/mock/loops/server.hpp"
#include "testing/git_repo.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::studio::testing::page_test {
namespace {

namespace lv = loops_view;

using ::tavix::testing::git;

// Adds a scripted model server to the runner fixture. A test fills answers_ by name, starts the
// server with serve_reads, and the code under test then reaches it through the runner's client.
// The server's answerer and the test both touch answers_ and asked_, so the helpers take mutex_
// around them.
class Served : public RunnerTest {
protected:
    // The server answers every read from `answers` (method, then the component when the
    // params name one); anything else it leaves unanswered.
    void serve_reads() {
        FakeServerOptions options;
        options.state_dir = host_folder();
        options.default_wait = std::chrono::milliseconds(20'000);
        // Builds the name a read is looked up by: the method, then the component, then the path,
        // with a space before what is present. A file read that carries only a path becomes
        // "read.tavixFile alpha/main.tvx".
        options.answerer = [this](const std::string& method, const Json& params) -> std::optional<Json> {
            std::lock_guard lock(mutex_);
            std::string name = method;
            if (params.is_object() && params.contains("component"))
                name += " " + params["component"].get<std::string>();
            if (params.is_object() && params.contains("path")) name += " " + params["path"].get<std::string>();
            // Logged before the lookup, so asked() also shows reads that had no scripted answer.
            asked_.push_back(name);
            auto it = answers_.find(name);
            // The full name is tried first and the bare method second, so one answer can serve a
            // method for several components. If neither is scripted, the reply is an error with
            // JSON-RPC's code for an unknown method, and its message names the read.
            if (it == answers_.end()) it = answers_.find(method);
            if (it == answers_.end()) return Json{{"error", {{"code", -32601}, {"message", "no " + name}}}};
            return it->second;
        };
        auto server = FakeLoopsServer::start(std::move(options));
        // An ASSERT leaves only this helper and not the test that called it, so the test goes on
        // even when the server did not start.
        ASSERT_TRUE(server) << server.error();
        // The fixture keeps the server object, so it outlives this helper and goes on serving for
        // the rest of the test.
        servers_.push_back(std::move(*server));
    }
    // A later answer under the same name replaces the earlier one, so a test can build a page,
    // change an answer and build the page again.
    void answer(const std::string& name, Json result) {
        std::lock_guard lock(mutex_);
        answers_[name] = Json{{"result", std::move(result)}};
    }
    // The reply is an error object instead of a result, which is how a read fails while the
    // connection itself works.
    void answer_error(const std::string& name, const std::string& message) {
        std::lock_guard lock(mutex_);
        answers_[name] = Json{{"error", {{"code", -32000}, {"message", message}}}};
    }
    std::vector<std::string> asked() {
        // Returns a copy taken under the lock, so a test can count the reads while the server goes
        // on answering.
        std::lock_guard lock(mutex_);
        return asked_;
    }
    loop_runner::ClientPtr client() {
        // Uses EXPECT and a null result because an ASSERT cannot be used in a function that
        // returns a value.
        auto made = rt::block_on(runner().client(ctx(), project_));
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }
    std::expected<lv::FindingVerdicts, loops::rpc::LoopsFailure> given(const std::string& key) {
        return rt::block_on(lv::given(ctx(), project_, client(), key));
    }
    // Works out where the project's studio.json belongs. The file and its folder need not exist
    // yet: the test with the broken file creates the folder itself.
    fs::path studio_json() {
        auto store = store::layout(tmp_ / "data", project_);
        EXPECT_TRUE(store);
        return store->dir / "studio.json";
    }
    // A row as the server lists it. The verdict is passed as any Json, so tests can also send
    // null, text or an array in its place.
    static Json verdict_row(const std::string& subject, Json verdict) {
        return Json{{"component", "alpha"}, {"subject", subject}, {"verdict", std::move(verdict)}};
    }

    std::mutex mutex_;
    std::map<std::string, Json> answers_;
    std::vector<std::string> asked_;
};

TEST_F(Served, RecordingTwiceKeepsTheLaterVerdict) {
    // The braces give, in order, the decision, who made it, the reason, the seed and the way it
    // came in. Outer spaces of the reason are cut off, so "  looks right " is kept as "looks
    // right".
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "i1", {"accepted", "user", "  looks right ", {}, {}}));
    auto first = lv::recorded(ctx(), project_, "alpha");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first["i1"].reason, "looks right");
    // The second verdict replaces the first as a whole. Its reason holds only spaces and trims
    // down to nothing, and the earlier "looks right" must not shine through.
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "i1", {"rejected", "user", "   ", "42", "page"}));
    auto second = lv::recorded(ctx(), project_, "alpha");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second["i1"].decision, "rejected");
    EXPECT_EQ(second["i1"].reason, "");
    EXPECT_EQ(second["i1"].seed, "42");
    // At least as late, not later: the two calls may fall within the same tick of the clock.
    EXPECT_GE(second["i1"].at, first["i1"].at);
    EXPECT_TRUE(lv::recorded(ctx(), project_, "beta").empty());

    auto stored = json::parse(tavix::testing::read_text(studio_json()));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["version"], 1);
    // The stored object is compared in full, which shows that an empty reason is left out of the
    // file and not written as an empty string.
    const Json& kept = (*stored)["findingVerdicts"]["alpha"]["i1"];
    EXPECT_EQ(kept, (Json{{"subject", "i1"},
                          {"decision", "rejected"},
                          {"by", "user"},
                          {"seed", "42"},
                          {"via", "page"},
                          {"at", second["i1"].at}}));

    // The subject is the key a verdict is stored under, so an empty one is refused with an error.
    auto empty = lv::record(ctx(), project_, "alpha", "", {"accepted", "user", {}, {}, {}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "a verdict needs a subject key");
}

TEST_F(Served, AnUnparsableStudioJsonIsLeftByteForByte) {
    const fs::path file = studio_json();
    fs::create_directories(file.parent_path());
    // The text breaks off inside a string, as after an interrupted write, so it cannot be parsed.
    // Writing a new verdict over it would lose what can still be rescued by hand.
    const std::string broken = "{\"findingVerdicts\": {\"alpha\": {\"i0\": {\"decision\": \"accep";
    tavix::testing::write_text(file, broken);
    auto refused = lv::record(ctx(), project_, "alpha", "i1", {"accepted", "user", {}, {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("studio.json"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("leaves it as it is"), std::string::npos) << refused.error();
    EXPECT_EQ(tavix::testing::read_text(file), broken);
    // Reading is milder than writing: an unreadable file counts as holding no verdicts, while
    // record() above refuses and names the file.
    EXPECT_TRUE(lv::recorded(ctx(), project_, "alpha").empty());
}

TEST_F(Served, VerdictsRecordedAtOnceAllSurvive) {
    constexpr int kEach = 20;
    // The prefix keeps the subjects of the two threads apart, w0 to w19 and s0 to s19, so no
    // verdict replaces another and a missing one can only have been lost.
    auto record_many = [this](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(
                lv::record(ctx(), project_, "alpha", prefix + std::to_string(i), {"accepted", "user", {}, {}, {}}));
    };
    std::thread window(record_many, "w");
    std::thread served(record_many, "s");
    window.join();
    served.join();
    // Both threads change the same file. If one read it, the other wrote, and the first then wrote
    // back its old copy, verdicts would vanish and the count would fall below 40.
    EXPECT_EQ(lv::recorded(ctx(), project_, "alpha").size(), 2u * kEach);
}

TEST_F(Served, GivenMergesTheServersRowsUnderTheStoredOnes) {
    serve_reads();
    // The rows cover the shapes a verdict can arrive in: i1 also has a stored verdict, i2 comes
    // twice, i3 is null, i4 is bare text, and i5 is an array of subject, decision and giver, which
    // is accepted like an object.
    answer("read.verdicts alpha",
           Json::array({verdict_row("i1", {{"decision", "accepted"}, {"by", "server"}, {"at", 1}}),
                        verdict_row("i2", {{"decision", "accepted"}, {"by", "server"}, {"at", 2}}),
                        verdict_row("i2", {{"decision", "rejected"}, {"by", "server"}, {"at", 3}}),
                        verdict_row("i3", nullptr), verdict_row("i4", "rejected"),
                        verdict_row("i5", Json::array({"i5", "accepted", "server"}))}));
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "i1", {"rejected", "user", {}, {}, {}}));
    // Same subject but another component. It must not touch alpha's i2, which keeps the server's
    // second row with its time of 3.
    ASSERT_TRUE(lv::record(ctx(), project_, "other", "i2", {"rejected", "user", {}, {}, {}}));
    auto verdicts = given("alpha");
    ASSERT_TRUE(verdicts) << verdicts.error().message;
    std::vector<std::string> subjects;
    for (const auto& [subject, verdict] : *verdicts) subjects.push_back(subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"i1", "i2", "i5"})); // null and text verdicts dropped
    EXPECT_EQ((*verdicts)["i1"].by, "user");                           // the person's verdict wins
    EXPECT_EQ((*verdicts)["i2"].decision, "rejected");                 // the later row wins
    EXPECT_EQ((*verdicts)["i2"].at, 3u);
    EXPECT_EQ((*verdicts)["i5"].decision, "accepted");
}

TEST_F(Served, AnAnswerThatIsNotAListIsMalformed) {
    serve_reads();
    // An object and a null are both refused. A null does not pass for "no verdicts"; that would
    // have to be an empty list.
    for (Json reply : {Json{{"subject", "i1"}}, Json(nullptr)}) {
        answer("read.verdicts alpha", reply);
        auto verdicts = given("alpha");
        ASSERT_FALSE(verdicts);
        EXPECT_TRUE(verdicts.error().message.starts_with(
            "Studio's background process returned an invalid read.verdicts result: "))
            << verdicts.error().message;
        // A malformed answer is marked as having broken the connection. given() asks the runner
        // for a client afresh in each round, so the next reply does not depend on holding on to
        // the old one.
        EXPECT_EQ(verdicts.error().klass, loops_wire::FailureClass::Malformed);
        EXPECT_TRUE(verdicts.error().broke);
    }
    // An error the server states itself is passed on word for word, without the sentence about an
    // invalid result.
    answer_error("read.verdicts alpha", "verdicts are elsewhere");
    auto failed = given("alpha");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "verdicts are elsewhere");
}

TEST(DecideCards, OnlyDecidedVerdictsMarkCards) {
    // The four cards are one with a decided verdict, one that already carries a decision, one
    // without a subjectKey, and one whose subjectKey is a number. The last has no check of its own
    // below; it only has to get through without an exception.
    Json page{
        {"suggestions",
         {{{"subjectKey", "a"}}, {{"subjectKey", "b"}, {"decision", "kept"}}, {{"id", "c"}}, {{"subjectKey", 4}}}}};
    lv::FindingVerdicts verdicts;
    verdicts["a"] = lock::FindingVerdict{"a", "accepted", "user", "", "why", "", "", 9};
    // A verdict with an empty decision decides nothing, so card b must keep the "kept" it came
    // with.
    verdicts["b"] = lock::FindingVerdict{"b", "", "user", "", "", "", "", 9};
    lv::decide_cards(page, verdicts);
    // Only the filled fields of the verdict reach the card. The empty strings given above do not
    // show up as keys.
    EXPECT_EQ(page["suggestions"][0]["decision"],
              (Json{{"subject", "a"}, {"decision", "accepted"}, {"by", "user"}, {"reason", "why"}, {"at", 9}}));
    EXPECT_EQ(page["suggestions"][1]["decision"], "kept");
    EXPECT_FALSE(page["suggestions"][2].contains("decision"));
    // A page without suggestions stays as it is and does not gain an empty list.
    Json bare{{"other", 1}};
    lv::decide_cards(bare, verdicts);
    EXPECT_EQ(bare, (Json{{"other", 1}}));
}

// A project that is a git checkout on "main", one active fix already in its code.
class Page : public Served {
protected:
    void SetUp() override {
        // This override hides the base class's set-up, so it has to be called by hand, and first,
        // because the steps below use the fixture it prepares.
        Served::SetUp();
        fs::create_directories(project_ / "src");
        // The file already holds the fixed line. That makes kHeld a fix the code contains, while
        // kOpen, which starts from this line, is still to be applied.
        tavix::testing::write_text(project_ / "src/one.txt", "first\nsecond, fixed\n");
        git(project_, {"init", "-q"});
        git(project_, {"add", "."});
        git(project_, {"commit", "-q", "-m", "start"});
        tavix::testing::write_text(tmp_ / "main.tvx", "/// Balanced books.\nval balanced = true\n");
        // Stores the model's text as a git object in the project's repository and keeps its id,
        // without adding a file to the checkout. The scripted read.tavixFile answer names this
        // repository and id, and the page has to fetch the source from there.
        blob_ = git(project_, {"hash-object", "-w", (tmp_ / "main.tvx").string()});
        // The folder with the fake gh goes in front, so it is found before an installed one, and
        // the rest of PATH stays so that git can still be started.
        path_.emplace("PATH", (tavix::testing::source_dir() / "testing/fake_gh").string() + ":" +
                                  std::string(std::getenv("PATH")));
        // The list holds one open pull request, and the tests expect exactly these three fields as
        // "pr" on the fixed findings.
        gh_.emplace("TAVIX_FAKE_GH_OUTPUT", R"([{"number": 7, "url": "https://example.com/pull/7", "state": "OPEN"}])");
        serve_reads();
        // The modelOutdated flag is what makes the page ask how far the model has drifted. Tests
        // that replace this answer without the flag expect no such read.
        answer("read.components", Json::array({Json{{"key", "alpha"},
                                                    {"name", "Alpha"},
                                                    {"description", "d"},
                                                    {"role", "central"},
                                                    {"modelOutdated", true}}}));
        // The two snapshots are equal, so the model counts as checked in its present state, and
        // the invariant's name is the one defined in the blob's source.
        answer("read.spec alpha", Json{{"component", "alpha"},
                                       {"main", "alpha/main.tvx"},
                                       {"invariants", {"balanced"}},
                                       {"specSnapshot", "s"},
                                       {"checkedSnapshot", "s"}});
        answer("read.coverage alpha", Json{{"transitions", Json::array()}});
        // The fixes "held" and "inactive" carry the same patch and differ in the active flag, so
        // if "inactive" is missing from the page, the flag is the reason. The page should show two
        // diagnoses, "held" first and "open" second.
        answer("read.fixes alpha", Json{{"fixes",
                                         {{{"id", "held"},
                                           {"patch", kHeld},
                                           {"explanation", ""},
                                           {"verified", "passed"},
                                           {"covers", Json::array()},
                                           {"active", true}},
                                          {{"id", "inactive"},
                                           {"patch", kHeld},
                                           {"explanation", ""},
                                           {"verified", "passed"},
                                           {"covers", Json::array()},
                                           {"active", false}},
                                          {{"id", "open"},
                                           {"patch", kOpen},
                                           {"explanation", ""},
                                           {"verified", "unverified"},
                                           {"covers", Json::array()},
                                           {"active", true}}}},
                                        {"unfixable", Json::array()}});
        // One bug is closed and the other is not. Both are expected among the page's fixed
        // findings.
        answer("read.fixedBugs alpha", Json::array({Json{{"issue", "b1"},
                                                         {"finding", "i9"},
                                                         {"kind", "product-bug"},
                                                         {"summary", "s"},
                                                         {"via", "fix"},
                                                         {"closed", true}},
                                                    Json{{"issue", "b2"},
                                                         {"finding", "i8"},
                                                         {"kind", "product-bug"},
                                                         {"summary", "t"},
                                                         {"via", "fix"},
                                                         {"closed", false}}}));
        // Two findings without a parent. They become the page's two suggestion cards, i1 first,
        // which the tests rely on when they index the cards.
        answer(
            "read.issues alpha",
            Json::array({Json{{"id", "i1"}, {"component", "alpha"}, {"kind", "product-bug"}, {"consumer", "triage"}},
                         Json{{"id", "i2"}, {"component", "alpha"}, {"kind", "product-bug"}, {"consumer", "triage"}}}));
        answer("read.tavixFile alpha/main.tvx", Json{{"repo", project_.string()}, {"blob", blob_}});
        // A null result says there is no such file, which is a valid answer and not a failed read.
        // The read still shows up in asked().
        answer("read.tavixFile alpha/triage-tests.patch", nullptr);
        answer("read.modelDrift alpha", Json{{"behind", 2}});
        // Only i1 has a verdict on the server, so i2 stays undecided until a test records one
        // itself.
        answer("read.verdicts alpha",
               Json::array({verdict_row("i1", {{"decision", "accepted"}, {"by", "server"}, {"at", 1}})}));
    }
    // Runs the asynchronous page build to its end on the calling thread, so a test can change an
    // answer or the checkout between two calls without racing a page still in the making.
    Result<Json> page() { return rt::block_on(lv::component_page(ctx(), project_, "alpha")); }

    static constexpr std::string_view kHeld = "--- a/src/one.txt\n+++ b/src/one.txt\n@@ -1,2 +1,2 @@\n first\n"
                                              "-second\n+second, fixed\n";
    static constexpr std::string_view kOpen = "--- a/src/one.txt\n+++ b/src/one.txt\n@@ -1,2 +1,2 @@\n first\n"
                                              "-second, fixed\n+second, fixed twice\n";
    std::string blob_;
    std::optional<tavix::testing::ScopedEnv> path_, gh_;
};

TEST_F(Page, CarriesTheModelFindingsVerdictsAppliedFixesDriftAndBranch) {
    // The decision for i2 is stored locally and the one for i1 comes from the server, so this
    // single page shows both sources on its cards.
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "i2", {"rejected", "user", "not ours", {}, {}}));
    auto built = page();
    ASSERT_TRUE(built) << built.error();
    const Json& p = *built;
    EXPECT_EQ(p["spec"], (Json{{"path", "alpha/main.tvx"}, {"source", "/// Balanced books.\nval balanced = true\n"}}));
    // The description comes from the "///" comment above the property in the model's source, so
    // this also shows that the fetched source was parsed.
    EXPECT_EQ(p["propertyDocs"]["balanced"]["description"], "Balanced books.");
    EXPECT_EQ(p["invariants"]["invariants"]["balanced"]["verdict"], "holds");
    ASSERT_EQ(p["suggestions"].size(), 2u);
    EXPECT_EQ(p["suggestions"][0]["decision"]["by"], "server");
    EXPECT_EQ(p["suggestions"][1]["decision"]["decision"], "rejected");
    EXPECT_EQ(p["suggestions"][1]["decision"]["reason"], "not ours");
    ASSERT_EQ(p["fixDiagnoses"]["diagnoses"].size(), 2u);
    EXPECT_EQ(p["fixDiagnoses"]["diagnoses"][0]["id"], "held");
    // Tells the two fixes apart by the code in the checkout: the line kHeld writes is there, the
    // line kOpen writes is not.
    EXPECT_EQ(p["fixDiagnoses"]["diagnoses"][0]["applied"], true);
    EXPECT_EQ(p["fixDiagnoses"]["diagnoses"][1]["applied"], false);
    EXPECT_EQ(p["modelDrift"], (Json{{"behind", 2}}));
    EXPECT_EQ(p["proposingFixes"], false);
    EXPECT_EQ(p["runFailures"], Json::object());
    const Json pr{{"number", 7}, {"url", "https://example.com/pull/7"}, {"state", "OPEN"}};
    ASSERT_EQ(p["fixedFindings"].size(), 2u);
    // The branch and pull request belong to the checkout and not to a single bug, so both findings
    // carry the same values.
    for (const auto& finding : p["fixedFindings"]) {
        EXPECT_EQ(finding["branch"], "main");
        EXPECT_EQ(finding["pr"], pr);
    }
    const auto reads = asked();
    // The page may ask for the drift and the triage patch only once each. A second read would mean
    // two parts of the page fetch the same thing separately.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "read.modelDrift alpha"), 1);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "read.tavixFile alpha/triage-tests.patch"), 1);
}

// A dismissed finding leaves no bug to fix, whoever recorded the dismissal: the bug that is the
// finding itself and the bug found under a finding alike; an accepted one still counts.
TEST_F(Page, ADismissedFindingLeavesNoBugToFix) {
    // The parent key is added only when there is one, so a top-level finding lacks the key and
    // does not carry a null.
    const auto issue = [](const char* id, const char* kind, const char* parent) {
        Json row{{"id", id}, {"component", "alpha"}, {"kind", kind}, {"consumer", "triage"}};
        if (parent) row["parent"] = parent;
        return row;
    };
    // Takes the place of the two issues from set-up. Four of the six rows are bugs: i1 and i2
    // stand alone, b3 lies under f3, and b4 under f4. The violations f3 and f4 are not counted as
    // bugs themselves.
    answer("read.issues alpha",
           Json::array({issue("i1", "product-bug", nullptr), issue("i2", "product-bug", nullptr),
                        issue("f3", "property-violation", nullptr), issue("b3", "product-bug", "f3"),
                        issue("f4", "property-violation", nullptr), issue("b4", "product-bug", "f4")}));
    answer("read.verdicts alpha", Json::array({verdict_row("i1", {{"decision", "accepted"}, {"by", "server"}}),
                                               verdict_row("f3", {{"decision", "rejected"}, {"by", "server"}})}));
    auto before = page();
    ASSERT_TRUE(before) << before.error();
    // Of the four bugs, b3 drops out because the server's verdict rejects its parent f3. No
    // verdict names b3 itself, so the count has to look at the parent.
    EXPECT_EQ((*before)["unfixedBugs"], 3) << "i1, i2 and b4";
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "i2", {"rejected", "user", "not ours", {}, {}}));
    // Rejecting i2 removes the bug itself, and rejecting f4 removes b4 below it, so 3 falls to 1.
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "f4", {"rejected", "user", {}, {}, {}}));
    auto after = page();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["unfixedBugs"], 1) << "only the accepted i1";
    // A later verdict replaces the earlier one, so b4 counts again next to i1. The count must
    // follow the current verdicts on each build and not remember an old dismissal.
    ASSERT_TRUE(lv::record(ctx(), project_, "alpha", "f4", {"accepted", "user", {}, {}, {}}));
    auto again = page();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["unfixedBugs"], 2) << "the dismissal of f4 taken back";
}

// The page's bytes as the window receives them, on a branch with a pull request and on a
// detached checkout with a current model. TAVIX_UPDATE_GOLDENS=1 writes the file instead.
TEST_F(Page, AnswersTheSameBytesAsBefore) {
    // Both verdicts come from the server with fixed times. One stored through record() would carry
    // the time of the run, and the page would then differ from the golden file every time.
    answer("read.verdicts alpha",
           Json::array(
               {verdict_row("i1", {{"decision", "accepted"}, {"by", "server"}, {"at", 1}}),
                verdict_row("i2", {{"decision", "rejected"}, {"by", "user"}, {"reason", "not ours"}, {"at", 2}})}));
    auto on_branch = page();
    ASSERT_TRUE(on_branch) << on_branch.error();
    answer("read.components",
           Json::array({Json{{"key", "alpha"}, {"name", "Alpha"}, {"description", "d"}, {"role", "central"}}}));
    // Leaves the same commit checked out but on no branch. Together with the answer above, which
    // lacks modelOutdated, the second page has neither drift nor branch to show.
    git(project_, {"checkout", "-q", "--detach"});
    auto detached = page();
    ASSERT_TRUE(detached) << detached.error();
    const Json got{{"onBranch", *on_branch}, {"detached", *detached}};

    const fs::path golden = tavix::testing::source_dir() / "studio/core/loops_view/tests/testdata/alpha_page.json";
    // When the file is rewritten nothing has been compared, so the test reports itself as skipped
    // and not as passed.
    if (std::getenv("TAVIX_UPDATE_GOLDENS")) {
        tavix::testing::write_text(golden, got.dump(2) + "\n");
        GTEST_SKIP() << "wrote " << golden;
    }
    auto expected = json::parse(tavix::testing::read_text(golden));
    ASSERT_TRUE(expected && expected->is_object()) << golden << " (TAVIX_UPDATE_GOLDENS=1 writes it)";
    // The two pages are compared one by one, so a failure names the one that changed.
    for (const char* name : {"onBranch", "detached"}) EXPECT_EQ((*expected)[name].dump(), got[name].dump()) << name;
}

TEST_F(Page, NoDriftReadForACurrentModelAndADetachedCheckout) {
    answer("read.components",
           Json::array({Json{{"key", "alpha"}, {"name", "Alpha"}, {"description", "d"}, {"role", "central"}}}));
    // If the page did ask, this error would be dropped without a trace, as the next test shows.
    // The missing key alone therefore proves little, and the count of reads at the end is the real
    // check.
    answer_error("read.modelDrift alpha", "never asked");
    git(project_, {"checkout", "-q", "--detach"});
    auto built = page();
    ASSERT_TRUE(built) << built.error();
    EXPECT_FALSE(built->contains("modelDrift"));
    for (const auto& finding : (*built)["fixedFindings"]) {
        // The fake gh still offers its pull request, but without a branch there is nothing to
        // match it to, so both fields are null.
        EXPECT_EQ(finding["branch"], nullptr);
        EXPECT_EQ(finding["pr"], nullptr);
    }
    const auto reads = asked();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "read.modelDrift alpha"), 0);
}

TEST_F(Page, AFailedDriftReadIsDroppedAndAFailedVerdictReadFailsThePage) {
    // The drift is an extra: if its read fails, the page is built without the key. Compare the
    // verdicts below, without which the page could show wrong decisions and so is not built at
    // all.
    answer_error("read.modelDrift alpha", "drift unknown");
    auto built = page();
    ASSERT_TRUE(built) << built.error();
    EXPECT_FALSE(built->contains("modelDrift"));

    // An empty object is not a list and so counts as malformed, even though it holds no verdicts.
    answer("read.verdicts alpha", Json::object());
    auto failed = page();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Studio's background process returned an invalid read.verdicts result: "))
        << failed.error();
}

TEST_F(Page, AComponentWithoutSpecStillAsksForItsTriagePatch) {
    // A null spec means there is no main file, so the page must skip the read of the model's
    // source. The path of the triage patch does not depend on the spec, and that read has to
    // happen all the same.
    answer("read.spec alpha", nullptr);
    auto built = page();
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ((*built)["spec"], nullptr);
    const auto reads = asked();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "read.tavixFile alpha/main.tvx"), 0);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "read.tavixFile alpha/triage-tests.patch"), 1);
}

} // namespace
} // namespace tavix::studio::testing::page_test

namespace tavix::studio::testing::page_test {
namespace {

// The built-in mock model server with its demo project: after the scan and one component's
// set-up, the component page shows that component's model, findings and verdicts.
class MockDemo : public RunnerTest {};

TEST_F(MockDemo, TheSetUpComponentsPageCarriesItsModelFindingsAndVerdicts) {
    // Set before the server starts and held to the end of the test, so the whole demo runs under
    // it.
    tavix::testing::ScopedEnv beats("TAVIX_STUDIO_DEMO_BEAT_MS", "0");
    namespace mock = tavix_studio_mock::loops;
    auto running = mock::serve_each(host_folder(), mock::demo_project, mock::kCurrentProtocol, {});
    ASSERT_TRUE(running) << running.error();
    auto client = rt::block_on(runner().client(ctx(), project_));
    ASSERT_TRUE(client) << client.error();
    // The order is the order of a real set-up: the scan covers the project, and the four later
    // steps work on the one component "return", each after the one before it.
    const std::vector<Json> setup = {
        {{"name", "scan"}},
        {{"name", "intent"}, {"scope", "return"}},
        {{"name", "modeling"}, {"scope", "return"}},
        {{"name", "checker"}, {"scope", "return"}},
        {{"name", "triage"}, {"scope", "return"}},
    };
    for (const auto& command : setup) {
        // Waits for the reply before going on, so a step does not start while the previous one is
        // still running. A reply that is not a Json means the command failed, and the command is
        // printed. The request is then closed under its id.
        auto [id, reply] = rt::block_on((*client)->answer("run", command));
        ASSERT_TRUE(std::holds_alternative<Json>(reply)) << command.dump();
        (*client)->finish(id, loops::rpc::kSucceeded);
    }

    auto page = rt::block_on(lv::component_page(ctx(), project_, "return"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["spec"]["path"], "return/return.tvx");
    EXPECT_TRUE((*page)["spec"]["source"].is_string());
    EXPECT_FALSE((*page)["declaredProperties"].empty());
    ASSERT_FALSE((*page)["suggestions"].empty());
    // The key is taken from the page and not written into the test, so it holds whatever finding
    // the demo lists first. It is copied into a string because the page is replaced further down.
    const std::string finding = (*page)["suggestions"][0]["subjectKey"];
    EXPECT_EQ((*page)["suggestions"][0]["triage"]["verdict"], "product-bug");

    ASSERT_TRUE(lv::record(ctx(), project_, "return", finding, {"accepted", "user", "seen it", {}, {}}));
    // The page has to be built again to show the new verdict, since the first one was put together
    // before it was recorded.
    page = rt::block_on(lv::component_page(ctx(), project_, "return"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["suggestions"][0]["decision"]["decision"], "accepted");
    EXPECT_EQ((*page)["suggestions"][0]["decision"]["reason"], "seen it");
}

} // namespace
} // namespace tavix::studio::testing::page_test
