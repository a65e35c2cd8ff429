#pragma once
// The launch arguments of the desktop window and of the served mode: one option loop over
// two option sets, the WORKSPACE argument turned into a project folder, and the terminal
// question that makes an untrusted folder trusted before it is served.
#include "common/expected.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/prompt.hpp"
#include "studio/core/registry/attached.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::cli {

struct Launch {
    std::optional<std::string> workspace; // WORKSPACE as given
    bool demo = false;                    // TAVIX_STUDIO_DEMO is "1"
    bool demo_telemetry = false;          // TAVIX_STUDIO_DEMO_TELEMETRY is "1"

    // WORKSPACE as a canonical folder (relative to the launch folder; a file stands for its
    // folder); none without WORKSPACE or when it names nothing that exists.
    std::optional<std::filesystem::path> workspace_arg() const;
    // Normal without a folder or in a demo; otherwise what the instance registry says.
    registry::DesktopOutcome desktop_outcome() const;
    // Without WORKSPACE and outside a demo: the root of the git checkout holding the folder.
    Launch or_repository_of(const std::filesystem::path& launch_folder) const;
};

// An environment variable; none when unset or not UTF-8.
std::optional<std::string> process_env(const char* name);
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
// TAVIX_STUDIO_DEMO is exactly "1".
bool is_demo();

// Takes one option (its value from the cursor when it has one) or refuses it with a text.
using OptionCallback = std::function<Status(const std::string& name, Args& cursor)>;

[[nodiscard]] Result<Launch> parse_in(std::vector<std::string> args, const OptionCallback& on_option,
                                      const EnvLookup& env = process_env);
// The desktop launch takes no option at all.
[[nodiscard]] Result<Launch> parse_desktop(std::vector<std::string> args, const EnvLookup& env = process_env);

struct ServedOptions {
    std::optional<std::uint16_t> port;
    std::string bind = "127.0.0.1";
    bool no_auth = false;
    std::optional<bool> trust; // "--trust-folder" answers yes
};
// The served option set, filling `into`.
OptionCallback served_option_callback(ServedOptions& into);

// Makes sure the folder is trusted before it is served: asks on the terminal unless
// `answer` was given on the command line.
[[nodiscard]] Status trust_folder(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                  std::optional<bool> answer, const Terminal& terminal);

} // namespace tavix::studio::cli
