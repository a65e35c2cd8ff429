// The success answers of the finding, source and dialog commands, kept as the bytes the page
// receives (testdata/finding_answers.json): null against absent, key order and number forms
// all count. TAVIX_UPDATE_GOLDENS=1 writes the file afresh.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/git_repo.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace finding_answers {

using ::tavix::testing::write_text;

// Relative to the source tree: the test joins it to source_dir() before it reads or writes the
// file.
const fs::path kPinned = "studio/core/commands/tests/testdata/finding_answers.json";

using ::tavix::testing::git;

// Fits a file holding exactly "first\nsecond\n": the hunk covers two lines before and two after,
// one kept and one replaced. Text written to src/one.txt has to match it, or git finds no place
// for the hunk.
constexpr std::string_view kFix = "--- a/src/one.txt\n"
                                  "+++ b/src/one.txt\n"
                                  "@@ -1,2 +1,2 @@\n"
                                  " first\n"
                                  "-second\n"
                                  "+second, fixed\n";

// A decision's time is the clock's; every other byte is the program's.
void settle_times(Json& value) {
    // Walks the whole value in place, so an "at" nested in a list or a bundle is reached too.
    // {"at": 1700000000} becomes {"at": 0}, while strings, booleans and other numbers stay as they
    // are.
    if (value.is_array()) {
        for (auto& v : value) settle_times(v);
    } else if (value.is_object()) {
        for (auto& [k, v] : value.items()) {
            // The key stays and its value becomes 0, so a missing "at" still differs from the kept
            // bytes. An "at" that is a string or null is left alone and shows up as a difference
            // as well.
            if (k == "at" && v.is_number_unsigned())
                v = 0u;
            else
                settle_times(v);
        }
    }
}

class FindingAnswers : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        serve_reads();
        answer_view(Json::array({row("alpha"), row("beta"), row("bare")}), {"alpha", "beta"});
    }
    // The answer's text as the page receives it, with the test's folder as "<tmp>".
    void keep(const std::string& name, const commands::Settled& settled) {
        // An expectation, not an assertion: a failed answer is named here and the remaining
        // answers are still collected and compared.
        EXPECT_TRUE(settled.ok) << name << ": " << settled.value.dump();
        // Settling edits in place, so it works on a copy of the caller's answer.
        Json value = settled.value;
        settle_times(value);
        std::string text = value.dump();
        const std::string tmp = tmp_.path().string();
        // The temporary folder differs from run to run, so each mention of it is replaced:
        // "<folder>/x" is kept as "<tmp>/x". The search goes on from the place just replaced.
        for (auto at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at))
            text.replace(at, tmp.size(), "<tmp>");
        // Kept as a string, not as a JSON value: comparing values would take 1 and 1.0 as equal,
        // comparing text does not.
        got_[name] = text;
    }
    // From an answer's name to its settled text. A name used twice would overwrite the first
    // answer, so each keep() needs its own.
    Json got_ = Json::object();
};

// The steps build on each other: the fix and the decisions come before the listings that show
// them, and the test file is written before it is looked up or picked. Moving a call can change
// the bytes of later ones.
TEST_F(FindingAnswers, TheSuccessAnswersKeepTheirBytes) {
    // Findings: a fix applied, decisions, and the unexpected findings with them.
    fs::create_directories(project_ / "src");
    write_text(project_ / "src/one.txt", "first\nsecond\n");
    git(project_, {"init", "-q"});
    git(project_, {"add", "."});
    git(project_, {"commit", "-q", "-m", "start"});
    answer("read.fixes alpha", Json{{"fixes", Json::array({Json{{"id", "f1"},
                                                                {"patch", std::string(kFix)},
                                                                {"explanation", "why"},
                                                                {"verified", "passed"},
                                                                {"covers", Json::array()},
                                                                {"active", true}}})},
                                    {"unfixable", Json::array()}});
    keep("apply_fix", call("apply_fix", keyed("alpha", {{"diagnosis", "f1"}})));
    ASSERT_TRUE(call("components_list", repo()).ok) << "the view is cached";
    keep("suggestion_decide",
         call("suggestion_decide", keyed("alpha", {{"suggestionId", "s1"}, {"decision", "accepted"}})));
    // Two bugs of one component, of which i1 alone is rejected below, so the listings hold a
    // dismissed bug beside an undecided one.
    answer("read.issues beta",
           Json::array({Json{{"id", "i1"}, {"component", "beta"}, {"kind", "product-bug"}, {"consumer", "triage"}},
                        Json{{"id", "i2"}, {"component", "beta"}, {"kind", "product-bug"}, {"consumer", "triage"}}}));
    keep("reproduction_decide",
         call("reproduction_decide",
              keyed("beta", {{"subjectKey", "i1"}, {"decision", "rejected"}, {"reason", "not a bug"}})));
    keep("unexpected_findings", call("unexpected_findings", repo()));
    keep("unexpected_findings one", call("unexpected_findings", keyed("beta")));

    // A test found in the sources.
    fs::create_directories(project_ / "tests");
    write_text(project_ / "tests/a_test.cc", "TEST(A, Works) {\n    EXPECT_TRUE(true);\n}\n");
    git(project_, {"add", "."});
    keep("locate_test_source", call("locate_test_source", repo({{"name", "Works"}})));
    keep("locate_test_source recorded",
         call("locate_test_source", repo({{"name", "Works"}, {"path", "tests/a_test.cc"}})));

    // Dialogs the page must show itself, and ones dismissed.
    answer("component.addTestFile", Json(nullptr));
    // One setting stands for the three dialogs after it; the next assignment replaces it.
    host_->folder_answer = Delegated{};
    keep("component_test_file_add_dialog delegated", call("component_test_file_add_dialog", keyed("alpha")));
    keep("component_export_dialog delegated", call("component_export_dialog", keyed("alpha")));
    keep("imports_add_dialog delegated", call("imports_add_dialog", repo()));
    host_->folder_answer = Cancelled{};
    keep("component_test_file_add_dialog dismissed", call("component_test_file_add_dialog", keyed("alpha")));
    keep("component_export_dialog dismissed", call("component_export_dialog", keyed("alpha")));
    keep("imports_add_dialog dismissed", call("imports_add_dialog", repo()));
    host_->folder_answer = project_ / "tests/a_test.cc";
    keep("component_test_file_add_dialog", call("component_test_file_add_dialog", keyed("alpha")));

    const fs::path pinned = ::tavix::testing::source_dir() / kPinned;
    const auto expected = golden_answers(pinned, got_);
    // No value means the goldens were just written, so there is nothing to compare and the test
    // ends as skipped.
    if (!expected) GTEST_SKIP() << "wrote " << pinned;
    // Stops here if the file holds something else, because value() below throws on a JSON value
    // that is not an object.
    ASSERT_TRUE(expected->is_object()) << pinned << " (TAVIX_UPDATE_GOLDENS=1 writes it)";
    // A name missing from the file reads as null, which equals no text, so it fails under its own
    // name.
    for (const auto& [name, bytes] : got_.items()) EXPECT_EQ(expected->value(name, Json()), bytes) << name;
    // The loop looks up only the names collected now. The sizes catch the reverse: with 14 answers
    // collected and 15 in the file, an entry no call makes any more would otherwise go unnoticed.
    EXPECT_EQ(expected->size(), got_.size());
}

} // namespace finding_answers
} // namespace tavix::studio::testing
