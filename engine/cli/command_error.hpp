#pragma once
// The failure value of a subcommand and its report on standard error.
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::cli {

struct CommandError {
    std::string message;
    std::vector<std::string> causes; // outermost first
    std::optional<std::source_location> location;

    // Records where the error was raised.
    static CommandError raise(std::string message, std::vector<std::string> causes = {},
                              std::source_location where = std::source_location::current());
};

using CommandResult = std::expected<void, CommandError>;

// "Error: {message}", then "\n\nCaused by:" with the causes (numbered when more than one)
// and "\n\nLocation:" with the file and line, each on indented lines; ends with a line break.
std::string error_report(const CommandError& error);

} // namespace tavix::engine::cli
