/*
 * Assembles what is shown of a saved workspace by reading its folders and their project stores,
 * changing none of them. A view is built row by row from the saved entry, and each row derives its
 * project key first, because the search for the stores that may name a seed depends on it. The
 * count of local decisions takes a separate path, through the workspace id. Stores that cannot be
 * read cost a row that detail, not the row itself.
 */
#include "studio/core/workspaces/open/views.hpp"
#include "common/check.hpp"
#include "common/sys.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "studio/core/workspaces/open/saved.hpp"

#include <system_error>

namespace tavix::studio::workspaces::open {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The first located store that records a seed decides, so the order given by locate matters.
// Unreadable documents are passed over.
std::optional<SeededFromRow> seed_row(const DataDir& data_dir, const fs::path& folder, const std::string& key) {
    if (!data_dir) return std::nullopt;
    for (const auto& store : store::locate(*data_dir, folder, key)) {
        auto doc = store::read_doc(store);
        if (doc && doc->seeded_from) return SeededFromRow{folder_name(doc->seeded_from->path), doc->seeded_from->score};
    }
    return std::nullopt;
}

std::uint64_t local_decision_count(const Ctx& ctx, std::string_view id, const fs::path& folder) {
    auto stores = unlisted_stores(ctx, id, {folder});
    // Failure to find the stores is shown as zero, the same as having nothing pending.
    if (!stores) return 0;
    std::uint64_t sum = 0;
    // Two stores with 2 and 3 pending local decisions give 5.
    for (const auto& store : *stores) sum += store::pending(store, store::Decisions::Local);
    return sum;
}

} // namespace

ProjectRow listed_row(const Ctx& ctx, std::string_view id, const fs::path& folder) {
    ProjectRow row;
    row.dir = paths::text(folder);
    row.name = folder_name(folder);
    // Also true when the path exists but is a plain file.
    row.missing = !sys::is_dir(folder);
    // Asked once: the key takes up to two git runs, and every focus change lists each row.
    row.project_key = store::project_key(folder);
    row.seeded_from = seed_row(ctx->app_data_dir(), folder, row.project_key);
    row.local_decisions = local_decision_count(ctx, id, folder);
    return row;
}

WorkspaceView stored_view(const Ctx& ctx, const WorkspaceEntry& entry) {
    WorkspaceView view{entry.id, entry.name, std::nullopt, {}};
    // A folder that has gone still gets its row, so positions match the saved entry.
    for (const auto& folder : entry.projects) view.projects.push_back(listed_row(ctx, entry.id, folder));
    return view;
}

Json to_json(const WorkspaceView& view) {
    auto written = json::to_json(view);
    TAVIX_CHECK_MSG(written.has_value(), "a workspace view holds only text, numbers and booleans");
    return std::move(*written);
}

} // namespace tavix::studio::workspaces::open
