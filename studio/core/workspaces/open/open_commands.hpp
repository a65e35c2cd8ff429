#pragma once
// The commands of the open workspace: open a saved workspace or a single folder, read the
// open workspace, focus one of its projects. The desktop window and the served mode share
// these bodies.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/workspaces/open/views.hpp"

#include <optional>

#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

// The view of the open workspace after opening it.
[[nodiscard]] Result<std::optional<WorkspaceView>> workspaces_open(const Ctx& ctx, const std::string& id);
// The view of the open workspace, or none.
[[nodiscard]] Result<std::optional<WorkspaceView>> workspaces_current(const Ctx& ctx);
// The body of workspaces_open_folder (and of workspace_trust once the folder is trusted).
[[nodiscard]] Result<std::optional<WorkspaceView>> workspaces_open_folder(const Ctx& ctx, const std::string& dir);
// Error: "{} is not an open project of this workspace", the canonical folder.
[[nodiscard]] Status project_focus(const Ctx& ctx, const std::string& dir);

} // namespace tavix::studio::workspaces::open
