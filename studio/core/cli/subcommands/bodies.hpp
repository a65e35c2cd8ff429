#pragma once
// The bodies of the subcommands, each returning its exit code (0, 1, or 2 for a usage error).
#include "studio/core/cli/shell_command/shell_command.hpp"
#include "studio/core/cli/subcommands/dispatch.hpp"
#include "studio/core/cli/subcommands/upgrade.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::cli::subcommands {

namespace login {
int login(std::vector<std::string> args, const OpenFn& open_in_browser);
int logout(std::vector<std::string> args);
} // namespace login

namespace providers {
int terminal_ui(std::string_view program, std::vector<std::string> args);
int login(std::vector<std::string> args);
int models(std::vector<std::string> args);
} // namespace providers

namespace usage {
int report(std::vector<std::string> args);
int limit(std::vector<std::string> args);
} // namespace usage

namespace connect {
int connect(std::string_view program, std::vector<std::string> args);
int disconnect(std::string_view program, std::vector<std::string> args);
} // namespace connect

namespace status {
int status(std::string_view program, const std::vector<std::string>& args);
} // namespace status

} // namespace tavix::studio::cli::subcommands
