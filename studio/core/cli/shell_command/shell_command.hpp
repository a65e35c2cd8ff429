#pragma once
// The shell command: a small launcher script named "tavix-studio" in ~/.local/bin that
// executes this program, so that a terminal or a coding agent can start it by name. Placing,
// recognising and removing it, for the `shell-command` subcommand and the settings view.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::cli::shell_command {

inline constexpr std::string_view kName = "tavix-studio";
inline constexpr std::string_view kMarker = "Tavix Studio's shell command";
// The search path the settings view judges by: a desktop session's, not a terminal's.
inline constexpr std::string_view kDesktopPath = "/usr/local/bin:/usr/bin:/bin";

struct Places {
    std::filesystem::path user;                  // $HOME/.local/bin
    std::optional<std::filesystem::path> system; // never on Linux

    // Error: "HOME is not set, so there is no ~/.local/bin".
    [[nodiscard]] static Result<Places> here();
    // The line that puts the user folder on PATH for the shell; none when PATH has it.
    std::optional<std::string> hint(std::string_view path_value, const std::optional<std::string>& shell) const;
};

struct OnPath {
    std::filesystem::path path;
};
struct System {
    std::filesystem::path path;
    std::optional<std::filesystem::path> removed;
};
struct User {
    std::filesystem::path path;
    std::optional<std::string> hint;
};
struct Shadowed {
    std::filesystem::path path;
    std::filesystem::path by;
};
using Installed = std::variant<OnPath, System, User, Shadowed>;

struct Remove {
    std::filesystem::path path;
};
struct Install {
    std::filesystem::path from;
    std::filesystem::path to;
};
using Privileged = std::variant<Install, Remove>;
using Asker = std::function<Status(const Privileged&)>;
std::string script(const Privileged& action);

// The three lines of the shim for the program.
[[nodiscard]] Result<std::string> shim_text(const std::filesystem::path& program);

[[nodiscard]] Result<Installed> install(std::string_view name, const std::filesystem::path& program,
                                        const Places& places, std::string_view path_value,
                                        const std::optional<std::string>& shell, const Asker& asker);
[[nodiscard]] Result<std::vector<std::filesystem::path>> uninstall(std::string_view name, const Places& places,
                                                                   const Asker& asker);
std::optional<Installed> status(std::string_view name, const std::filesystem::path& program, const Places& places,
                                std::string_view path_value, const std::optional<std::string>& shell);

// The record of the settings view, the answer of its two commands.
using StatusRecord = commands::catalog::ShellCommandStatus;
[[nodiscard]] Result<StatusRecord> read_status();
[[nodiscard]] Result<StatusRecord> set_installed(bool installed);

// The `shell-command` subcommand.
int run(std::string_view program, std::vector<std::string> args);

} // namespace tavix::studio::cli::shell_command
