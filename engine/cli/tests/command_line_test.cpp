// The command line: how each argument list parses, as a table of cases.
#include "engine/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::cli {
namespace {

// One row of the table: the arguments after the program name, and what parsing them must give.
struct Case {
    std::vector<std::string_view> args;
    std::variant<Command, std::string> expected; // the command, or the parser's message
};

// Builds the expected arguments of a run case: defaults everywhere, spec.tv as the file, then the
// changes of that case. A row therefore names just the fields its options touch, and an option
// that altered another field would show up as a mismatch.
RunArgs run_with(auto&& change) {
    RunArgs a;
    a.file = "spec.tv";
    change(a);
    return a;
}

// Successful rows compare the whole command, failing rows the exact message. The failing rows also
// fix which error wins when an argument list has more than one thing wrong: with "--max-steps 1
// --max-steps x" the second value is reported as a duplicate and not as an invalid digit.
TEST(CommandLine, ParsesEachCaseAsTheTableSays) {
    const std::vector<Case> cases = {
        {{"run", "spec.tv"}, run_with([](RunArgs&) {})},
        {{"run", "--inv", "safe", "spec.tv", "--init", "i", "--step", "s", "--main", "m", "--max-steps", "3",
          "--max-samples", "+7", "--n-traces", "0", "--seed", "18446744073709551615", "--mbt"},
         run_with([](RunArgs& a) {
             // The options stand on both sides of the positional file, so this row also shows that
             // their order is free.
             a.inv = "safe";
             a.init = "i";
             a.step = "s";
             a.main = "m";
             a.max_steps = 3;
             // Given as "+7": one leading plus sign is accepted and dropped.
             a.max_samples = 7;
             a.n_traces = 0;
             // The largest value 64 bits hold. The row further down with a seed one greater,
             // 18446744073709551616, must fail as too large.
             a.seed = 18446744073709551615ULL;
             a.mbt = true;
         })},
        {{"run", "--mbt", "--mbt", "spec.tv"}, run_with([](RunArgs& a) { a.mbt = true; })},
        // After "--" everything is positional, help triggers too.
        {{"run", "--", "--help"}, run_with([](RunArgs& a) { a.file = "--help"; })},
        // An option's value is taken as it is, even when it looks like a trigger.
        {{"run", "--init", "help", "spec.tv"}, run_with([](RunArgs& a) { a.init = "help"; })},
        {{"run", "--init", "a", "--init", "b", "spec.tv"},
         std::string("Error parsing option '--init' with value 'b': duplicate values provided")},
        {{"run", "--max-steps", "1", "--max-steps", "x", "spec.tv"},
         std::string("Error parsing option '--max-steps' with value 'x': duplicate values provided")},
        {{"run", "spec.tv", "--max-steps", "ten"},
         std::string("Error parsing option '--max-steps' with value 'ten': invalid digit found in string")},
        {{"run", "spec.tv", "--max-steps", ""},
         std::string("Error parsing option '--max-steps' with value '': cannot parse integer from empty string")},
        {{"run", "spec.tv", "--max-steps", "+"},
         std::string("Error parsing option '--max-steps' with value '+': invalid digit found in string")},
        {{"run", "spec.tv", "--n-traces", "-1"},
         std::string("Error parsing option '--n-traces' with value '-1': invalid digit found in string")},
        {{"run", "spec.tv", "--seed", "18446744073709551616"},
         std::string("Error parsing option '--seed' with value '18446744073709551616': number too large to fit in "
                     "target type")},
        {{"run", "spec.tv", "--seed", "1 2"},
         std::string("Error parsing option '--seed' with value '1 2': invalid digit found in string")},
        {{"run", "spec.tv", "--seed"}, std::string("No value provided for option '--seed'.")},
        {{"run"}, std::string("Required positional arguments not provided:\n    file")},
        {{"run", "--mbt"}, std::string("Required positional arguments not provided:\n    file")},
        {{"run", "a.tv", "b.tv"}, std::string("Unrecognized argument: b.tv")},
        {{"run", "--init=x", "a.tv"}, std::string("Unrecognized argument: --init=x")},
        {{"run", "-", "a.tv"}, std::string("Unrecognized argument: -")},
        {{"run", "--help", "a.tv"}, std::string("Trailing arguments are not allowed after `help`.")},
        {{"oracle-daemon"}, Command{OracleDaemonArgs{}}},
        {{"oracle-daemon", "--bind", "0.0.0.0:8080"}, Command{OracleDaemonArgs{"0.0.0.0:8080"}}},
        {{"oracle-daemon", "--bind", "a", "--bind", "b"},
         std::string("Error parsing option '--bind' with value 'b': duplicate values provided")},
        {{"oracle-daemon", "--mbt"}, std::string("Unrecognized argument: --mbt")},
        {{"oracle-daemon", "x"}, std::string("Unrecognized argument: x")},
        {{"model-check"}, Command{ModelCheckArgs{}}},
        {{"model-check", "extra"}, std::string("Unrecognized argument: extra")},
        {{"model-check", "--"}, Command{ModelCheckArgs{}}},
        {{"simulate-from-stdin", "--bind", "x"}, std::string("Unrecognized argument: --bind")},
        {{"Run"}, std::string("Unrecognized argument: Run")},
        {{"--version", "run"}, std::string("Unrecognized argument: --version")},
        {{"help", "run"}, std::string("Trailing arguments are not allowed after `help`.")},
        {{"--", "run"}, std::string("Unrecognized argument: run")},
    };
    // The loop runs every row, and a failed ASSERT ends the test at that row, while a failed
    // EXPECT lets the next rows run.
    for (const auto& c : cases) {
        // The arguments joined by spaces, printed with a failure to tell which row it belongs to.
        std::string shown;
        for (auto a : c.args) shown += std::string(a) + " ";
        auto got = parse_command_line("tavix-engine", c.args);
        // The alternative held by the expected value decides the check: a command must parse, a
        // string must be the parser's message.
        if (const auto* command = std::get_if<Command>(&c.expected)) {
            // The message after << is evaluated just when the assertion fails, and then the result
            // does hold a ParseExit, so this std::get does not throw.
            ASSERT_TRUE(std::holds_alternative<TopLevel>(got)) << shown << std::get<ParseExit>(got).text;
            EXPECT_EQ(std::get<TopLevel>(got).command, *command) << shown;
        } else {
            ASSERT_TRUE(std::holds_alternative<ParseExit>(got)) << shown;
            // The false is the help flag: an error exit must not pass for a help request, because
            // engine_main prints help to standard output and returns 0 for it.
            EXPECT_EQ(std::get<ParseExit>(got), (ParseExit{false, std::get<std::string>(c.expected)})) << shown;
        }
    }
}

// Ties three things together: the name in kSubcommands, the position of that entry, and the index
// of the Command alternative that parsing gives. The dispatch table is indexed by that same
// variant index, so an entry out of place here would lead to the wrong subcommand.
TEST(CommandLine, EverySubcommandWithoutOptionsParsesByItsName) {
    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
        const std::string_view name = kSubcommands[i].name;
        // run cannot parse from its name alone, since its file argument is required; the table
        // above covers it.
        if (name == "run") continue;
        const std::vector<std::string_view> args = {name};
        auto got = parse_command_line("tavix-engine", args);
        ASSERT_TRUE(std::holds_alternative<TopLevel>(got)) << name;
        EXPECT_EQ(std::get<TopLevel>(got).command.index(), i) << name;
        // The way back: from the parsed command, subcommand_info must find the entry with the name
        // that was typed.
        EXPECT_EQ(subcommand_info(std::get<TopLevel>(got).command).name, name);
    }
}

// Both spellings, "--help" and "help", are tried at the top level and after a subcommand. The
// usage shown is that of the level where the trigger stands, even after a file and options have
// been read.
TEST(CommandLine, HelpTriggersGiveTheUsageOfWhereTheyStand) {
    // The number given to subcommand_usage is the subcommand's index: 0 is run and 11 is
    // oracle-daemon, so inserting a subcommand before the latter changes it.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--help"}, top_level_usage("eng")},
        {{"help"}, top_level_usage("eng")},
        {{"run", "--help"}, subcommand_usage("eng", 0)},
        {{"run", "spec.tv", "--seed", "1", "help"}, subcommand_usage("eng", 0)},
        {{"oracle-daemon", "help"}, subcommand_usage("eng", 11)},
    };
    for (const auto& [args, usage] : cases) {
        auto got = parse_command_line("eng", args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(got));
        // The true marks a help exit, and the text must equal the usage exactly, program name
        // included.
        EXPECT_EQ(std::get<ParseExit>(got), (ParseExit{true, usage})) << args.back();
    }
    // A value error met before the trigger wins.
    const std::vector<std::string_view> bad = {"run", "--seed", "x", "--help"};
    // Arguments are taken from left to right, so the bad seed "x" stops the parse before "--help"
    // is reached and the exit is an error.
    EXPECT_FALSE(std::get<ParseExit>(parse_command_line("eng", bad)).help);
}

TEST(CommandLine, NamesTheProgramByTheLastComponentOfItsPath) {
    // A trailing slash or "/." is ignored, so "bin/eng/." gives "eng". A path that has no ordinary
    // last component, such as "/", ".." or "a/..", comes back whole, and so does the empty string.
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"tavix-engine", "tavix-engine"},
        {"/usr/bin/tavix-engine", "tavix-engine"},
        {"./bin/eng", "eng"},
        {"bin/eng/", "eng"},
        {"bin/eng/.", "eng"},
        {"/", "/"},
        {"..", ".."},
        {"a/..", "a/.."},
        {"", ""},
    };
    for (const auto& [argv0, name] : cases) EXPECT_EQ(command_name(argv0), name) << argv0;
}

} // namespace
} // namespace tavix::engine::cli
