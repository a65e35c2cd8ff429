/*
 * Records and reports trust in project folders and lists the recent ones. A folder waiting to be
 * opened sits in the context's pending slot: trusting that folder opens it, and declining empties
 * the slot. Paths are made canonical before trust is stored or looked up, so both sides work on
 * the same form.
 */
#include "studio/core/commands/trust_commands.hpp"
#include "common/sys.hpp"

#include "common/text.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/open/open_commands.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::commands {
namespace fs = std::filesystem;

Status workspace_trust(const Ctx& ctx, const std::string& dir) {
    const fs::path folder = store::canonical(dir);
    if (!sys::is_dir(folder)) return fail(fmt::format("{} is not a directory", paths::text(folder)));
    // Trust is recorded before the folder is opened, and a failure here prevents the opening. If
    // the opening fails instead, nothing here takes the trust back.
    TAVIX_TRY_VOID(workspaces::trust::remember_trusted_workspace(ctx->app_data_dir(), folder));
    auto pending = ctx->pending_project();
    if (pending && paths::same_path(*pending, folder)) {
        TAVIX_TRY(workspaces::open::workspaces_open_folder(ctx, paths::text(folder)));
    }
    return {};
}

std::optional<catalog::TrustStatus> workspace_trust_status(const Ctx& ctx, const std::optional<std::string>& dir) {
    std::optional<fs::path> folder;
    if (dir) folder = fs::path(*dir);
    if (!folder) folder = ctx->pending_project();
    if (!folder) folder = ctx->active_project();
    if (!folder) return std::nullopt;
    const fs::path canonical = store::canonical(*folder);
    auto name = paths::last_name(canonical);
    catalog::TrustStatus status;
    status.dir = paths::text(canonical);
    // Without a last path component the name keeps its default.
    if (name) status.name = lossy_utf8(*name);
    status.trusted = workspaces::trust::workspace_is_trusted(ctx->app_data_dir(), canonical);
    return status;
}

// Stores no refusal: it only empties the pending slot, whichever folder that held.
Status workspace_trust_decline(const Ctx& ctx) {
    ctx->set_pending_project(std::nullopt);
    return {};
}

Result<std::vector<std::string>> workspace_recent(const Ctx& ctx) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    const json::Json settings = settings_file::read_settings_in(data_dir);
    std::vector<std::string> out;
    // Settings of another shape give an empty list; only a missing data directory is an error.
    if (!settings.is_object()) return out;
    auto it = settings.find(std::string(settings_file::keys::recent_workspaces));
    if (it == settings.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        // The type test comes first, so get is reached only for text: ["/a", 7, "/gone"] gives
        // ["/a"] when just "/a" is a directory.
        if (item.is_string() && sys::is_dir(item.get<std::string>())) out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace tavix::studio::commands
