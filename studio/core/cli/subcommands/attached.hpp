#pragma once
// Running another program with this process's own standard streams (the user's terminal),
// waiting for it to end.
#include "common/expected.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::cli::subcommands {

struct Attached {
    std::string program;
    std::vector<std::string> args; // without the program
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
};

// The exit code (1 for a program ended by a signal), or the system's text when it cannot be
// started. A bare program name is looked up on PATH.
[[nodiscard]] Result<int> run_attached(const Attached& command);

} // namespace tavix::studio::cli::subcommands
