#pragma once
// The first code of every invocation after the mock switches: which face of the program this
// is (a subcommand, the usage text, or the desktop launch), the usage texts, the release
// check that runs beside a subcommand and the newer-release notice at its end.
#include "common/expected.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::cli::subcommands {

inline constexpr std::string_view kProgram = "tavix-studio";

enum class Subcommand {
    Serve,
    Mcp,
    Login,
    Logout,
    Providers,
    Models,
    Usage,
    Connect,
    Disconnect,
    Status,
    Upgrade,
    ShellCommand
};

std::string_view name_of(Subcommand kind);
// The exact command word; none for any other text (letter case counts).
std::optional<Subcommand> subcommand_named(std::string_view word);

// The served entry (program name, arguments after "serve"): returns when served mode ends.
using ServeFn = std::function<int(std::string_view program, const std::vector<std::string>& args)>;
// Opens an address in the system browser.
using OpenFn = std::function<Status(std::string_view address)>;
// The self-update installer: the installed version, or the failure text.
using InstallFn = std::function<Result<std::string>()>;

struct Handoffs {
    ServeFn serve;
    OpenFn open_in_browser;
    InstallFn install;
};

bool asks_for_help(const std::vector<std::string>& args);
// The whole usage text (ends with a line break).
std::string usage_text();
// The synopsis lines of one subcommand, each ending with a line break.
std::string synopsis(Subcommand kind);
// The usage of one subcommand: synopsis, an empty line, its description.
std::string subcommand_usage(Subcommand kind);
// Appends "  NAME<pad to 15>TEXT\n" and, for a second text, 17 spaces and it.
void described(std::string& text, std::string_view name, const std::vector<std::string_view>& texts);

struct Desktop {
    std::vector<std::string> args;
};
struct Exit {
    int code = 0;
};

// Runs what the arguments (without the program name) ask for: the exit code of a
// subcommand or of the usage text, or the desktop launch with the arguments unchanged.
std::variant<Desktop, Exit> run(std::vector<std::string> args, const Handoffs& handoffs);

// As run(), ending the process for everything but the desktop launch.
std::vector<std::string> dispatch(std::vector<std::string> args, const Handoffs& handoffs);

} // namespace tavix::studio::cli::subcommands
