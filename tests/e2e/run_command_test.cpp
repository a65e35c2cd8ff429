// The `run` command as a person at a terminal meets it: a source file compiled by the (fake)
// outside compiler, log lines on standard output, trace files in the working directory.
#include "testing/child.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tavix::run_command_test {
namespace {

using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;

// Counting from 0, x makes `small` false at 3, the fourth state. The invariant matters only to a
// run that names it with --inv.
const std::string kCounter = "module counter\n"
                             "var x\n"
                             "action init = x := 0\n"
                             "action step = x := x + 1\n"
                             "val small = x < 3\n";

// gtest builds a new fixture object for each test, so every test has its own directory and may
// change `options` before calling run() without affecting the others.
struct RunSubcommand : ::testing::Test {
    RunSubcommand() {
        ::tavix::testing::write_text(dir / "counter.tvx", kCounter);
        // Relative names such as counter.tvx resolve in the temporary directory, and the out_N
        // files are written there too.
        options.cwd = dir.path();
        options.env["TAVIX_BIN"] = TAVIX_FAKE_COMPILER_PATH;
        // Keeps colour codes out of the output, which the tests compare as plain text.
        options.env["CLICOLOR_FORCE"] = "0";
    }
    ::tavix::testing::ChildResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {kEngine, "run"});
        return run_child(args, options);
    }
    // A missing file or invalid JSON throws, which gtest reports as a failure of the test.
    nlohmann::json document(const std::string& name) const {
        return nlohmann::json::parse(::tavix::testing::read_text(dir / name));
    }

    ::tavix::testing::TempDir dir;
    ::tavix::testing::ChildOptions options;
};

TEST_F(RunSubcommand, WritesItsLinesAndTraceFiles) {
    auto r = run({"counter.tvx", "--seed", "3", "--max-steps", "4", "--max-samples", "5", "--n-traces", "2", "--mbt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The elapsed time differs from run to run, so the output is matched as a pattern, with
    // literal dots escaped.
    const ::tavix::testing::Pattern expected("     Parsing Parsing file: counter\\.tvx\n"
                                             "  Simulation Starting simulation\n"
                                             "      Result true\n"
                                             "       Trace out_0\\.ktf\\.json\n"
                                             "       Trace out_1\\.ktf\\.json\n"
                                             "     Elapsed [0-9]+\\.[0-9]{2}(s|ms|µs|ns)\n");
    EXPECT_TRUE(expected.matches(r.out)) << r.out;

    const std::string text = ::tavix::testing::read_text(dir / "out_0.ktf.json");
    EXPECT_FALSE(text.ends_with("\n"));
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["#meta"]["source"], "counter.tvx");
    // Four steps give five states, because the initial one counts as well: x goes from 0 to 4.
    ASSERT_EQ(doc["states"].size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(doc["states"][i]["x"], i);
    EXPECT_EQ(doc["states"][0]["mbt::actionTaken"], "init");
    EXPECT_TRUE(std::filesystem::exists(dir / "out_1.ktf.json"));
}

TEST_F(RunSubcommand, AViolatedInvariantPrintsFalse) {
    auto r = run({"counter.tvx", "--inv", "small"});
    // A violated invariant is a result, not a command error, so the status is still 0.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("      Result false\n       Trace out_0.ktf.json\n"), std::string::npos) << r.out;
    // The trace ends with the violating state: 0, 1, 2 and then 3.
    EXPECT_EQ(document("out_0.ktf.json")["states"].size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(dir / "out_1.ktf.json"));
}

// The file is looked for before the "Parsing" line is printed; a compile failure, in contrast,
// comes after that line.
TEST_F(RunSubcommand, AMissingFileIsACommandErrorWithNothingOnStandardOutput) {
    auto r = run({"missing.tvx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: File not found: missing.tvx\n")) << r.err;
}

TEST_F(RunSubcommand, AFileThatDoesNotCompileIsACommandError) {
    ::tavix::testing::write_text(dir / "bad.tvx", "error the file is wrong\n");
    auto r = run({"bad.tvx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "     Parsing Parsing file: bad.tvx\n");
    EXPECT_TRUE(r.err.starts_with("Error: Tavix compilation failed: ")) << r.err;
    // The compiler's own message has to reach the user inside the error.
    EXPECT_NE(r.err.find("the file is wrong"), std::string::npos) << r.err;
}

TEST_F(RunSubcommand, ACompilerThatCannotBeStartedIsNamedWithItsPath) {
    // The path lies in the test's new directory, where nothing creates it, so the start fails with
    // error 2.
    const std::string nowhere = (dir / "no-such-compiler").string();
    options.env["TAVIX_BIN"] = nowhere;
    auto r = run({"counter.tvx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "     Parsing Parsing file: counter.tvx\n");
    EXPECT_TRUE(r.err.starts_with("Error: could not start the Tavix compiler at " + nowhere +
                                  ": No such file or directory (os error 2)\n"))
        << r.err;
}

// With no samples there is nothing to violate, so the result is true, and "Elapsed" follows it
// directly with no "Trace" line between.
TEST_F(RunSubcommand, NoSamplesWriteNoTraceFile) {
    auto r = run({"counter.tvx", "--max-samples", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("      Result true\n     Elapsed "), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out_0.ktf.json"));
}

} // namespace
} // namespace tavix::run_command_test
