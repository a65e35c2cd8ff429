/*
 * Turns the command line and environment into a Launch, or ends the process when a subcommand is
 * named. dispatch exits on a known subcommand and otherwise returns the arguments in the form
 * parse_in takes: at most one workspace, with the demo flags read from the environment. The Launch
 * methods then resolve that workspace to a folder and look up its desktop outcome.
 */
#include "studio/core/stand_in/cli.hpp"

#include "studio/core/build_info.hpp"
#include "studio/core/host_paths.hpp"
#include "studio/core/studio_state.hpp"
#include "studio/mock/entry.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace tavix::studio::cli {
namespace fs = std::filesystem;

namespace {
constexpr std::array<std::string_view, 12> kSubcommands = {"serve",      "mcp",    "login",   "logout",
                                                           "providers",  "models", "usage",   "connect",
                                                           "disconnect", "status", "upgrade", "shell-command"};
}

Environment process_environment() {
    Environment env;
    // The first test covers a null environ, which clearenv can leave behind.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

// Only the exact value "1" counts; "true" does not.
bool is_demo() {
    const char* v = std::getenv("TAVIX_STUDIO_DEMO");
    return v && std::string_view(v) == "1";
}

void dispatch_mock_subcommand(const std::vector<std::string>& args) {
    // Returns to the caller only when the mock gives no exit code for these arguments.
    if (auto code = tavix_studio_mock::dispatch(args)) std::exit(*code);
}

Result<Launch> parse_in(const std::vector<std::string>& args, const Environment& env) {
    Launch launch;
    for (const auto& a : args) {
        // A lone "-" is too short to be an option and is taken as the workspace.
        if (a.size() > 1 && a.starts_with('-')) return fail(fmt::format("unknown option '{}'", a));
        if (launch.workspace)
            return fail(fmt::format("one workspace at most (got '{}' and '{}')", *launch.workspace, a));
        launch.workspace = a;
    }
    auto flag = [&](const char* name) {
        auto it = env.find(name);
        return it != env.end() && it->second == "1";
    };
    launch.demo = flag("TAVIX_STUDIO_DEMO");
    launch.demo_telemetry = flag("TAVIX_STUDIO_DEMO_TELEMETRY");
    return launch;
}

std::optional<fs::path> Launch::workspace_arg() const {
    if (!workspace) return std::nullopt;
    fs::path p(*workspace);
    if (p.is_relative()) {
        // Relative paths count from launch_dir(); when that gives nothing, the path stays
        // relative.
        if (auto base = launch_dir()) p = *base / p;
    }
    std::error_code ec;
    // A file stands for its folder, so "/w/a.txt" becomes "/w". The error code keeps a missing
    // path from throwing, and such a path goes on unchanged.
    if (fs::is_regular_file(p, ec) && p.has_parent_path()) p = p.parent_path();
    return studio_state::canonical(p);
}

registry::DesktopOutcome Launch::desktop_outcome() const {
    auto folder = workspace_arg();
    // A demo launch never consults the registry.
    if (!folder || demo) return registry::Normal{};
    return registry::desktop_outcome(*folder);
}

namespace dispatch {
std::vector<std::string> dispatch(bool, std::vector<std::string> args, const ServeFn& serve, const OpenFn&,
                                  const UpgradeFn&) {
    if (args.empty()) return args;
    for (auto name : kSubcommands) {
        // Only the first argument is compared, so a folder called "status" has to be given as
        // "./status".
        if (args.front() != name) continue;
        // With an empty serve function, "serve" falls through to the message and exit code 2.
        if (name == "serve" && serve) std::exit(serve(std::vector<std::string>(args.begin() + 1, args.end())));
        std::fprintf(stderr, "tavix-studio %s: this subcommand is not built yet\n", args.front().c_str());
        std::exit(2);
    }
    return args;
}
} // namespace dispatch

namespace upgrade {
std::string reinstall_line() {
    const std::string endpoint = build_info::update_endpoint_template();
    std::string channel = "stable";
    if (auto at = endpoint.find("/update/"); at != std::string::npos) {
        // Skips the 8 characters of "/update/", so "/update/beta/x" gives "beta". Without a
        // further slash the rest of the text is the channel.
        auto start = at + 8;
        channel = endpoint.substr(start, endpoint.find('/', start) - start);
    }
    std::string line = fmt::format("sh -c \"$(curl -fsSL {}/install.sh)\"", build_info::release_host());
    // The assignment in front of sh puts the channel in the environment of the install script as
    // well.
    if (channel != "stable") line = fmt::format("TAVIX_STUDIO_CHANNEL={} {}", channel, line);
    return line;
}
} // namespace upgrade

} // namespace tavix::studio::cli
