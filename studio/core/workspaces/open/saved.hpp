#pragma once
// The saved workspaces: workspaces.json in the data directory, with the id of the workspace
// opened last. Every change is a read-modify-write under the data-directory lock, so
// instances changing the file at the same time never lose each other's change.
#include "common/expected.hpp"
#include "studio/core/context/open_workspace.hpp"
#include "studio/core/workspaces/open/views.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

inline constexpr std::string_view kWorkspacesFile = "workspaces.json";
inline constexpr std::string_view kNoSuchWorkspace = "this workspace no longer exists";

struct WorkspaceEntry {
    std::string id; // "workspace-" and 32 hex digits; compared as exact text
    std::string name;
    std::vector<std::filesystem::path> projects; // canonical when added, in the order added
};

struct WorkspacesDoc {
    std::uint32_t version = 1; // written back as read, never compared
    std::optional<std::string> last;
    std::vector<WorkspaceEntry> workspaces;

    const WorkspaceEntry* entry(std::string_view id) const;
    // Error: "this workspace no longer exists".
    [[nodiscard]] Result<WorkspaceEntry*> entry_mut(std::string_view id);
};

// workspaces.json of the data directory. A missing file is built from the older
// single-folder setting "workspace" (and then written) or is an empty document (not written).
[[nodiscard]] Result<WorkspacesDoc> read(const Ctx& ctx);
[[nodiscard]] Result<WorkspacesDoc> read_in(const std::filesystem::path& data_dir);

// Replaces workspaces.json atomically; takes no lock (see update).
[[nodiscard]] Status write(const Ctx& ctx, const WorkspacesDoc& doc);
[[nodiscard]] Status write_in(const std::filesystem::path& data_dir, const WorkspacesDoc& doc);

// Read, change, write under the data-directory lock; a change that fails writes nothing.
using Change = std::function<Status(WorkspacesDoc& doc)>;
[[nodiscard]] Status update(const Ctx& ctx, const Change& change);

template <typename R>
[[nodiscard]] Result<R> update(const Ctx& ctx, const std::function<Result<R>(WorkspacesDoc& doc)>& change) {
    std::optional<R> out;
    auto done = update(ctx, [&](WorkspacesDoc& doc) -> Status {
        out.emplace(TAVIX_TRY(change(doc)));
        return {};
    });
    if (!done) return std::unexpected(std::move(done).error());
    return std::move(*out);
}

// "workspace-" and 32 lowercase hex digits from the system's secure random source; the
// program stops when there is none.
std::string new_id();
WorkspaceEntry new_entry(const std::filesystem::path& folder);

// The folder's last component as text, or the whole path when it has none.
std::string folder_name(const std::filesystem::path& path);

// A folder checked before it joins a workspace: its canonical path, or the trust-required
// answer. Error: "{} is not a directory", the folder as the caller named it.
using Admitted = std::variant<std::filesystem::path, TrustRequired>;
[[nodiscard]] Result<Admitted> admit(const Ctx& ctx, const std::filesystem::path& folder);

// Saves a new workspace of the one folder; opens nothing and leaves `last` alone.
[[nodiscard]] Result<AdmitOutcome> create(const Ctx& ctx, const std::filesystem::path& folder);
// Adds the folder to a saved workspace and, when that workspace is open here, opens it.
[[nodiscard]] Result<AdmitOutcome> add_project(const Ctx& ctx, std::string_view id,
                                               const std::filesystem::path& folder);

[[nodiscard]] Result<WorkspaceList> list(const Ctx& ctx);

bool is_open(const Ctx& ctx, std::string_view id);
// The saved entry of the open workspace; none when nothing is open, the file cannot be read
// or the entry is gone.
std::optional<WorkspaceEntry> open_entry(const Ctx& ctx);

// The stores of `folders` that would be left without a workspace if workspace `id` let them
// go: those of each folder that no other saved workspace lists.
[[nodiscard]] Result<std::vector<std::filesystem::path>>
unlisted_stores(const Ctx& ctx, std::string_view id, const std::vector<std::filesystem::path>& folders);
// Deletes the stores of each folder that `doc` no longer lists; a store that cannot go stays
// and is reported on standard error. Never fails.
void delete_unlisted_stores(const Ctx& ctx, const WorkspacesDoc& doc,
                            const std::vector<std::filesystem::path>& folders);

// Every member of the open workspace: those opened here, then those another instance holds.
std::vector<std::filesystem::path> present(const OpenWorkspace& open);

// Whether `list` holds `folder`, compared component by component.
bool lists(const std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);

} // namespace tavix::studio::workspaces::open
