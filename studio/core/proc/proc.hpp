#pragma once
// The process helpers the rest of the program shares: stopping a started child through its
// systemd scope or its process group, signalling, cleaning the environment a child inherits
// from a packaged image, finding executables on a search path, and launcher scripts.
#include "common/expected.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::proc {

// A child started as the leader of its own process group, maybe inside a systemd scope.
struct StartedProcess {
    std::optional<std::string> scope; // the scope unit's name
    std::int32_t pid = 0;
};

// Stops the scope (systemd then signals everything in it), or else sends SIGTERM to the
// process group, waits up to 2 seconds for it to go, and sends SIGKILL. Never fails.
void stop(const StartedProcess& process);

enum class Target { Process, Group };

// Refuses pids below 2 (nothing is sent); otherwise whether kill succeeded.
bool signal(Target target, std::int32_t pid, int signo);

// One change of a child's environment: a new value, or removal (none).
struct EnvFix {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const EnvFix&) const = default;
};

// What a child must not inherit from a packaged image mounted at `appdir`: search paths
// lose their entries inside the image, single paths inside it are removed. `environment`
// is this process's environment in the system's order.
std::vector<EnvFix> bundle_env_fixes(const std::filesystem::path& appdir,
                                     const std::vector<std::pair<std::string, std::string>>& environment);

// Applies bundle_env_fixes of this process's environment to the command when APPDIR is set;
// without APPDIR the command keeps the inherited environment.
void host_env(Command& command);

// Every folder of `search_path` (":"-separated) joined with `name` that is a regular file
// with an execute bit (links followed), in search-path order.
std::vector<std::filesystem::path> cli_paths_in(std::string_view search_path, std::string_view name);

using LauncherVars = std::vector<std::pair<std::string, std::string>>;

// The text in single quotes for a POSIX shell, each "'" written as '\''.
std::string sh_quote(std::string_view text);

// "#!/bin/sh", "# " + comment, one "export NAME=value" line per variable, then
// "exec program "$@"". Line breaks in the comment become spaces; a variable name that is not
// a shell identifier is refused ("not a shell variable name: {}"), since both are written
// into an executable script.
[[nodiscard]] Result<std::string> launcher_script(std::string_view comment, const std::filesystem::path& program,
                                                  const LauncherVars& vars);

// Writes the script beside `path` (extension replaced by "partial"), makes it executable and
// renames it over `path`.
[[nodiscard]] Result<std::filesystem::path> install_launcher(const std::filesystem::path& path,
                                                             std::string_view comment,
                                                             const std::filesystem::path& program,
                                                             const LauncherVars& vars);

// systemctl --user ARGS: its standard output, or its trimmed standard error when it exits
// with another status than 0, or "systemctl: {}" when it cannot be started.
[[nodiscard]] Result<std::string> systemctl(const std::vector<std::string>& args);

} // namespace tavix::studio::proc
