// The report document's two encodings: the goldens of the fixture suite, member order and
// omission rules, the file form's layout and its atomic replacement.
#include "engine/oracle/report/report_writer.hpp"

#include "engine/oracle/report/tests/report_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace tavix::engine::oracle::report {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The folder of the golden files, taken from a macro when the test is compiled.
const fs::path kTestdata = TAVIX_REPORT_TESTDATA;

// Reads in binary mode so that line ends are compared byte for byte. The stream is not checked: a
// missing file gives an empty string, so a golden that does not exist shows up as a mismatch with
// empty text.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with a golden file; TAVIX_UPDATE_GOLDENS=1 writes it instead.
void expect_golden(const std::string& text, const std::string& name) {
    const fs::path path = kTestdata / name;
    // The variable's presence decides, not its value, so setting it to 0 rewrites the goldens as
    // well. The caller's other checks on the text still run in that mode.
    if (std::getenv("TAVIX_UPDATE_GOLDENS") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, read_file(path)) << "golden " << path;
}

// Relies on ordered_json, which keeps members in document order; nlohmann's plain json sorts them
// by name and would hide a wrong order. A null value, which is what indexing a missing member of a
// non-const document gives, yields an empty list, so the comparison fails instead of throwing.
std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// The fixture suite (every record and omission rule) and one failed test per diagnostic.
TEST(ReportDocument, TheFixturesMatchTheirGoldensInBothForms) {
    const std::pair<OracleReport, std::string> fixtures[] = {{testing::fixture_report(), "fixture_report"},
                                                             {testing::every_diagnostic_report(), "every_diagnostic"}};
    for (const auto& [r, name] : fixtures) {
        auto compact = to_compact(r);
        auto pretty = to_pretty(r);
        ASSERT_TRUE(compact && pretty) << name;
        expect_golden(*compact, name + ".compact.json");
        expect_golden(*pretty, name + ".pretty.json");

        // Parsed with their order kept, the two forms are the same document.
        EXPECT_EQ(ordered_json::parse(*compact), ordered_json::parse(*pretty)) << name;
        // dump() without an indent writes no white space between tokens, so equality also pins the
        // escaping and the number format to nlohmann's.
        EXPECT_EQ(ordered_json::parse(*compact).dump(), *compact) << name << ": no white space outside strings";
        EXPECT_EQ(pretty->front(), '{') << name;
        EXPECT_EQ(pretty->back(), '}') << name; // no final newline
        // The last line break comes directly before the closing brace, which therefore stands in
        // the first column.
        EXPECT_EQ(pretty->substr(pretty->rfind('\n')), "\n}") << name;
    }
}

TEST(ReportDocument, MembersComeInTheTablesOrder) {
    auto doc = ordered_json::parse(*to_compact(testing::fixture_report()));
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"format", "version", "trackNames", "families", "tests",
                                                   "unmatchedTests", "eventLog", "transitionRules", "ruleFamilies",
                                                   "invariants", "guardScenarios", "guardScenarioMeta"}));
    EXPECT_EQ(keys(doc["families"][0]),
              (std::vector<std::string>{"family", "trackNames", "sampleCount", "statePathsWritten", "stepDiffs",
                                        "stepActions", "stepTransitionRules", "ruleSequenceCount"}));
    // Unlike family 0, this one has neither stepTransitionRules nor ruleSequenceCount: an absent
    // optional member is left out, not written as null.
    EXPECT_EQ(keys(doc["families"][1]), (std::vector<std::string>{"family", "trackNames", "sampleCount",
                                                                  "statePathsWritten", "stepDiffs", "stepActions"}));
    EXPECT_EQ(keys(doc["tests"][0]), (std::vector<std::string>{"name", "run", "matchedFamilies", "matched",
                                                               "agentWarnings", "resolvedPaths"}));
    // The failure members stand between matched and agentWarnings, and the logged trace comes
    // where test 0 has its resolved paths.
    EXPECT_EQ(keys(doc["tests"][1]), (std::vector<std::string>{"name", "run", "matchedFamilies", "matched", "failure",
                                                               "failureKind", "failureCode", "diagnostics",
                                                               "agentWarnings", "loggedTrace", "replayTruncatedFrom"}));
    EXPECT_EQ(keys(doc["tests"][1]["diagnostics"]),
              (std::vector<std::string>{"type", "step", "action", "path", "expected", "actual"}));
    // Here null is a value in its own right. Indexing would also give null for a missing member,
    // so it is the key list checked just before that proves `actual` was written.
    EXPECT_TRUE(doc["tests"][1]["diagnostics"]["actual"].is_null());
    // The members of a diagnostics object depend on its type; apart from type and step this one
    // shares nothing with that of test 1.
    EXPECT_EQ(keys(doc["tests"][2]["diagnostics"]),
              (std::vector<std::string>{"type", "step", "loggedAction", "candidates", "mode"}));
    EXPECT_EQ(keys(doc["tests"][1]["loggedTrace"][0]), (std::vector<std::string>{"action", "arguments", "assertions"}));
    // A logged step keeps its empty assertions list, while the first resolved step below has no
    // such member at all. The two kinds of step follow different omission rules.
    EXPECT_EQ(doc["tests"][1]["loggedTrace"][0]["assertions"], ordered_json::array());
    EXPECT_TRUE(doc["tests"][1]["loggedTrace"][0]["arguments"][0]["domain"].is_null());
    EXPECT_EQ(keys(doc["tests"][1]["loggedTrace"][1]),
              (std::vector<std::string>{"action", "scopes", "arguments", "assertions"}));
    const auto& steps = doc["tests"][0]["resolvedPaths"][0]["steps"];
    EXPECT_EQ(keys(steps[0]), (std::vector<std::string>{"step", "action", "loggedAction", "actionParams", "picks",
                                                        "statePathsWritten", "variantKey", "transitionRuleId"}));
    // Compared with step 0, assertions appear before variantKey and transitionRuleId is gone, so
    // the optional members have fixed places and do not simply go to the end.
    EXPECT_EQ(keys(steps[1]), (std::vector<std::string>{"step", "action", "loggedAction", "actionParams", "picks",
                                                        "statePathsWritten", "assertions", "variantKey"}));
    EXPECT_EQ(
        keys(doc["tests"][0]["agentWarnings"][0]["diagnostics"]),
        (std::vector<std::string>{"type", "branches", "budget", "hotspotStep", "hotspotAction", "hotspotBranching"}));
    EXPECT_EQ(keys(doc["eventLog"][0][0]["picks"]), (std::vector<std::string>{"a", "b"}));
    // A sample without events stays as an empty list, which keeps the positions of the samples
    // after it.
    EXPECT_EQ(doc["eventLog"][1], ordered_json::array());
    EXPECT_EQ(keys(doc["transitionRules"][0]),
              (std::vector<std::string>{"id", "action", "guard", "guardTree", "guardIds", "writes", "updates",
                                        "transitionIds", "branchIds", "guardConjuncts", "label", "reached"}));
    // Rule 0 has guardConjuncts before label, this one has pathConds after it; each is left out
    // where the other rule shows it.
    EXPECT_EQ(keys(doc["transitionRules"][1]),
              (std::vector<std::string>{"id", "action", "guard", "guardTree", "guardIds", "writes", "updates",
                                        "transitionIds", "branchIds", "label", "pathConds", "reached"}));
    EXPECT_EQ(keys(doc["ruleFamilies"][0]), (std::vector<std::string>{"sequence", "sampleCount"}));
    EXPECT_EQ(keys(doc["invariants"][0]), (std::vector<std::string>{"name", "violations"}));
    // Guard ids can be negative, so they have to be written as signed numbers.
    EXPECT_EQ(doc["guardScenarios"][0]["guardId"], -3);
    EXPECT_EQ(doc["tests"][3]["diagnostics"]["violatedConjuncts"][0]["guardId"], -4);
}

TEST(ReportDocument, AnEmptyReportHoldsOnlyTheAlwaysWrittenMembers) {
    OracleReport r;
    // The exact text pins the version number too, so raising it means changing this test and the
    // goldens.
    EXPECT_EQ(*to_compact(r),
              R"({"format":"tavix-oracle-report","version":11,"families":[],"tests":[],"unmatchedTests":[]})");
    // Two blanks per level, and an empty list stays on one line as [].
    EXPECT_EQ(*to_pretty(r), "{\n  \"format\": \"tavix-oracle-report\",\n  \"version\": 11,\n  \"families\": [],\n"
                             "  \"tests\": [],\n  \"unmatchedTests\": []\n}");
    TestReport t;
    t.name = "t";
    t.matched = true;
    r.tests = {t};
    // `run` was not set above, so the 1 is the default of TestReport. The failure, warning and
    // trace members are absent because they are empty.
    EXPECT_EQ(ordered_json::parse(*to_compact(r))["tests"][0].dump(),
              R"({"name":"t","run":1,"matchedFamilies":[],"matched":true})");
}

TEST(ReportDocument, AListOfNumbersStandsOneNumberPerLineInTheFileForm) {
    OracleReport r;
    TrackReport t;
    t.family = {3, 1};
    r.families = {t};
    // The indents follow from the depth: families stands at 2 blanks, its object at 4, the member
    // family at 6 and the numbers at 8. The comma after the bracket shows that more members
    // follow.
    EXPECT_NE(to_pretty(r)->find("\"family\": [\n        3,\n        1\n      ],"), std::string::npos) << *to_pretty(r);
}

// An output that accepts `room` pieces, then fails.
class FailingOutput final : public ktf::Output {
public:
    explicit FailingOutput(int room) : room_(room) {}
    [[nodiscard]] Status write(std::string_view piece) override {
        // Tested before the piece is added, so `text` never holds a refused piece. With room 5,
        // five writes see 5 down to 1 and pass, and the sixth sees 0 and fails. The counter keeps
        // falling, so later writes fail too.
        if (room_-- <= 0) return fail("disk full");
        text += piece;
        return {};
    }
    // The accepted pieces joined in order, public so that the test can compare them.
    std::string text;

private:
    int room_;
};

TEST(ReportDocument, TheFileFormStopsAtTheFirstFailedWrite) {
    // Five pieces are far fewer than the fixture report needs, so the failure comes in the middle
    // of the document.
    FailingOutput out(5);
    auto w = write_file_form(testing::fixture_report(), out);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "disk full");
    // What got through before the failure must be the beginning of the full text, which shows that
    // the pieces go out in document order.
    EXPECT_TRUE(to_pretty(testing::fixture_report())->starts_with(out.text));
}

TEST(ReportDocument, TheReportFileIsReplacedWholeWithNothingLeftBeside) {
    tavix::testing::TempDir tmp;
    // Neither folder exists yet, so the writer has to create both levels.
    const fs::path dir = tmp.path() / "a" / "b";
    const OracleReport r = testing::fixture_report();
    // The first call leaves a short report behind, so the second has to replace an existing file
    // and not just create one.
    ASSERT_TRUE(write_report_file(OracleReport{}, dir));
    ASSERT_TRUE(write_report_file(r, dir));
    EXPECT_EQ(read_file(dir / "report.json"), *to_pretty(r));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The listing would also show a temporary file left over from the replacement.
    EXPECT_EQ(names, std::vector<std::string>{"report.json"});
}

TEST(ReportDocument, AFolderInTheWayOfTheReportFailsAndLeavesItInPlace) {
    tavix::testing::TempDir tmp;
    // A folder with something in it cannot be replaced by a file, so the final step must fail; the
    // inner folder is there to show that nothing was deleted on the way.
    fs::create_directories(tmp.path() / "report.json" / "inner");
    auto w = write_report_file(OracleReport{}, tmp.path());
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find("report.json"), std::string::npos) << w.error();
    EXPECT_TRUE(fs::is_directory(tmp.path() / "report.json" / "inner"));

    // The stream is a temporary and closes at the end of the statement, so the plain file exists
    // before the next call. A folder cannot be created below it, and the error has to name the
    // folder that was asked for.
    std::ofstream(tmp.path() / "file") << "x";
    auto blocked = write_report_file(OracleReport{}, tmp.path() / "file" / "sub");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create " + (tmp.path() / "file" / "sub").string() + ": "))
        << blocked.error();
}

} // namespace
} // namespace tavix::engine::oracle::report
