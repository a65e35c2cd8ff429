/*
 * Turns the program's arguments into a Command, or into a ParseExit holding the usage text or an
 * error message, and prints nothing itself. parse_command_line settles the first argument and
 * passes the index of the matching kSubcommands row to parse_subcommand, which walks the rest from
 * left to right and stops at the first problem. That index is the link between the parts: it
 * selects the option table, the usage text and the alternative of Command. The parser and the
 * usage texts read the same tables, so a new option row shows up in both, but a row for run also
 * needs its case in fill_run_option.
 */
#include "engine/cli/command_line.hpp"

#include "common/integer_text.hpp"

#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavix::engine::cli {

// Row i must describe alternative i of Command. The compiler does not check this: two swapped rows
// still build, and each name would then select the other's command.
const std::array<SubcommandInfo, kSubcommandCount> kSubcommands = {{
    {"run", "Run simulation with command-line arguments", LogModeChange::HumanReadable},
    {"simulate-from-stdin", "Run simulation with input from STDIN", LogModeChange::Json},
    {"smart-simulate-from-stdin", "Run observation-aware random simulation with input from STDIN",
     LogModeChange::Unchanged},
    {"test-from-stdin", "Run test with input from STDIN", LogModeChange::Json},
    {"smart-test-from-stdin", "Run observation-aware test execution with input from STDIN", LogModeChange::Unchanged},
    {"repl-from-stdin", "Run REPL evaluator with input from STDIN", LogModeChange::Json},
    {"evaluate-at-state-from-stdin", "Evaluate expressions at a given state from STDIN", LogModeChange::Json},
    {"explain-from-stdin", "Explain an expression at every state of a trace from STDIN", LogModeChange::Json},
    {"mutate-from-stdin", "Simulate a spec under each of a list of mutations from STDIN", LogModeChange::Json},
    {"model-check", "Run DFS state-space exploration with input from STDIN", LogModeChange::Unchanged},
    {"diff-from-stdin", "Compute a behavior diff between two specs with input from STDIN", LogModeChange::Json},
    {"oracle-daemon",
     "Run the Oracle daemon (HTTP server that collects test traces and performs trace replay against a Tavix spec)",
     LogModeChange::Unchanged},
    {"oracle-replay-from-stdin", "Regenerate an oracle run's trace from a recorded seed, with input from STDIN",
     LogModeChange::Unchanged},
}};

// Needs a command that holds an alternative, since the index is used without a range check.
const SubcommandInfo& subcommand_info(const Command& command) {
    return kSubcommands[command.index()];
}

namespace {

constexpr std::size_t kRunIndex = 0;
constexpr std::size_t kOracleDaemonIndex = 11;
// These stop the build when a change to Command shifts either alternative. They do not look at
// kSubcommands, whose rows have to be kept in step by hand.
static_assert(std::is_same_v<std::variant_alternative_t<kRunIndex, Command>, RunArgs>);
static_assert(std::is_same_v<std::variant_alternative_t<kOracleDaemonIndex, Command>, OracleDaemonArgs>);

// Layout of the help listings: names indented by two, descriptions from column 20, lines
// wrapped at 80 columns.
constexpr std::string_view kIndent = "  ";
// Also the limit for names: with its indent, a name of 20 or more characters gets a line of its
// own.
constexpr std::size_t kDescriptionIndent = 20;
constexpr std::size_t kWrapWidth = 80;
constexpr std::string_view kHelpName = "--help, help";
constexpr std::string_view kHelpText = "display usage information";

// The parser and the usage line only distinguish Flag, which takes no value, from the rest. How a
// value is converted is decided by position in fill_run_option, not by this kind.
enum class OptionKind : std::uint8_t { Text, Size, U64, Flag };

struct OptionSpec {
    std::string_view name; // "--init"
    OptionKind kind;
    std::string_view help;
};

// In the order of the usage line.
constexpr std::array<OptionSpec, 9> kRunOptions = {{
    {"--init", OptionKind::Text, "name of the initializer action (default: \"init\")"},
    {"--step", OptionKind::Text, "name of the step action (default: \"step\")"},
    {"--inv", OptionKind::Text, "name of the invariant to check"},
    {"--main", OptionKind::Text, "name of the main module to check (default: computed from filename)"},
    {"--max-steps", OptionKind::Size, "the maximum on the number of steps in every trace (default: 10)"},
    {"--max-samples", OptionKind::Size, "the maximum number of runs to attempt before giving up (default: 10_000)"},
    {"--n-traces", OptionKind::Size, "how many traces to generate (only affects output to out-ktf) (default: 1)"},
    {"--seed", OptionKind::U64, "random seed for reproducibility"},
    {"--mbt", OptionKind::Flag, "whether to produce metadata to be used by model-based testing (default: false)"},
}};
constexpr std::array<OptionSpec, 1> kOracleDaemonOptions = {{
    {"--bind", OptionKind::Text, "address to bind (default: 127.0.0.1:0 for an OS-assigned port)"},
}};

constexpr std::string_view kRunPositional = "file";
constexpr std::string_view kRunPositionalHelp = "the file to read";

// Subcommands without options get an empty span, so the parser rejects every dash argument except
// "--help" and "--", and their usage line has no suffix.
std::span<const OptionSpec> options_of(std::size_t subcommand) {
    if (subcommand == kRunIndex) return kRunOptions;
    if (subcommand == kOracleDaemonIndex) return kOracleDaemonOptions;
    return {};
}

// Characters, not bytes, decide the columns.
std::size_t char_len(std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // as one column.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Pads the line to the description column, or returns false and leaves it alone when it already
// reaches that far. A line of 19 characters gets one space; one of 20 gets none.
bool indent_description(std::string& line) {
    const std::size_t len = char_len(line);
    if (len >= kDescriptionIndent) return false;
    line.append(kDescriptionIndent - len, ' ');
    return true;
}

// The break goes in front of the line, so a listing can follow its heading directly and ends
// without a trailing break.
void new_line(std::string& line, std::string& out) {
    out += '\n';
    out += line;
    line.clear();
}

// One entry of a listing, each of its lines preceded by a line break.
void write_description(std::string& out, std::string_view name, std::string_view description) {
    std::string line(kIndent);
    line += name;
    // "run" takes 5 columns with its indent and is padded with 15 spaces.
    // "smart-simulate-from-stdin" takes 27, so it is flushed alone and the description starts on
    // the next line.
    if (!indent_description(line)) new_line(line, out);
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        const std::size_t space = description.find(' ', start);
        // For the last word space is npos, and substr cuts the oversized count at the end of the
        // text.
        words.push_back(description.substr(start, space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    for (std::size_t i = 0; i < words.size();) {
        // Pads the empty line left by a wrap; on the first line it does nothing if the name was
        // already padded. The word after it is added without a width check, so a word too long for
        // any line still gets placed and the loop advances.
        indent_description(line);
        line += words[i++];
        while (i < words.size()) {
            // The extra 1 is the joining space. A line of 75 characters accepts a word of 4 and
            // ends at exactly 80; a word of 5 moves to the next line.
            if (char_len(line) + char_len(words[i]) + 1 > kWrapWidth) {
                new_line(line, out);
                break;
            }
            line += ' ';
            line += words[i++];
        }
    }
    new_line(line, out);
}

std::string usage_suffix(std::size_t subcommand) {
    std::string s;
    for (const auto& o : options_of(subcommand)) {
        s += " [";
        s += o.name;
        if (o.kind != OptionKind::Flag) {
            s += " <";
            s += o.name.substr(2);
            s += '>';
        }
        s += ']';
    }
    if (subcommand == kRunIndex) {
        s += " [--] <";
        s += kRunPositional;
        s += '>';
    }
    return s;
}

ParseExit error(std::string message) {
    return ParseExit{false, std::move(message)};
}

std::string unrecognized(std::string_view arg) {
    return "Unrecognized argument: " + std::string(arg);
}

// "help" is spelled out because it is a trigger of the parser and has no row in kSubcommands.
std::string missing_subcommand() {
    std::string s = "One of the following subcommands must be present:\n    help";
    for (const auto& info : kSubcommands) {
        s += "\n    ";
        s += info.name;
    }
    return s;
}

constexpr std::string_view kTrailingAfterHelp = "Trailing arguments are not allowed after `help`.";

bool is_help_trigger(std::string_view arg) {
    return arg == "--help" || arg == "help";
}

// Decimal digits with an optional leading "+".
template <typename T> std::optional<std::string> parse_option_number(std::string_view text, T& out) {
    // Returns the failure text, or nullopt on success. On failure out keeps its previous value.
    auto value = parse_unsigned<T>(text);
    if (!value) return std::move(value).error();
    out = *value;
    return std::nullopt;
}

// Where each option of `run` lands, in kRunOptions order.
struct RunSlots {
    RunArgs args;
    // Tracked separately because the values cannot reveal a repeat: "--max-steps 10" stores the
    // same number as the default.
    std::array<bool, kRunOptions.size()> given{};
    bool file_given = false;
};

// The case numbers are row positions in kRunOptions, so reordering the table means renumbering
// here. Row 8, "--mbt", has no case because the caller handles flags before values.
std::optional<std::string> fill_run_option(RunSlots& slots, std::size_t option, std::string_view value) {
    RunArgs& a = slots.args;
    switch (option) {
    case 0:
        a.init = std::string(value);
        return std::nullopt;
    case 1:
        a.step = std::string(value);
        return std::nullopt;
    case 2:
        a.inv = std::string(value);
        return std::nullopt;
    case 3:
        a.main = std::string(value);
        return std::nullopt;
    case 4:
        return parse_option_number(value, a.max_steps);
    case 5:
        return parse_option_number(value, a.max_samples);
    case 6:
        return parse_option_number(value, a.n_traces);
    case 7: {
        // Parsed into a local first, so a.seed is set only from a valid number.
        std::uint64_t seed = 0;
        auto failure = parse_option_number(value, seed);
        if (!failure) a.seed = seed;
        return failure;
    }
    default:
        return std::nullopt;
    }
}

// Turns a runtime index into a compile-time alternative through a table with one maker per type;
// index 1, for example, yields SimulateTavixArgs. The index must be below the number of
// alternatives.
template <std::size_t... I> Command make_empty_command(std::size_t index, std::index_sequence<I...>) {
    static constexpr std::array<Command (*)(), sizeof...(I)> makers = {
        +[]() -> Command { return std::variant_alternative_t<I, Command>{}; }...};
    return makers[index]();
}

ParseResult parse_subcommand(std::string_view cmd, std::size_t subcommand, std::span<const std::string_view> args) {
    const auto options = options_of(subcommand);
    RunSlots run;
    OracleDaemonArgs daemon;
    bool bind_given = false;
    bool options_ended = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // After "--" this block is skipped, so a file named "help" or "-x" can still be given to
        // run.
        if (!options_ended) {
            // Only arguments in option position get here. In "--init help" the word was already
            // consumed as a value, so it names the action and shows no usage.
            if (is_help_trigger(arg)) {
                if (i + 1 < args.size()) return error(std::string(kTrailingAfterHelp));
                // Help as the last argument wins even when the required file is absent, because
                // that check comes after the loop.
                return ParseExit{true, subcommand_usage(cmd, subcommand)};
            }
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            if (arg.starts_with('-')) {
                // The table size stands for "not found"; with an empty table that is the result
                // for every argument. A lone "-" also ends up here as unrecognized.
                std::size_t option = options.size();
                for (std::size_t k = 0; k < options.size(); ++k)
                    if (options[k].name == arg) option = k;
                if (option == options.size()) return error(unrecognized(arg));
                const OptionSpec& spec = options[option];
                // "--mbt" is the only flag in the tables, so it is set directly; a second flag
                // would need a choice here. Repeating it is accepted, unlike the options with
                // values.
                if (spec.kind == OptionKind::Flag) {
                    run.args.mbt = true;
                    continue;
                }
                if (i + 1 >= args.size()) return error("No value provided for option '" + std::string(arg) + "'.");
                // The next argument is taken as it stands, even with a leading dash: "--init
                // --step" sets init to "--step".
                const std::string_view value = args[++i];
                const auto parse_failure = [&](std::string_view reason) {
                    return error("Error parsing option '" + std::string(arg) + "' with value '" + std::string(value) +
                                 "': " + std::string(reason));
                };
                if (subcommand == kRunIndex) {
                    // Checked before conversion, so a repeated option is reported as a duplicate
                    // even if its second value is malformed.
                    if (run.given[option]) return parse_failure("duplicate values provided");
                    run.given[option] = true;
                    if (auto failure = fill_run_option(run, option, value)) return parse_failure(*failure);
                } else {
                    // Only the daemon gets this far besides run, because other subcommands have no
                    // options to match, and "--bind" is its single option.
                    if (bind_given) return parse_failure("duplicate values provided");
                    bind_given = true;
                    daemon.bind = std::string(value);
                }
                continue;
            }
        }
        // The first positional argument of run is the file. A second one, or any positional for
        // another subcommand, falls through to the error below.
        if (subcommand == kRunIndex && !run.file_given) {
            run.args.file = std::string(arg);
            run.file_given = true;
            continue;
        }
        return error(unrecognized(arg));
    }

    if (subcommand == kRunIndex) {
        // Tested after the loop, so a bad argument is reported in preference to the missing file.
        if (!run.file_given)
            return error("Required positional arguments not provided:\n    " + std::string(kRunPositional));
        return TopLevel{std::move(run.args)};
    }
    if (subcommand == kOracleDaemonIndex) return TopLevel{std::move(daemon)};
    return TopLevel{make_empty_command(subcommand, std::make_index_sequence<kSubcommandCount>{})};
}

} // namespace

std::string top_level_usage(std::string_view command_name) {
    std::string out = "Usage: " + std::string(command_name) + " <command> [<args>]\n\nTavix simulator\n\nOptions:";
    write_description(out, kHelpName, kHelpText);
    out += "\n\nCommands:";
    for (const auto& info : kSubcommands) write_description(out, info.name, info.description);
    return out;
}

std::string subcommand_usage(std::string_view command_name, std::size_t subcommand) {
    // The at call throws std::out_of_range for an index outside the table, before any text is
    // built.
    const SubcommandInfo& info = kSubcommands.at(subcommand);
    std::string out = "Usage: " + std::string(command_name) + " " + std::string(info.name) + usage_suffix(subcommand);
    out += "\n\n";
    out += info.description;
    out += "\n\n";
    if (subcommand == kRunIndex) {
        out += "Positional Arguments:";
        write_description(out, kRunPositional, kRunPositionalHelp);
        out += "\n\n";
    }
    out += "Options:";
    for (const auto& o : options_of(subcommand)) write_description(out, o.name, o.help);
    write_description(out, kHelpName, kHelpText);
    return out;
}

// An empty argument list is an error that names the subcommands, not a request for help.
ParseResult parse_command_line(std::string_view command_name, std::span<const std::string_view> args) {
    if (args.empty()) return error(missing_subcommand());
    const std::string_view first = args[0];
    if (is_help_trigger(first)) {
        if (args.size() > 1) return error(std::string(kTrailingAfterHelp));
        return ParseExit{true, top_level_usage(command_name)};
    }
    // There are no positional arguments at this level, so a subcommand cannot follow "--": "--
    // run" reports "run" as unrecognized.
    if (first == "--") {
        if (args.size() == 1) return error(missing_subcommand());
        return error(unrecognized(args[1]));
    }
    for (std::size_t i = 0; i < kSubcommands.size(); ++i)
        if (kSubcommands[i].name == first) return parse_subcommand(command_name, i, args.subspan(1));
    return error(unrecognized(first));
}

std::string command_name(std::string_view argv0) {
    std::string_view path = argv0;
    // Repeats because dropping "/." can expose another slash: "bin//." becomes "bin/" and then
    // "bin". The size checks keep "/" and "/." from being reduced to nothing.
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/" leaves an empty last part, and "." or ".." names no program, so these return argv0
    // unchanged.
    if (last.empty() || last == "." || last == "..") return std::string(argv0);
    return std::string(last);
}

} // namespace tavix::engine::cli
