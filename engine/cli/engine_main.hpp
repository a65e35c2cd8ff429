#pragma once
#include <span>
#include <string_view>

namespace tavix::engine {

// The whole program behind main(): start the parent watch, check and parse the arguments,
// set the log mode, run the chosen subcommand; returns the exit status (0 or 1).
int engine_main(std::span<const std::string_view> args);

} // namespace tavix::engine
