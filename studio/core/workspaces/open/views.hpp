#pragma once
// What the page is shown of saved workspaces and their project folders: built afresh for
// every request from workspaces.json and the project stores, never cached.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"

#include <filesystem>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

struct WorkspaceEntry;

// The records are the answers of the workspace commands.
using SeededFromRow = studio::commands::catalog::SeededFromRow;
using ProjectRow = studio::commands::catalog::ProjectRow;
using WorkspaceView = studio::commands::catalog::WorkspaceView;
using WorkspaceList = studio::commands::catalog::WorkspaceList;
using TrustRequired = studio::commands::catalog::TrustRequired;
using AdmitOutcome = studio::commands::catalog::AdmitOutcome;

// The row of one folder of workspace `id`, without open state.
ProjectRow listed_row(const Ctx& ctx, std::string_view id, const std::filesystem::path& folder);
// A saved entry's view: no focus, listed rows in the entry's order.
WorkspaceView stored_view(const Ctx& ctx, const WorkspaceEntry& entry);

// As the page receives it, for the workspace-changed event. Paths reach the view as text
// already (invalid UTF-8 replaced), so writing cannot fail.
json::Json to_json(const WorkspaceView& view);

} // namespace tavix::studio::workspaces::open
