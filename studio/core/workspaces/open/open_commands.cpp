/*
 * Runs the commands on the open workspace by calling the functions that do the work and reading
 * the view afterwards; project_focus alone makes its change here.
 */
#include "studio/core/workspaces/open/open_commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/open/saved.hpp"

#include <fmt/format.h>

namespace tavix::studio::workspaces::open {

namespace fs = std::filesystem;

Result<std::optional<WorkspaceView>> workspaces_open(const Ctx& ctx, const std::string& id) {
    // No focus is requested, so the first project that opens gets it.
    TAVIX_TRY_VOID(workspaces::open::open(ctx, id, std::nullopt));
    return workspaces::open::current_view(ctx);
}

Result<std::optional<WorkspaceView>> workspaces_current(const Ctx& ctx) {
    return workspaces::open::current_view(ctx);
}

Result<std::optional<WorkspaceView>> workspaces_open_folder(const Ctx& ctx, const std::string& dir) {
    TAVIX_TRY_VOID(workspaces::open::open_folder(ctx, dir));
    return workspaces::open::current_view(ctx);
}

Status project_focus(const Ctx& ctx, const std::string& dir) {
    // Held across the whole change so that a focus change and an opening never interleave.
    auto serial = workspaces::open::serialised(ctx);
    const fs::path folder = store::canonical(dir);
    auto open = ctx->open_workspace();
    // A member that another instance holds is not in `projects` and cannot be focused.
    if (!open || !workspaces::open::lists(open->projects, folder))
        return fail(fmt::format("{} is not an open project of this workspace", paths::text(folder)));
    open->focus = folder;
    ctx->set_open(std::move(open));
    // announce does not take switch_lock again; its own lock comes after that one in the order.
    workspaces::open::announce(ctx);
    return {};
}

} // namespace tavix::studio::workspaces::open
