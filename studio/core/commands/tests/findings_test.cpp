// Decisions about findings kept in the project's store, a proposed fix applied with git in a
// temporary repository, the unexpected findings with their decisions, the artifacts, the
// component's test files and the kept work it forgets.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_document.hpp"
#include "testing/git_repo.hpp"

#include <gmock/gmock.h>

#include <map>

namespace tavix::studio::testing {
namespace {

using ::tavix::testing::read_text;
using ::tavix::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ::tavix::testing::git;

// Turns "first\nsecond\n" into "first\nsecond, fixed\n"; the tests that apply it write that
// starting text first.
constexpr std::string_view kFix = "--- a/src/one.txt\n"
                                  "+++ b/src/one.txt\n"
                                  "@@ -1,2 +1,2 @@\n"
                                  " first\n"
                                  "-second\n"
                                  "+second, fixed\n";
// Has the same shape as the fix above but removes "another line", which src/one.txt never holds,
// so git has to refuse it.
constexpr std::string_view kConflict = "--- a/src/one.txt\n"
                                       "+++ b/src/one.txt\n"
                                       "@@ -1,2 +1,2 @@\n"
                                       " first\n"
                                       "-another line\n"
                                       "+another line, fixed\n";

// One entry of the "fixes" list the scripted model server answers. With active false the entry is
// known to the server but not on offer, which the apply test relies on for "old".
Json fix_row(const std::string& id, std::string_view patch, bool active) {
    return Json{{"id", id},
                {"patch", std::string(patch)},
                {"explanation", ""},
                {"verified", "passed"},
                {"covers", Json::array()},
                {"active", active}};
}

// Sets up three components, of which alpha and beta have a spec and bare has none. The helpers
// read the store from disk, so a test compares what a command answered with what it really wrote.
class Findings : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        serve_reads();
        answer_view(Json::array({row("alpha"), row("beta"), row("bare")}), {"alpha", "beta"});
    }
    // Works out the path from the same data folder and project each time. The file need not exist:
    // one test asserts that it is absent, another writes it by hand before any command runs.
    fs::path studio_json() {
        auto store = store::layout(tmp_ / "data", project_);
        EXPECT_TRUE(store);
        return store->dir / "studio.json";
    }
    // Reads the file afresh on each call, so a decision made between two calls is seen. Text that
    // does not parse gives null, which then fails the caller's comparison.
    Json stored() {
        auto parsed = json::parse(read_text(studio_json()));
        return parsed ? *parsed : Json();
    }
    // Keeps the names of the captured telemetry events and drops their properties.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& [event, properties] : telemetry::testing::take_captured()) out.push_back(event);
        return out;
    }
};

TEST_F(Findings, OnlyTheTwoDecisionWordsAreRecorded) {
    // Wrong case, a shortened word, a blank before, a blank after, and nothing at all: the word is
    // compared exactly, without the trimming that a reason gets.
    for (const std::string decision : {"Accepted", "accept", " accepted", "accepted ", ""}) {
        auto refused = call("suggestion_decide", keyed("alpha", {{"suggestionId", "s1"}, {"decision", decision}}));
        // The word is quoted as it came, so " accepted" gives "unknown decision ' accepted'" with
        // its blank still visible. Both commands must give the same answer.
        EXPECT_EQ(refused.value, (Json{{"error", "unknown decision '" + decision + "'"}})) << decision;
        auto again = call("reproduction_decide", keyed("alpha", {{"subjectKey", "s1"}, {"decision", decision}}));
        EXPECT_EQ(again.value, refused.value);
    }
    // The word is checked before anything is written: ten refused calls have not even created the
    // file.
    EXPECT_FALSE(fs::exists(studio_json()));
    // The decision is a good one here, so the error can come only from the empty subject.
    auto empty = call("suggestion_decide", keyed("alpha", {{"suggestionId", ""}, {"decision", "accepted"}}));
    EXPECT_EQ(empty.value, (Json{{"error", "a verdict needs a subject key"}}));
    EXPECT_TRUE(events().empty()) << "no finding_marked, no action";
}

TEST_F(Findings, AReproductionAnswersTheStoredVerdict) {
    // The reason has blanks in front and a blank and a newline behind; it must come back as "not a
    // bug".
    auto with_reason =
        call("reproduction_decide",
             keyed("alpha", {{"subjectKey", "property:safe"}, {"decision", "rejected"}, {"reason", "  not a bug \n"}}));
    ASSERT_TRUE(with_reason.ok) << with_reason.value.dump();
    const Json& v = with_reason.value;
    // Together with the five checks below this pins the whole record: a sixth field would fail
    // here even if the five were right.
    EXPECT_EQ(v.size(), 5u) << v.dump();
    EXPECT_EQ(v["subject"], "property:safe");
    EXPECT_EQ(v["decision"], "rejected");
    EXPECT_EQ(v["by"], "user");
    EXPECT_EQ(v["reason"], "not a bug");
    // The two bounds tell the unit: a present-day time in seconds is near 1.7 thousand million and
    // lies between them, while the same time in milliseconds is near 1.7 million million and
    // breaks the upper one.
    EXPECT_GT(v["at"].get<std::uint64_t>(), 1'600'000'000u);
    EXPECT_LT(v["at"].get<std::uint64_t>(), 100'000'000'000u) << "seconds";
    // A reason of blanks trims to nothing, and the field is then left out, not stored as an empty
    // string.
    auto spaces =
        call("reproduction_decide", keyed("beta", {{"subjectKey", "r1"}, {"decision", "accepted"}, {"reason", "   "}}));
    ASSERT_TRUE(spaces.ok);
    EXPECT_FALSE(spaces.value.contains("reason"));
    // The answer must equal the record on disk, time included, so a page can show it without
    // reading the store again.
    EXPECT_EQ(stored()["findingVerdicts"]["alpha"]["property:safe"], v);
    EXPECT_EQ(stored()["findingVerdicts"]["beta"].size(), 1u) << "each component its own subjects";
    // Taken once and counted twice below: two decisions, each giving one finding_marked and one
    // user_action.
    auto recorded = events();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "finding_marked"), 2);
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "user_action"), 2);
}

TEST_F(Findings, ASuggestionAnswersTheComponentRecordOrNamesTheMissingComponent) {
    // The suggestion's answer is the component's own record, so the components are listed before
    // the decision asks for it.
    ASSERT_TRUE(call("components_list", repo()).ok) << "the view is cached";
    auto decided = call("suggestion_decide", keyed("alpha", {{"suggestionId", "s1"}, {"decision", "accepted"}}));
    ASSERT_TRUE(decided.ok) << decided.value.dump();
    EXPECT_EQ(decided.value["key"], "alpha");
    EXPECT_EQ(actions_recorded(), std::vector<std::string>{"decide_finding"});
    // The verdict is written before the component is looked for. The call therefore answers an
    // error although the decision has been kept, and a caller cannot take this error to mean that
    // nothing changed.
    auto missing = call("suggestion_decide", keyed("nobody", {{"suggestionId", "s1"}, {"decision", "rejected"}}));
    EXPECT_EQ(missing.value, (Json{{"error", "Studio has no component named nobody"}}));
    EXPECT_EQ(stored()["findingVerdicts"]["nobody"]["s1"]["decision"], "rejected") << "the verdict stays";
}

TEST_F(Findings, AnUnreadableStoreIsRefusedAndLeftByteForByte) {
    // No command has written to the store yet, so its folder is made by hand.
    fs::create_directories(studio_json().parent_path());
    // Cut off in the middle, so it does not parse. Writing a fresh document over it would lose the
    // decisions the user might still recover, hence the check that the bytes stay.
    const std::string broken = "{\"findingVerdicts\": {\"alpha\": {\"i0\": ";
    write_text(studio_json(), broken);
    auto refused = call("reproduction_decide", keyed("alpha", {{"subjectKey", "i1"}, {"decision", "accepted"}}));
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value["error"].get<std::string>(), HasSubstr("studio.json"));
    EXPECT_EQ(read_text(studio_json()), broken);
    // Parses well but has a list where the decisions by component belong. It gets its own message
    // and is likewise left untouched.
    const std::string array = R"({"findingVerdicts": [1, 2]})";
    write_text(studio_json(), array);
    auto not_object = call("suggestion_decide", keyed("alpha", {{"suggestionId", "i1"}, {"decision", "accepted"}}));
    EXPECT_FALSE(not_object.ok);
    EXPECT_EQ(not_object.value["error"], "findingVerdicts is not an object");
    EXPECT_EQ(read_text(studio_json()), array);
    EXPECT_TRUE(actions_recorded().empty());
}

// Each decision reads the whole document, adds one entry and writes it back. If two such steps
// overlapped, the later write would drop the earlier entry and the count would fall below 20.
TEST_F(Findings, DecisionsMadeAtOnceAllSurvive) {
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Subjects run from "s0-0" to "s3-4", 4 threads times 5 decisions, with no name used
            // twice, so a lost write cannot hide behind an overwritten subject.
            for (int i = 0; i < 5; ++i) {
                auto decided =
                    call("reproduction_decide",
                         keyed("alpha", {{"subjectKey", fmt::format("s{}-{}", t, i)}, {"decision", "accepted"}}));
                EXPECT_TRUE(decided.ok) << decided.value.dump();
            }
        });
    // The store is read only after every thread has ended, or the count could be taken too early.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stored()["findingVerdicts"]["alpha"].size(), 20u);
}

TEST_F(Findings, AFixAppliesOnceThenTheCodeHoldsIt) {
    fs::create_directories(project_ / "src");
    // These are the two lines the fix expects; the commit leaves the patch as the only change to
    // the working tree.
    write_text(project_ / "src/one.txt", "first\nsecond\n");
    git(project_, {"init", "-q"});
    git(project_, {"add", "."});
    git(project_, {"commit", "-q", "-m", "start"});
    // Three cases in one answer: f1 is on offer and fits, old has a fitting patch but is no longer
    // active, and clash is on offer but does not fit the file.
    answer("read.fixes alpha", Json{{"fixes", Json::array({fix_row("f1", kFix, true), fix_row("old", kFix, false),
                                                           fix_row("clash", kConflict, true)})},
                                    {"unfixable", Json::array()}});

    auto page = call("apply_fix", keyed("alpha", {{"diagnosis", "f1"}}));
    ASSERT_TRUE(page.ok) << page.value.dump();
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond, fixed\n");
    // Starts as false, so a page that leaves f1 out fails just as one that shows it unapplied.
    bool shown_applied = false;
    for (auto& diagnosis : page.value["fixDiagnoses"]["diagnoses"])
        if (diagnosis["id"] == "f1") shown_applied = diagnosis["applied"] == true;
    EXPECT_TRUE(shown_applied) << page.value["fixDiagnoses"].dump();
    EXPECT_EQ(actions_recorded(), std::vector<std::string>{"apply_fix"});
    // The project's list of findings says the same of each fix as the component's page.
    auto listed = call("unexpected_findings", keyed("alpha"));
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    std::map<std::string, bool> listed_applied;
    for (auto& diagnosis : listed.value["components"][0]["bundle"]["fixDiagnoses"]["diagnoses"])
        listed_applied[diagnosis["id"]] = diagnosis["applied"] == true;
    // Comparing the whole map also proves that the inactive "old" is not listed at all.
    EXPECT_EQ(listed_applied, (std::map<std::string, bool>{{"f1", true}, {"clash", false}}));

    EXPECT_EQ(emitted("lock-changed"), (std::vector<Json>{Json{{"repoDir", project()}, {"synced", {"alpha"}}}}));

    // The fix is recognised as present in the file, which is a different answer from a patch that
    // does not fit. The file and the number of events stay as they were.
    auto twice = call("apply_fix", keyed("alpha", {{"diagnosis", "f1"}}));
    EXPECT_EQ(twice.value, (Json{{"error", "the code already holds this fix"}}));
    EXPECT_EQ(emitted("lock-changed").size(), 1u) << "a fix that did not apply changed nothing";
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond, fixed\n");

    // A fix withdrawn, an id nobody knows, and alpha's id asked for under beta: all three get the
    // same message, so an id counts only together with its component.
    for (const auto& [key, id] :
         std::vector<std::pair<std::string, std::string>>{{"alpha", "old"}, {"alpha", "none"}, {"beta", "f1"}}) {
        auto offer = call("apply_fix", keyed(key, {{"diagnosis", id}}));
        EXPECT_EQ(offer.value,
                  (Json{{"error", "Studio has no fix " + id + " on offer for " + key + "; reload the page"}}));
    }
    auto clash = call("apply_fix", keyed("alpha", {{"diagnosis", "clash"}}));
    ASSERT_FALSE(clash.ok);
    const std::string text = clash.value["error"];
    EXPECT_THAT(text, StartsWith("the fix does not apply to the code as it is now: "));
    // The error carries the reason for the refusal but not git's "Checking patch" progress line.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Checking patch")));
    // The one successful apply was already taken by the check above, so what is left covers the
    // refused calls: none of them counts as an action of the user.
    EXPECT_TRUE(actions_recorded().empty());
}

TEST_F(Findings, UnexpectedFindingsListSpecifiedComponentsWithTheUsersDecisions) {
    ASSERT_TRUE(call("reproduction_decide", keyed("alpha", {{"subjectKey", "s1"}, {"decision", "accepted"}})).ok);
    // Three ways to ask for the whole project: a null key, an empty key and no key. The discarded
    // value marks the last one, as null is itself a case to test.
    for (const Json& key : {Json(nullptr), Json(""), Json(json::Json::value_t::discarded)}) {
        Json args = repo();
        if (!key.is_discarded()) args["key"] = key;
        auto listed = call("unexpected_findings", args);
        ASSERT_TRUE(listed.ok) << listed.value.dump();
        ASSERT_EQ(listed.value["components"].size(), 2u) << "bare has no spec";
        EXPECT_EQ(listed.value["components"][0]["key"], "alpha");
        EXPECT_EQ(listed.value["components"][1]["key"], "beta");
    }
    // The listings above have asked for verdicts already, so the count is remembered and compared,
    // not expected to be zero.
    const auto verdict_reads = asked("read.verdicts").size();
    // A component without a spec gives an empty list and no error.
    auto none = call("unexpected_findings", repo({{"key", "bare"}}));
    EXPECT_EQ(none.value, (Json{{"components", Json::array()}}));
    EXPECT_EQ(asked("read.verdicts").size(), verdict_reads) << "nothing listed, nothing asked";
    // One component whose verdicts cannot be read fails the whole listing; alpha is not returned
    // alone, which could pass for a complete answer.
    answer_error("read.verdicts beta", "verdicts are elsewhere");
    auto failed = call("unexpected_findings", repo());
    EXPECT_EQ(failed.value, (Json{{"error", "verdicts are elsewhere"}}));
}

TEST_F(Findings, TheListingCountsNoBugToFixUnderADismissedFinding) {
    answer("read.issues alpha",
           Json::array({Json{{"id", "i1"}, {"component", "alpha"}, {"kind", "product-bug"}, {"consumer", "triage"}}}));
    // Asks for the listing anew on each call, so the second count sees the decision made in
    // between.
    auto unfixed = [&] {
        auto listed = call("unexpected_findings", keyed("alpha"));
        EXPECT_TRUE(listed.ok) << listed.value.dump();
        return listed.value["components"][0]["bundle"]["unfixedBugs"];
    };
    EXPECT_EQ(unfixed(), 1);
    // The subject is the bug's id, which is how the decision finds the bug: one open bug before,
    // none after it is rejected.
    ASSERT_TRUE(call("reproduction_decide", keyed("alpha", {{"subjectKey", "i1"}, {"decision", "rejected"}})).ok);
    EXPECT_EQ(unfixed(), 0);
}

// Each change of a component's findings, decisions or model inputs that the model server or the
// store took is followed by one "lock-changed" naming the component; a refused one by none.
TEST_F(Findings, EveryChangeTellsEachPageWhichComponentToReadAgain) {
    fs::create_directories(project_ / "tests");
    // The file has to exist, since adding a missing test file is refused before the server hears
    // of it.
    write_text(project_ / "tests" / "a_test.cc", "");
    // These four changes go to the model server and need it to accept them; the two decisions are
    // kept in the project's store.
    for (const char* method :
         {"component.addTestFile", "component.forgetTestRequests", "issue.settleDispute", "issue.close"})
        answer(method, Json(nullptr));
    ASSERT_TRUE(call("components_list", repo()).ok) << "the view that names the components";
    const std::pair<std::string, Json> changes[] = {
        {"suggestion_decide", keyed("alpha", {{"suggestionId", "s1"}, {"decision", "rejected"}})},
        {"reproduction_decide", keyed("beta", {{"subjectKey", "s2"}, {"decision", "accepted"}})},
        {"component_test_file_add", keyed("alpha", {{"path", "tests/a_test.cc"}})},
        {"test_requests_forget", keyed("beta")},
        {"component_triage_settle", keyed("alpha", {{"issue", "i1"}, {"keep", "earlier"}})},
        {"component_bug_close", keyed("beta", {{"issue", "i1"}})},
    };
    for (const auto& [name, args] : changes) {
        // Counted afresh in each round, so a change that sends two events or none fails under its
        // own name, not in a later round.
        const auto before = emitted("lock-changed").size();
        auto done = call(name, args);
        ASSERT_TRUE(done.ok) << name << ": " << done.value.dump();
        const auto sent = emitted("lock-changed");
        ASSERT_EQ(sent.size(), before + 1) << name;
        // The component is taken from the call's own arguments, so an event naming a different one
        // fails. The changes switch between alpha and beta for that reason.
        EXPECT_EQ(sent.back(), (Json{{"repoDir", project()}, {"synced", Json::array({args["key"]})}})) << name;
    }
    const auto before = emitted("lock-changed").size();
    // Two kinds of refusal: "maybe" fails on Studio's own check of the word, while the close fails
    // because the server answers an error.
    EXPECT_FALSE(call("suggestion_decide", keyed("alpha", {{"suggestionId", "s1"}, {"decision", "maybe"}})).ok);
    answer_error("issue.close", "no such bug");
    EXPECT_FALSE(call("component_bug_close", keyed("beta", {{"issue", "i9"}})).ok);
    EXPECT_EQ(emitted("lock-changed").size(), before) << "a refused change tells no page";
}

TEST_F(Findings, TheArtifactsAreTheSpecAndTheStep) {
    // Artifact names are compared with their case, so the capital S makes this one unknown, and
    // the message repeats it as given.
    auto unknown = call("pipeline_artifact", keyed("alpha", {{"artifact", "Spec"}}));
    EXPECT_EQ(unknown.value, (Json{{"error", "unknown artifact 'Spec'"}}));
}

TEST_F(Findings, ATestFileIsSentRelativeToTheProject) {
    fs::create_directories(project_ / "tests");
    write_text(project_ / "tests" / "a_test.cc", "");
    answer("component.addTestFile", Json(nullptr));
    // An absolute path with a detour through "..": it is resolved and cut down to the part below
    // the project, and that short form is both answered and sent.
    auto added =
        call("component_test_file_add", keyed("alpha", {{"path", (project_ / "tests/../tests/a_test.cc").string()}}));
    ASSERT_TRUE(added.ok) << added.value.dump();
    EXPECT_EQ(added.value, "tests/a_test.cc");
    EXPECT_EQ(asked("component.addTestFile"),
              (std::vector<Json>{Json{{"component", "alpha"}, {"path", "tests/a_test.cc"}}}));
    // The project's own folder has nothing left once made relative, so the answer is an empty
    // string. It is still sent to the server, as the count below shows.
    auto folder = call("component_test_file_add", keyed("alpha", {{"path", "."}}));
    EXPECT_EQ(folder.value, "");
    // The error repeats the path as the caller wrote it, followed by the system's text and number
    // for a missing file.
    auto missing = call("component_test_file_add", keyed("alpha", {{"path", "tests/gone.cc"}}));
    EXPECT_EQ(missing.value, (Json{{"error", "tests/gone.cc: No such file or directory (os error 2)"}}));
    // The two are the file and the folder.
    EXPECT_EQ(asked("component.addTestFile").size(), 2u) << "a missing file is not sent";
    // The dialog gives back an absolute path, and the answer must be the same relative one as for
    // a typed path.
    host_->folder_answer = project_ / "tests" / "a_test.cc";
    auto picked = call("component_test_file_add_dialog", keyed("alpha"));
    EXPECT_EQ(picked.value, "tests/a_test.cc");
    // Replaces the earlier null answer for this method; the server's message reaches the page
    // unchanged.
    answer_error("component.addTestFile", "alpha has no such test");
    auto refused = call("component_test_file_add", keyed("alpha", {{"path", "tests/a_test.cc"}}));
    EXPECT_EQ(refused.value, (Json{{"error", "alpha has no such test"}}));
}

TEST_F(Findings, KeptWorkIsForgottenForTheScanOrOneComponent) {
    // The scan's answer has content, yet the command answers null: what the server says is not
    // passed on.
    answer("scan.forgetKept", Json{{"ignored", 1}});
    answer("component.forgetKept", Json(nullptr));
    answer("component.forgetTestRequests", Json(nullptr));
    EXPECT_EQ(call("kept_work_forget", repo()).value, nullptr);
    // A null key means the same as no key, so both calls go to the scan with empty parameters.
    EXPECT_EQ(call("kept_work_forget", repo({{"key", nullptr}})).value, nullptr);
    EXPECT_EQ(asked("scan.forgetKept"), (std::vector<Json>{Json::object(), Json::object()}));
    // The key goes out with its leading blank. It is neither trimmed nor matched to alpha, so a
    // caller has to pass the exact name.
    EXPECT_EQ(call("kept_work_forget", keyed(" alpha")).value, nullptr);
    EXPECT_EQ(asked("component.forgetKept"), (std::vector<Json>{Json{{"component", " alpha"}}}));
    // One action for each of the three calls so far, whether for the scan or one component; it is
    // read before the test requests are forgotten below.
    EXPECT_EQ(actions_recorded(), (std::vector<std::string>{"start_over", "start_over", "start_over"}));
    EXPECT_EQ(call("test_requests_forget", keyed("alpha")).value, nullptr);
    EXPECT_EQ(asked("component.forgetTestRequests"), (std::vector<Json>{Json{{"component", "alpha"}}}));
    answer_error("component.forgetTestRequests", "no such requests");
    EXPECT_EQ(call("test_requests_forget", keyed("alpha")).value, (Json{{"error", "no such requests"}}));
}

} // namespace
} // namespace tavix::studio::testing
