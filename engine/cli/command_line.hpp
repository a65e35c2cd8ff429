#pragma once
// The engine's command line: the thirteen subcommands with their argument records, the
// parser and the usage texts. Options are matched exactly ("--init", never "--init=x"),
// each value option takes the next argument as its value, and "--" ends the options.
#include "engine/simulator/run_settings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::engine::cli {

// The run command's settings, read into the record the command takes.
using RunArgs = simulator::RunCommandSettings;

struct OracleDaemonArgs {
    std::string bind = "127.0.0.1:0";
    friend bool operator==(const OracleDaemonArgs&, const OracleDaemonArgs&) = default;
};

// The subcommands without options; each reads its request itself.
#define TAVIX_EMPTY_ARGS(Name)                                                                                         \
    struct Name {                                                                                                      \
        friend bool operator==(const Name&, const Name&) = default;                                                    \
    }
TAVIX_EMPTY_ARGS(SimulateTavixArgs);
TAVIX_EMPTY_ARGS(SmartSimulateTavixArgs);
TAVIX_EMPTY_ARGS(TestTavixArgs);
TAVIX_EMPTY_ARGS(SmartTestTavixArgs);
TAVIX_EMPTY_ARGS(ReplFromStdinArgs);
TAVIX_EMPTY_ARGS(EvaluateAtStateArgs);
TAVIX_EMPTY_ARGS(ExplainArgs);
TAVIX_EMPTY_ARGS(MutateArgs);
TAVIX_EMPTY_ARGS(ModelCheckArgs);
TAVIX_EMPTY_ARGS(DiffTavixArgs);
TAVIX_EMPTY_ARGS(OracleReplayArgs);
#undef TAVIX_EMPTY_ARGS

// One alternative per subcommand, in the order of the help listing (kSubcommands).
using Command = std::variant<RunArgs, SimulateTavixArgs, SmartSimulateTavixArgs, TestTavixArgs, SmartTestTavixArgs,
                             ReplFromStdinArgs, EvaluateAtStateArgs, ExplainArgs, MutateArgs, ModelCheckArgs,
                             DiffTavixArgs, OracleDaemonArgs, OracleReplayArgs>;

struct TopLevel {
    Command command;
    friend bool operator==(const TopLevel&, const TopLevel&) = default;
};

// What the entry does to the logging service's mode before the subcommand runs.
enum class LogModeChange : std::uint8_t { HumanReadable, Json, Unchanged };

struct SubcommandInfo {
    std::string_view name;
    std::string_view description; // the help text of the subcommand
    LogModeChange log_mode;
};

inline constexpr std::size_t kSubcommandCount = std::variant_size_v<Command>;

// Indexed like the alternatives of Command.
extern const std::array<SubcommandInfo, kSubcommandCount> kSubcommands;

const SubcommandInfo& subcommand_info(const Command& command);

// How parsing ended without a command: a help trigger (usage on standard output, status 0)
// or a parse error (the message on standard error, status 1).
struct ParseExit {
    bool help = false;
    std::string text; // the usage text or the parser's message, without a final line break
    friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

using ParseResult = std::variant<TopLevel, ParseExit>;

// Parses the arguments after the program name. `command_name` is the name shown in usage.
ParseResult parse_command_line(std::string_view command_name, std::span<const std::string_view> args);

// The name of the program in usage and error output: the last component of argv[0], or
// argv[0] whole when it has none.
std::string command_name(std::string_view argv0);

std::string top_level_usage(std::string_view command_name);
std::string subcommand_usage(std::string_view command_name, std::size_t subcommand);

} // namespace tavix::engine::cli
