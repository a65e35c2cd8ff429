#include "studio/core/workspaces/open/views.hpp"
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
    if (!stores) return 0;
    std::uint64_t sum = 0;
    for (const auto& store : *stores) sum += store::pending(store, store::Decisions::Local);
    return sum;
}

} // namespace

ProjectRow ProjectRow::listed(const Ctx& ctx, std::string_view id, const fs::path& folder) {
    ProjectRow row;
    row.dir = paths::text(folder);
    row.name = folder_name(folder);
    row.missing = !sys::is_dir(folder);
    // Asked once: the key takes up to three git runs, and every focus change lists each row.
    row.project_key = store::project_key(folder);
    row.seeded_from = seed_row(ctx->app_data_dir(), folder, row.project_key);
    row.local_decisions = local_decision_count(ctx, id, folder);
    return row;
}

WorkspaceView WorkspaceView::stored(const Ctx& ctx, const WorkspaceEntry& entry) {
    WorkspaceView view{entry.id, entry.name, std::nullopt, {}};
    for (const auto& folder : entry.projects) view.projects.push_back(ProjectRow::listed(ctx, entry.id, folder));
    return view;
}

Json to_json(const SeededFromRow& row) {
    return Json{{"name", row.name}, {"score", row.score}};
}

Json to_json(const ProjectRow& row) {
    Json out{{"dir", row.dir}, {"name", row.name}, {"missing", row.missing}, {"projectKey", row.project_key}};
    if (row.seeded_from) out["seededFrom"] = to_json(*row.seeded_from);
    if (row.local_decisions != 0) out["localDecisions"] = row.local_decisions;
    if (row.open) {
        out["untrusted"] = row.open->untrusted;
        out["opened"] = row.open->opened;
        out["heldBy"] = row.open->held_by ? Json(*row.open->held_by) : Json(nullptr);
    }
    return out;
}

Json to_json(const WorkspaceView& view) {
    Json rows = Json::array();
    for (const auto& row : view.projects) rows.push_back(to_json(row));
    Json out{{"id", view.id}, {"name", view.name}, {"projects", std::move(rows)}};
    if (view.focus) out["focus"] = *view.focus ? Json(**view.focus) : Json(nullptr);
    return out;
}

Json to_json(const WorkspaceList& list) {
    Json views = Json::array();
    for (const auto& view : list.workspaces) views.push_back(to_json(view));
    return Json{{"last", list.last ? Json(*list.last) : Json(nullptr)}, {"workspaces", std::move(views)}};
}

Json to_json(const TrustRequired& answer) {
    return Json{{"dir", answer.dir}, {"name", answer.name}, {"trustRequired", true}};
}

Result<Json> to_json(const AdmitOutcome& outcome) {
    return std::visit([](const auto& v) { return to_json(v); }, outcome);
}

} // namespace tavix::studio::workspaces::open
