#pragma once
// The dispatch table: for each subcommand, in the order of Command's alternatives, the
// function that runs it.
#include "engine/cli/command_error.hpp"
#include "engine/cli/command_line.hpp"

#include <array>

namespace tavix::engine::cli {

using Handler = CommandResult (*)(const Command&);

extern const std::array<Handler, kSubcommandCount> kHandlers;

// Sets the log mode for the subcommand, then runs it on the calling thread.
[[nodiscard]] CommandResult dispatch(const Command& command);

} // namespace tavix::engine::cli
