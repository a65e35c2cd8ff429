#pragma once
// What the page is shown of saved workspaces and their project folders: built afresh for
// every request from workspaces.json and the project stores, never cached.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

struct WorkspaceEntry;

// The store a project's store was seeded from.
struct SeededFromRow {
    std::string name; // display name of the seed's checkout
    double score = 0;
};

// A row's open state; only the open workspace's rows carry it.
struct OpenProjectRow {
    bool untrusted = false;
    bool opened = false;                  // this instance opened the member
    std::optional<std::uint32_t> held_by; // another instance holds it
};

struct ProjectRow {
    std::string dir;
    std::string name;
    bool missing = false; // not an existing directory now
    std::string project_key;
    std::optional<SeededFromRow> seeded_from;
    // Local decisions in the stores that would leave with the folder; left out when 0.
    std::uint64_t local_decisions = 0;
    std::optional<OpenProjectRow> open;

    // The row of one folder of workspace `id`, without open state.
    static ProjectRow listed(const Ctx& ctx, std::string_view id, const std::filesystem::path& folder);
};

struct WorkspaceView {
    std::string id;
    std::string name;
    // Absent in a stored view; in the open workspace's view the focused folder, or null.
    std::optional<std::optional<std::string>> focus;
    std::vector<ProjectRow> projects;

    // A saved entry's view: no focus, listed rows in the entry's order.
    static WorkspaceView stored(const Ctx& ctx, const WorkspaceEntry& entry);
};

struct WorkspaceList {
    std::optional<std::string> last; // as stored, even when no entry has it
    std::vector<WorkspaceView> workspaces;
};

// The answer in place of a view when a folder must be trusted first.
struct TrustRequired {
    std::string dir; // canonical
    std::string name;
};

// What admitting a folder into a workspace gives the page.
using AdmitOutcome = std::variant<WorkspaceView, TrustRequired>;

json::Json to_json(const SeededFromRow& row);
json::Json to_json(const ProjectRow& row);
json::Json to_json(const WorkspaceView& view);
json::Json to_json(const WorkspaceList& list);
json::Json to_json(const TrustRequired& answer);
// Paths reach these records as text already (invalid UTF-8 replaced), so writing cannot
// fail; the result type is the command answer's.
[[nodiscard]] Result<json::Json> to_json(const AdmitOutcome& outcome);

} // namespace tavix::studio::workspaces::open
