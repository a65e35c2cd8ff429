/*
 * Checks the pieces the command line is read with: the argument cursor, the launch parsers built
 * on it and the yes/no question. They run in this process, with the environment and the terminal
 * replaced by lambdas, so no case depends on the real ones. Most tests are tables of words and
 * expected results, where a failure is compared by its exact text.
 */
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/cli/prompt.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tavix::studio::cli {
namespace {

// Every item the cursor yields for the words, "--x" for an option, "=v" for a value taken
// right after it, "!text" for a failure (which ends the walk).
std::vector<std::string> walk(std::vector<std::string> words, const std::vector<std::string>& valued) {
    // The cursor does not know which options take a value: the caller decides by calling value(),
    // so the walk needs the list of those that do.
    Args cursor(std::move(words));
    std::vector<std::string> out;
    for (;;) {
        auto item = cursor.next_arg();
        if (!item) {
            out.push_back("!" + item.error());
            return out;
        }
        // An empty item is the end of the words, distinct from the error above.
        if (!*item) return out;
        if (auto* option = std::get_if<Long>(&**item)) {
            out.push_back(option->name);
            // Not calling value() for an option that came with "=v" is what makes the next
            // next_arg() fail with "takes no value".
            if (std::find(valued.begin(), valued.end(), option->name) != valued.end()) {
                auto value = cursor.value();
                if (!value) {
                    out.push_back("!" + value.error());
                    return out;
                }
                out.push_back("=" + *value);
            }
        } else {
            out.push_back(std::get<Positional>(**item).word);
        }
    }
}

// The rows fix where a word belongs: a value may be empty ("--email=") or look like an option
// ("--email --accept-terms"), and "-x", "-" and "--" come through under their own names.
TEST(Args, ReadsOptionsValuesAndPositionals) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> items;
    };
    const std::vector<std::string> valued = {"--email", "--port"};
    const std::vector<Case> cases = {
        {{"--check=yes"}, {"--check", "!--check takes no value"}},
        {{"--email="}, {"--email", "="}},
        {{"--email", "--accept-terms"}, {"--email", "=--accept-terms"}},
        {{"--port"}, {"--port", "!--port needs a value"}},
        {{"-x", "-", "--"}, {"-x", "-", "--"}},
        {{"--port=+80", "a", "--flag=", "b"}, {"--port", "=+80", "a", "--flag", "!--flag takes no value"}},
        {{}, {}},
    };
    // The failure text carries the words, since the table rows have no names.
    for (const auto& c : cases) EXPECT_EQ(walk(c.words, valued), c.items) << ::testing::PrintToString(c.words);
}

// Of several words only the first is named, and an option written "--a=b" is named without its
// value.
TEST(Args, NamesTheFirstUnexpectedWord) {
    EXPECT_TRUE(args::no_arguments("status", {}));
    EXPECT_EQ(args::no_arguments("status", {"a", "b"}).error(), "status takes no arguments (got 'a')");
    EXPECT_EQ(args::no_arguments("logout", {"--a=b"}).error(), "unknown option '--a' (see --help)");
    // A single dash does not make an option, so "-x" is reported as an argument and "--" as an
    // unknown option.
    EXPECT_EQ(args::unexpected("login", Positional{"-x"}), "login takes no arguments (got '-x')");
    EXPECT_EQ(args::unexpected("login", Long{"--"}), "unknown option '--' (see --help)");
}

// Stands in for the process environment; a name outside the map reads as unset, which differs from
// set but empty.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is captured by value because the lookup outlives this call.
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Both launch forms share one word reader; the served options reach it through a callback, which
// is why `--trust-folder` is unknown to the desktop form.
TEST(LaunchArguments, DesktopAndServedOptionSets) {
    struct Case {
        std::vector<std::string> args;
        bool served;
        std::string error; // "" for success
    };
    // Port rows mark the edges: 65536 is one above the largest port, "-1" is taken as the value of
    // `--port` rather than as an option, and "+" has no digits.
    const std::vector<Case> cases = {
        {{"a", "b"}, false, "one workspace at most (got 'a' and 'b')"},
        {{"--verbose"}, false, "unknown option '--verbose' (see --help)"},
        {{"--"}, false, "unknown option '--' (see --help)"},
        {{"-x"}, false, ""},
        {{"--trust-folder"}, false, "unknown option '--trust-folder' (see --help)"},
        {{"--port", "7001"}, true, ""},
        {{"--port=7001"}, true, ""},
        {{"--port", "+7001"}, true, ""},
        {{"--port", "65536"}, true, "--port must be a number (got '65536')"},
        {{"--port", "-1"}, true, "--port must be a number (got '-1')"},
        {{"--port="}, true, "--port must be a number (got '')"},
        {{"--port", "+"}, true, "--port must be a number (got '+')"},
        {{"--port"}, true, "--port needs a value"},
        {{"--no-auth=1"}, true, "--no-auth takes no value"},
        {{"--trust-folder=yes", "ws"}, true, "--trust-folder takes no value"},
        {{"--bind", "0.0.0.0", "ws"}, true, ""},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a port or flag from one case cannot show up in the next.
        ServedOptions served;
        auto got =
            c.served ? parse_in(c.args, served_option_callback(served), env_of({})) : parse_desktop(c.args, env_of({}));
        // got.error() is read only when the expectation fails, that is, when there is an error to
        // read.
        if (c.error.empty())
            EXPECT_TRUE(got) << ::testing::PrintToString(c.args) << ": " << got.error();
        else
            EXPECT_EQ(got ? std::string("success") : got.error(), c.error) << ::testing::PrintToString(c.args);
    }
    ServedOptions served;
    auto launch = parse_in({"--port=+7001", "--bind", "::1", "--no-auth", "--trust-folder", "ws"},
                           served_option_callback(served), env_of({{"TAVIX_STUDIO_DEMO", "1"}}))
                      .value();
    // The leading "+" is dropped, so "--port=+7001" gives the number 7001.
    EXPECT_EQ(served.port, 7001);
    EXPECT_EQ(served.bind, "::1");
    EXPECT_TRUE(served.no_auth);
    EXPECT_EQ(served.trust, true);
    EXPECT_EQ(launch.workspace, "ws");
    EXPECT_TRUE(launch.demo);
    // One switch does not imply the other: only TAVIX_STUDIO_DEMO was set.
    EXPECT_FALSE(launch.demo_telemetry);
}

// Neither trimming nor other words for yes: " 1" and "true" leave both switches off.
TEST(LaunchArguments, DemoSwitchesAreOnOnlyForExactlyOne) {
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {" 1", false}, {"1 ", false}, {"yes", false}, {"true", false}, {"", false}}) {
        auto launch = parse_desktop({}, env_of({{"TAVIX_STUDIO_DEMO", value}, {"TAVIX_STUDIO_DEMO_TELEMETRY", value}}));
        EXPECT_EQ(launch->demo, on) << "'" << value << "'";
        EXPECT_EQ(launch->demo_telemetry, on) << "'" << value << "'";
    }
}

// A terminal over typed lines that keeps what was written.
struct Typed {
    // Each entry is one line as typed, with its line break; an empty queue is the end of input.
    std::deque<std::string> lines;
    std::string written;
    // The terminal's lambdas hold `this`, so the Typed must outlive the Terminal made from it.
    Terminal terminal(bool interactive) {
        return Terminal(
            [this]() -> Result<std::optional<std::string>> {
                if (lines.empty()) return std::optional<std::string>{};
                auto line = lines.front();
                lines.pop_front();
                return std::optional<std::string>{line};
            },
            [this](std::string_view text) -> Status {
                written += text;
                return {};
            },
            interactive);
    }
};

TEST(Confirm, YesOnlyForYOrYes) {
    const Question q{"Trust this folder?", "--trust-folder"};
    // Case and surrounding blanks do not matter, but the word must be whole: "ye" and "yep" are
    // no. An empty line and the end of input are no as well.
    const std::vector<std::pair<std::optional<std::string>, bool>> answers = {
        {"y\n", true},    {"Y\n", true},  {"  yes \t\n", true}, {"YES\n", true}, {"ye\n", false},
        {"yep\n", false}, {"1\n", false}, {"\n", false},        {"n\n", false},  {std::nullopt, false}};
    for (const auto& [line, yes] : answers) {
        Typed typed;
        // No line for nullopt, so confirm meets the end of the input.
        if (line) typed.lines.push_back(*line);
        auto got = typed.terminal(true).confirm(q, std::nullopt);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, yes) << line.value_or("<end>");
        // Asked once only: an unclear answer counts as no and is not followed by another question.
        EXPECT_EQ(typed.written, "Trust this folder? [y/N] ");
    }
    Typed typed;
    // An answer given beforehand settles the question without a terminal; with neither, the error
    // names the option that would have answered it.
    EXPECT_EQ(typed.terminal(false).confirm(q, true).value(), true);
    EXPECT_EQ(typed.terminal(false).confirm(q, std::nullopt).error(),
              "no terminal to ask \"Trust this folder?\" on: answer it with --trust-folder");
    // In both cases nothing was written, so the question never appears where nobody can answer.
    EXPECT_EQ(typed.written, "");
}

} // namespace
} // namespace tavix::studio::cli
