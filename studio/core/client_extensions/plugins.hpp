#pragma once
// The agents' plug-ins: OpenCode's and pi's folders copied into the project, and Claude Code's
// plug-in published in a local marketplace in the data directory and installed with `claude`
// for the one project.
#include "common/expected.hpp"
#include "studio/core/managed_folders/child.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::client_extensions {

inline constexpr std::string_view kMarketplaceName = "tavix-studio-local";
inline constexpr std::string_view kPluginName = "tavix-studio";
inline constexpr std::string_view kPluginId = "tavix-studio@tavix-studio-local";

// The project-relative paths the installation wrote (empty for Claude Code and agents
// without a plug-in).
[[nodiscard]] Result<std::vector<std::string>>
install(const std::filesystem::path& project, const std::filesystem::path& data_dir, std::string_view agent,
        std::chrono::milliseconds limit = managed_folders::kChildTimeLimit);
[[nodiscard]] Status remove(const std::filesystem::path& project, std::string_view agent,
                            std::chrono::milliseconds limit = managed_folders::kChildTimeLimit);

// Deletes $HOME/.config/opencode/plugin/tavix-studio.js when an earlier release generated it.
[[nodiscard]] Status remove_legacy_opencode_plugin();

// Rewrites {data}/claude-marketplace from the embedded plug-in; answers its path.
[[nodiscard]] Result<std::filesystem::path> write_claude_marketplace(const std::filesystem::path& data_dir);

[[nodiscard]] Result<bool>
claude_plugin_installed_in(const std::filesystem::path& project,
                           std::chrono::milliseconds limit = managed_folders::kChildTimeLimit);

// `claude` with the arguments in the project folder.
[[nodiscard]] Status run_claude(const std::filesystem::path& project, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = managed_folders::kChildTimeLimit);

} // namespace tavix::studio::client_extensions
