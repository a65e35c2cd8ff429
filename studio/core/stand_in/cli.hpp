#pragma once
// Stand-in for the command line: the parsed desktop launch, the mock switches and the
// subcommand dispatcher (which knows the subcommands' names and says they are not built yet).
#include "common/expected.hpp"
#include "studio/core/registry/attached.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::cli {

struct Launch {
    std::optional<std::string> workspace; // WORKSPACE as given
    bool demo = false;                    // TAVIX_STUDIO_DEMO is "1"
    bool demo_telemetry = false;          // TAVIX_STUDIO_DEMO_TELEMETRY is "1"

    // WORKSPACE as a canonical folder (relative to the launch folder; a file stands for its
    // folder); none when no WORKSPACE was given.
    std::optional<std::filesystem::path> workspace_arg() const;
    // Normal without a workspace or in a demo; otherwise what the instance registry says.
    registry::DesktopOutcome desktop_outcome() const;
};

using Environment = std::map<std::string, std::string>;
Environment process_environment();

bool is_demo();

// Runs a built-in mock and exits the process when an argument asks for one.
void dispatch_mock_subcommand(const std::vector<std::string>& args);

Result<Launch> parse_in(const std::vector<std::string>& args, const Environment& env);

namespace dispatch {
using ServeFn = std::function<int(const std::vector<std::string>& args)>;
using OpenFn = std::function<Status(std::string_view address)>;
using UpgradeFn = std::function<Result<std::string>()>;

// Runs a subcommand and exits the process with its status; for a plain desktop launch it
// returns the arguments.
std::vector<std::string> dispatch(bool desktop, std::vector<std::string> args, const ServeFn& serve,
                                  const OpenFn& open_in_browser, const UpgradeFn& upgrade);
} // namespace dispatch

namespace upgrade {
// sh -c "$(curl -fsSL <release host>/install.sh)", prefixed with TAVIX_STUDIO_CHANNEL=<channel>
// for a channel other than stable.
std::string reinstall_line();
} // namespace upgrade

} // namespace tavix::studio::cli
