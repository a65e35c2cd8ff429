// diff-from-stdin, test-from-stdin and smart-test-from-stdin as their callers meet them: one
// record on standard input, one compact JSON answer on standard output with nothing after it.
// A diff of two identical specifications is a case file in cases/diff/.
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavix::diff_and_test_commands_test {
namespace {

using nlohmann::ordered_json;
using ::tavix::testing::run_child;
namespace fs = std::filesystem;

// The path is a macro the build has to define; without it this line does not compile.
const std::string kEngine = TAVIX_ENGINE_PATH;

// The counter fixture: x from 0 by one, invariant x < 5, observation x (not a boolean).
ordered_json counter_parsed() {
    // Opening is not checked here: a missing fixture leaves the text empty, and parsing empty text
    // throws, so the test fails at the parse.
    std::ifstream in(::tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ordered_json::parse(text.str());
    // The fixture observes x, which is not a boolean, so the list is emptied to keep that
    // observation out of the requests.
    parsed["observations"] = ordered_json::array();
    return parsed;
}

// The table entry of a definition, by name.
ordered_json definition(const ordered_json& parsed, const std::string& name) {
    // The table is searched by value, as its keys are not the names. The "" defaults let entries
    // without a kind or name pass by as non-matches, and the first match wins.
    for (const auto& [key, entry] : parsed["table"].items())
        if (entry.value("kind", "") == "def" && entry.value("name", "") == name) return entry;
    // A name that is not found becomes JSON null and goes into the request as such, so a misspelt
    // name shows up in the engine's answer and not here.
    return nullptr;
}

::tavix::testing::ChildResult engine(const std::string& command, const std::string& input) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = input;
    return run_child({kEngine, command}, options);
}

TEST(EngineCommands, BadRecordsAreCommandErrors) {
    const auto parsed = counter_parsed();
    struct Case {
        const char* command;
        std::string input;
        std::string message;
    };
    ordered_json diff_without_depth = {
        {"old_parsed", parsed}, {"new_parsed", parsed}, {"old_source", "a"}, {"new_source", "b"}};
    // With an object as its first element this list becomes a JSON array, not an object: the
    // positional form of the record, two elements short of six.
    ordered_json diff_short_array = {parsed, parsed, "a", "b"};
    ordered_json test_without_samples = {
        {"name", "t"}, {"test_def", definition(parsed, "init")}, {"table", parsed["table"]}};
    ordered_json smart_without_dir = {{"parsed", parsed},
                                      {"source", "c"},
                                      {"test_def", definition(parsed, "init")},
                                      {"test_name", "t"},
                                      {"max_samples", 1}};
    // Each record breaks one rule, so that the message can be tied to it. In "[1]" the array form
    // puts the integer where the first field belongs, which gives a type error and not a length
    // error.
    const Case cases[] = {
        {"diff-from-stdin", diff_without_depth.dump(), "missing field `max_depth`"},
        {"diff-from-stdin", diff_short_array.dump(), "invalid length 4, expected struct DiffInput with 6 elements"},
        {"test-from-stdin", test_without_samples.dump(), "missing field `max_samples`"},
        {"smart-test-from-stdin", smart_without_dir.dump(), "missing field `output_dir`"},
        {"smart-test-from-stdin", "[1]", "invalid type: integer `1`"},
    };
    for (const Case& c : cases) {
        // A refused record gives status 1 and an empty standard output, so a caller never finds
        // part of an answer there. The message is searched for and not compared whole, which
        // leaves the text around it free.
        auto r = engine(c.command, c.input);
        EXPECT_EQ(r.exit_code, 1) << c.command;
        EXPECT_EQ(r.out, "") << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << ": " << r.err;
    }
}

TEST(TestCommandEndToEnd, ATestWithoutChoicesRunsOnce) {
    const auto parsed = counter_parsed();
    ordered_json req = {{"name", "starts"},
                        {"test_def", definition(parsed, "init")},
                        {"table", parsed["table"]},
                        {"seed", 8},
                        {"max_samples", 10}};
    auto r = engine("test-from-stdin", req.dump());
    // This has to stop the test, since parsing the empty output of a failed run would throw and
    // hide the engine's message.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = ordered_json::parse(r.out);
    // Reading a member the answer lacks yields null here, because operator[] on a non-const object
    // inserts it; the comparison then fails without ending the program.
    EXPECT_EQ(out["name"], "starts");
    EXPECT_EQ(out["status"], "passed");
    EXPECT_EQ(out["seed"], 8);
    // Ten samples were allowed, but init only sets x to 0 and has nothing to choose, so one run is
    // all that is counted.
    EXPECT_EQ(out["nsamples"], 1);
    EXPECT_EQ(out["traces"][0]["result"], true);
    EXPECT_EQ(out["traces"][0]["states"]["states"][0]["x"], 0);
}

TEST(SmartTestCommand, AFalseTestFailsAtItsFirstSample) {
    ::tavix::testing::TempDir dir;
    const auto parsed = counter_parsed();
    ordered_json req = {{"parsed", parsed},
                        {"source", "counter.tvx"},
                        {"test_def", definition(parsed, "inv")},
                        {"test_name", "a b"},
                        {"output_dir", (dir / "out").string()},
                        {"max_samples", 5},
                        {"seed", 4}};
    // inv is x < 5 over a state where x was never set: an evaluation error, not a false value.
    auto r = engine("smart-test-from-stdin", req.dump());
    // A failing test is still a served request: the status is 0 and the failure is told in the
    // statistics.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = ordered_json::parse(r.out);
    EXPECT_EQ(out["type"], "done");
    EXPECT_EQ(out["statistics"]["testName"], "a b");
    EXPECT_EQ(out["statistics"]["status"], "failed");
    // Five samples were allowed; the first one fails and ends the run. That is also why the
    // failing seed below is the request's own seed, 4.
    EXPECT_EQ(out["statistics"]["samplesRun"], 1);
    EXPECT_EQ(out["statistics"]["failingSeed"], 4);
    // The space in "a b" becomes an underscore in the file name. The test never creates "out", so
    // finding the file there also shows that the command made the folder.
    EXPECT_TRUE(fs::exists(dir / "out" / "a_b_family_nothing__0.ktf.json"));
}

TEST(SmartTestCommand, AProgressIntervalBeyondTheClockWritesNoRunOfLines) {
    const auto parsed = counter_parsed();
    // In nanoseconds the first value is 1e19, past the 9.22e18 that a signed 64-bit count can
    // hold, and the second is far beyond it. An interval that wrapped round could turn out short
    // or negative and flood standard error.
    for (const std::uint64_t ms : {std::uint64_t{10'000'000'000'000}, UINT64_MAX}) {
        ::tavix::testing::TempDir dir;
        ordered_json req = {{"parsed", parsed},
                            {"source", "counter.tvx"},
                            {"test_def", definition(parsed, "inv")},
                            {"test_name", "t"},
                            {"output_dir", (dir / "out").string()},
                            {"max_samples", 5},
                            {"seed", 4},
                            {"metrics_interval_ms", ms}};
        auto r = engine("smart-test-from-stdin", req.dump());
        EXPECT_EQ(r.exit_code, 0) << ms << ": " << r.err;
        EXPECT_EQ(ordered_json::parse(r.out)["type"], "done") << ms;
        // No period passes: at most the lines the reporter writes as it stops.
        std::size_t lines = 0;
        // Every line on standard error counts, whatever it says, including a last one without a
        // line break.
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) ++lines;
        EXPECT_LE(lines, 2u) << ms << ": " << r.err;
    }
}

} // namespace
} // namespace tavix::diff_and_test_commands_test
