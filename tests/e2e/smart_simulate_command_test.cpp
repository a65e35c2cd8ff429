// smart-simulate-from-stdin as its caller meets it: one record on standard input, one JSON
// event on standard output with nothing after it, report.json in the report folder.
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavix::smart_simulate_command_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::tavix::testing::run_child;

// The tests send one record built by request to the engine, then compare what comes back on
// standard output with what was written to the report folder. spec prepares the model, request
// adds the run settings with a fixed seed, and smart_simulate starts the child. The seed makes
// whole outputs repeatable, which lets expect_golden compare them byte for byte with stored files.
// The failure tests separate three outcomes: a lost report with a normal answer, a command error
// without an answer, and a fatal answer without a report.
const std::string kEngine = TAVIX_ENGINE_PATH;
// Folder of the stored outputs, which expect_golden reads or, in update mode, rewrites.
const fs::path kTestdata = TAVIX_E2E_TESTDATA;

// The choice fixture (x starts at 1, 2 or 3; each step adds a chosen 1 to 3; invariant
// x > 0), its invariant also its one observation, with two transition rules: the step's ("22|",
// the id the simulator gives the step that assigns x) and one no sample fires. `broken`: the
// invariant is x itself, which is no boolean.
ordered_json spec(bool broken = false) {
    auto p =
        ordered_json::parse(::tavix::testing::read_text(::tavix::testing::ir::fixtures_dir() / "choice.parsed.json"));
    // Must come before the replacement below: in the broken form the observation is still the
    // original boolean invariant, so only the invariant can cause the error.
    p["observations"] = p["invariants"];
    if (broken) p["invariants"] = ordered_json::array({{{"kind", "name"}, {"id", 8}, {"name", "x"}}});
    // The second rule names an action that the model does not have, so it stays unreached and the
    // report must still list it.
    p["transition_rules"] = {
        {{"id", "22|"},
         {"action", "step"},
         {"guard", "true"},
         {"label", "Step"},
         {"guardConjuncts", ordered_json::array({{{"id", -1}, {"text", "true"}, {"droppable", true}}})}},
        {{"id", "never"}, {"action", "other"}, {"guard", "false"}, {"label", "Never"}, {"pathConds", {"x"}}}};
    return p;
}

ordered_json request(const fs::path& report_dir, bool broken = false) {
    // n_traces is left out on purpose, so that the first test covers its default and another can
    // set it to 0.
    return {{"parsed", spec(broken)},
            {"source", "choice.tvx"},
            {"report_dir", report_dir.string()},
            {"samples", 6},
            {"steps", 4},
            {"seed", 7},
            // With the action log: the report's event log and the rule families.
            {"track_log", true},
            {"log_all_actions", true},
            {"observation_names", {"positive"}}};
}

::tavix::testing::ChildResult smart_simulate(const ordered_json& req) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = req.dump();
    return run_child({kEngine, "smart-simulate-from-stdin"}, options);
}

void expect_golden(const std::string& text, const std::string& name) {
    // Any value of the variable, even an empty one, switches to writing. The stored file is then
    // replaced and nothing is compared, so the change has to be read before it is kept.
    if (std::getenv("TAVIX_UPDATE_GOLDENS") != nullptr) {
        // Binary mode writes the bytes as they are, without changing line ends.
        std::ofstream(kTestdata / name, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, ::tavix::testing::read_text(kTestdata / name)) << name;
}

TEST(SmartSimulateCommand, ASeededRunAnswersAndWritesItsReport) {
    ::tavix::testing::TempDir tmp;
    // Neither "out" nor "report" exists yet, so the command has to create both levels.
    const fs::path dir = tmp / "out" / "report";
    auto r = smart_simulate(request(dir));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '}');
    // Both outputs are compared in full. The checks further down look at single fields and still
    // run when the stored files are being rewritten.
    expect_golden(r.out, "smart_simulate.answer.json");
    const std::string report = ::tavix::testing::read_text(dir / "report.json");
    expect_golden(report, "smart_simulate.report.json");
    EXPECT_EQ(report.back(), '}');
    EXPECT_TRUE(fs::is_directory(dir / "traces")); // n_traces absent: 1
    EXPECT_TRUE(fs::exists(dir / "traces" / "index.json"));

    auto answer = ordered_json::parse(r.out);
    EXPECT_EQ(answer["type"], "done");
    std::vector<std::string> keys;
    for (auto it = answer["statistics"].begin(); it != answer["statistics"].end(); ++it) keys.push_back(it.key());
    // ordered_json keeps the keys in the order of the text, so this fixes their order as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"samples", "invariantsCounts", "invariantEvidence", "observationsCounts",
                                              "traceStatistics", "families", "ruleFamilies", "erroredSamples",
                                              "guardCounts"}));
    const auto& evidence = answer["statistics"]["invariantEvidence"];
    ASSERT_EQ(evidence.size(), 1u);
    // There is one entry for each invariant, and null means no counterexample: x starts at 1 or
    // more and only grows, to at most 3 + 4 * 3 = 15, so x > 0 holds throughout.
    EXPECT_TRUE(evidence[0].is_null());

    auto doc = ordered_json::parse(report);
    EXPECT_EQ(doc["trackNames"], ordered_json({"positive"}));
    EXPECT_EQ(doc["tests"], ordered_json::array());
    EXPECT_FALSE(doc.contains("invariants"));
    // As many log entries as samples requested.
    EXPECT_EQ(doc["eventLog"].size(), 6u);
    // Index 1 is the rule with the id "never", which no step of the model fires.
    EXPECT_EQ(doc["transitionRules"][1]["reached"], false);
}

TEST(SmartSimulateCommand, NoTracesGoToATemporaryFolderAndTheSameSeedGivesTheSameReport) {
    ::tavix::testing::TempDir tmp;
    auto req = request(tmp / "a");
    req["n_traces"] = 0;
    auto first = smart_simulate(req);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // With no traces wanted, the report folder must not get a "traces" folder at all.
    EXPECT_FALSE(fs::exists(tmp / "a" / "traces"));
    // Only the folder differs between the two runs, so equal answers and reports also show that
    // its path does not appear in either of them.
    req["report_dir"] = (tmp / "b").string();
    auto second = smart_simulate(req);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(::tavix::testing::read_text(tmp / "a" / "report.json"),
              ::tavix::testing::read_text(tmp / "b" / "report.json"));
}

TEST(SmartSimulateCommand, AReportThatCannotBeWrittenStillGetsTheAnswer) {
    ::tavix::testing::TempDir tmp;
    // A folder with something in it stands where the report file belongs, so the file can neither
    // be opened for writing nor put in its place by a rename.
    fs::create_directories(tmp / "r" / "report.json" / "x");
    auto r = smart_simulate(request(tmp / "r"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The failure is told on standard error only; exit code and answer are those of a successful
    // run.
    EXPECT_NE(r.err.find("[run-smart] failed to write report.json: "), std::string::npos) << r.err;
    EXPECT_EQ(ordered_json::parse(r.out)["type"], "done");
    // The obstacle is still there: the command did not delete it to make room.
    EXPECT_TRUE(fs::is_directory(tmp / "r" / "report.json" / "x"));
}

TEST(SmartSimulateCommand, AReportFolderThatIsAFileIsACommandError) {
    ::tavix::testing::TempDir tmp;
    ::tavix::testing::write_text(tmp / "file", "x");
    // A path that is a regular file cannot become a folder. Unlike a failed write of the report,
    // this ends the command with code 1 and without an answer.
    auto r = smart_simulate(request(tmp / "file"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Error: failed to create the report folder"), std::string::npos) << r.err;
}

TEST(SmartSimulateCommand, ASimulatorErrorIsAFatalAnswerWithoutAReport) {
    ::tavix::testing::TempDir tmp;
    // An invariant that is no boolean ends the simulation with an evaluation error.
    auto r = smart_simulate(request(tmp / "r", true));
    // The command itself worked, so the code is 0 and the caller has to look at "type" to learn of
    // the failure.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto answer = ordered_json::parse(r.out);
    EXPECT_EQ(answer["type"], "fatal");
    EXPECT_TRUE(answer["message"].is_string());
    // The simulation gave no statistics to report, and no partial file may be left behind.
    EXPECT_FALSE(fs::exists(tmp / "r" / "report.json"));
}

} // namespace
} // namespace tavix::smart_simulate_command_test
