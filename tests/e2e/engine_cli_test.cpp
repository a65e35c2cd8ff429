// The engine's command line as a caller meets it: usage texts, parse errors, the
// subcommands this build does not carry, and the program's name in its messages.
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tavix::engine_cli_test {
namespace {

using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;

// Compared byte for byte, line breaks included. Descriptions start in column 21; a name that
// leaves no space before it gets a line of its own. So mutate-from-stdin, ending in column 19,
// shares its line, while explain-from-stdin, ending in column 20, does not.
const std::string kTopUsage = R"(Usage: tavix-engine <command> [<args>]

Tavix simulator

Options:
  --help, help      display usage information

Commands:
  run               Run simulation with command-line arguments
  simulate-from-stdin
                    Run simulation with input from STDIN
  smart-simulate-from-stdin
                    Run observation-aware random simulation with input from
                    STDIN
  test-from-stdin   Run test with input from STDIN
  smart-test-from-stdin
                    Run observation-aware test execution with input from STDIN
  repl-from-stdin   Run REPL evaluator with input from STDIN
  evaluate-at-state-from-stdin
                    Evaluate expressions at a given state from STDIN
  explain-from-stdin
                    Explain an expression at every state of a trace from STDIN
  mutate-from-stdin Simulate a spec under each of a list of mutations from STDIN
  model-check       Run DFS state-space exploration with input from STDIN
  diff-from-stdin   Compute a behavior diff between two specs with input from
                    STDIN
  oracle-daemon     Run the Oracle daemon (HTTP server that collects test traces
                    and performs trace replay against a Tavix spec)
  oracle-replay-from-stdin
                    Regenerate an oracle run's trace from a recorded seed, with
                    input from STDIN
)";

// Option descriptions wrap at 80 columns: the first line of --n-traces is exactly 80 long, so its
// default moves to the next line. The usage line itself is not wrapped, however long it gets.
const std::string kRunUsage =
    R"(Usage: tavix-engine run [--init <init>] [--step <step>] [--inv <inv>] [--main <main>] [--max-steps <max-steps>] [--max-samples <max-samples>] [--n-traces <n-traces>] [--seed <seed>] [--mbt] [--] <file>

Run simulation with command-line arguments

Positional Arguments:
  file              the file to read

Options:
  --init            name of the initializer action (default: "init")
  --step            name of the step action (default: "step")
  --inv             name of the invariant to check
  --main            name of the main module to check (default: computed from
                    filename)
  --max-steps       the maximum on the number of steps in every trace (default:
                    10)
  --max-samples     the maximum number of runs to attempt before giving up
                    (default: 10_000)
  --n-traces        how many traces to generate (only affects output to out-ktf)
                    (default: 1)
  --seed            random seed for reproducibility
  --mbt             whether to produce metadata to be used by model-based
                    testing (default: false)
  --help, help      display usage information
)";

// The description stands on one line here, while the same sentence is wrapped in the command list
// of the top usage text. A change of wording has to be made in both.
const std::string kOracleDaemonUsage = R"(Usage: tavix-engine oracle-daemon [--bind <bind>]

Run the Oracle daemon (HTTP server that collects test traces and performs trace replay against a Tavix spec)

Options:
  --bind            address to bind (default: 127.0.0.1:0 for an OS-assigned
                    port)
  --help, help      display usage information
)";

// With no options besides help, this command takes its whole request from standard input, and any
// further argument is an error, as the "extra" case below shows.
const std::string kModelCheckUsage = R"(Usage: tavix-engine model-check

Run DFS state-space exploration with input from STDIN

Options:
  --help, help      display usage information
)";

// The name in this hint is the file name the engine was started by, so these expectations hold
// only while the binary at kEngine is called tavix-engine.
const std::string kMoreInformation = "Run tavix-engine --help for more information.\n";

// The order counts: the message for a missing subcommand is built from this list, and it has to
// match the engine's own order, which is also that of the top usage text. "help" is left out
// because that message puts it first by itself.
const std::vector<std::string> kSubcommands = {"run",
                                               "simulate-from-stdin",
                                               "smart-simulate-from-stdin",
                                               "test-from-stdin",
                                               "smart-test-from-stdin",
                                               "repl-from-stdin",
                                               "evaluate-at-state-from-stdin",
                                               "explain-from-stdin",
                                               "mutate-from-stdin",
                                               "model-check",
                                               "diff-from-stdin",
                                               "oracle-daemon",
                                               "oracle-replay-from-stdin"};

// The arguments are taken by value so that the program can be put in front without changing the
// caller's table.
std::vector<std::string> engine_with(std::vector<std::string> args) {
    args.insert(args.begin(), kEngine);
    return args;
}

TEST(EngineCommandLine, PrintsEachUsageTextOnStandardOutput) {
    // Both spellings of help are tried at the top and after a subcommand. In the fourth row help
    // comes last, after a complete and valid set of arguments, and still wins over running the
    // simulation.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, kTopUsage},
        {{"help"}, kTopUsage},
        {{"run", "--help"}, kRunUsage},
        {{"run", "spec.tvs", "--max-steps", "3", "help"}, kRunUsage},
        {{"oracle-daemon", "--help"}, kOracleDaemonUsage},
        {{"model-check", "help"}, kModelCheckUsage},
    };
    for (const auto& [args, usage] : cases) {
        auto r = run_child(engine_with(args));
        // Help that was asked for is a success: status 0, the text on standard output and nothing
        // on standard error. args[0] can label the failures because no row here is empty.
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_EQ(r.out, usage) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST(EngineCommandLine, AnswersAParseErrorWithTheMessageAndTheHelpHint) {
    // Built from the list so that a new subcommand is added in one place; each name stands on its
    // own line, indented by four spaces.
    std::string must_be_present = "One of the following subcommands must be present:\n    help\n";
    for (const auto& s : kSubcommands) must_be_present += "    " + s + "\n";
    // The empty first row starts the engine with no arguments at all. The others cover, in turn,
    // unknown words and options, a value that is not a number, an option without its value, a
    // missing file, and words after help.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, must_be_present},
        {{"frobnicate"}, "Unrecognized argument: frobnicate\n"},
        {{"--frobnicate"}, "Unrecognized argument: --frobnicate\n"},
        {{"model-check", "extra"}, "Unrecognized argument: extra\n"},
        {{"run", "spec.tvs", "--max-steps", "many"},
         "Error parsing option '--max-steps' with value 'many': invalid digit found in string\n"},
        {{"run", "spec.tvs", "--seed"}, "No value provided for option '--seed'.\n"},
        {{"run"}, "Required positional arguments not provided:\n    file\n"},
        {{"help", "run"}, "Trailing arguments are not allowed after `help`.\n"},
    };
    for (const auto& [args, message] : cases) {
        auto r = run_child(engine_with(args));
        // The message labels the failures here, since args[0] does not exist in the row without
        // arguments.
        EXPECT_EQ(r.exit_code, 1) << message;
        EXPECT_EQ(r.out, "") << message;
        // Equality, not a search: one message, then the hint, and nothing else on standard error.
        EXPECT_EQ(r.err, message + kMoreInformation);
    }
}

TEST(EngineCommandLine, NamesItselfAfterTheProgramPathItWasStartedBy) {
    ::tavix::testing::TempDir dir;
    // The link gives the same binary a second file name. The engine has to use the name it was
    // called by and not follow the link back to its target.
    std::filesystem::create_symlink(kEngine, dir / "my-engine");
    const std::string program = (dir / "my-engine").string();
    auto help = run_child({program, "--help"});
    // Only the first line depends on the name; the rest of the text is compared in full by the
    // usage test above.
    EXPECT_TRUE(help.out.starts_with("Usage: my-engine <command> [<args>]\n")) << help.out;
    auto bad = run_child({program, "nope"});
    // The hint carries the name as well, and so does the usage line of a subcommand below.
    EXPECT_EQ(bad.err, "Unrecognized argument: nope\nRun my-engine --help for more information.\n");
    auto run_help = run_child({program, "oracle-daemon", "--help"});
    EXPECT_TRUE(run_help.out.starts_with("Usage: my-engine oracle-daemon [--bind <bind>]\n")) << run_help.out;
}

TEST(EngineCommandLine, RefusesAnArgumentThatIsNotUtf8) {
    // The byte 0xFF occurs in no valid UTF-8 text. The dot after it ends the hex escape; a hex
    // digit in its place would be read as part of the escape.
    auto r = run_child({kEngine, "run", "spec\xff.tvs"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The bad byte is shown as U+FFFD, whose UTF-8 bytes are EF BF BD. Unlike the parse errors,
    // this refusal ends without the help hint.
    EXPECT_EQ(r.err, "Invalid utf8: spec\xEF\xBF\xBD.tvs\n");
}

} // namespace
} // namespace tavix::engine_cli_test
