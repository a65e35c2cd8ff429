#pragma once
// The commands that keep the saved workspaces: list, create, rename, add and remove a
// project folder, delete. Where a change touches the workspace open here, the open
// workspace follows it. Stores of folders that no saved workspace lists any longer are
// deleted, after the decisions they have not shared yet were shared.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/workspaces/open/views.hpp"
#include "studio/core/workspaces/share_pending.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

// Takes `dir` out of workspace `id`; its stores go when no saved workspace keeps it.
[[nodiscard]] Status remove_project(const Ctx& ctx, std::string_view id, const std::filesystem::path& dir);
// Deletes a saved workspace other than the open one, and the stores only it kept.
[[nodiscard]] Status delete_workspace(const Ctx& ctx, std::string_view id);

// What sharing decisions needs of this instance: its open projects, its data directory and
// the live connection of an open project.
ShareContext share_context(const Ctx& ctx);
// The model server's command line, with this instance's resource folder.
CommandBuilder loops_command(const Ctx& ctx);

} // namespace tavix::studio::workspaces::open

namespace tavix::studio::workspaces::open {

[[nodiscard]] Result<WorkspaceList> workspaces_list(const Ctx& ctx);
// The new workspace's view, or that the folder must be trusted first.
[[nodiscard]] Result<AdmitOutcome> workspaces_create(const Ctx& ctx, const std::string& dir);
// Errors: "a workspace needs a name", "this workspace no longer exists".
[[nodiscard]] Status workspaces_rename(const Ctx& ctx, const std::string& id, const std::string& name);
[[nodiscard]] Result<AdmitOutcome> workspaces_add_project(const Ctx& ctx, const std::string& id,
                                                          const std::string& dir);
[[nodiscard]] Status workspaces_remove_project(const Ctx& ctx, const std::string& id, const std::string& dir);
// Error: "switch to another workspace first" for the open workspace.
[[nodiscard]] Status workspaces_delete(const Ctx& ctx, const std::string& id);

} // namespace tavix::studio::workspaces::open
