#pragma once
// Folder trust: nothing is opened or run in a folder until the user trusted it. Trusted
// folders are kept, canonical, in trustedWorkspaces of settings.json.
#include "common/expected.hpp"
#include "studio/core/host/data_dir.hpp"

#include <filesystem>

namespace tavix::studio::workspaces::trust {

bool workspace_is_trusted_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder);
// False when the host has no data directory.
bool workspace_is_trusted(const DataDir& data_dir, const std::filesystem::path& folder);

// "trust this project before Studio can open or run anything in '{folder}'", the folder as
// the caller named it.
[[nodiscard]] Status require_trusted_workspace(const DataDir& data_dir, const std::filesystem::path& folder);

[[nodiscard]] Status remember_trusted_workspace_in(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& folder);
[[nodiscard]] Status remember_trusted_workspace(const DataDir& data_dir, const std::filesystem::path& folder);

} // namespace tavix::studio::workspaces::trust
