/*
 * Keeps the document of saved workspaces and decides which folders may enter it. Changes go
 * through update, which reads the file, applies a callback and writes the result under the data
 * directory's lock. create and add_project first pass the folder to admit and stop with a trust
 * request if it is not trusted; add_project then opens the folder too when its workspace is the
 * open one. The two store functions select or delete the stores of folders that no remaining entry
 * lists.
 */
#include "studio/core/workspaces/open/saved.hpp"

#include "common/check.hpp"
#include "common/crypto/crypto.hpp"
#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tavix::json {

template <> struct Record<studio::workspaces::open::WorkspaceEntry> {
    using T = studio::workspaces::open::WorkspaceEntry;
    static constexpr std::string_view name = "WorkspaceEntry";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::name>("name"), field<&T::projects>("projects"));
};

// `last` and `workspaces` may be missing from a file, and `last` is written even when it has no
// value.
template <> struct Record<studio::workspaces::open::WorkspacesDoc> {
    using T = studio::workspaces::open::WorkspacesDoc;
    static constexpr std::string_view name = "WorkspacesDoc";
    static constexpr auto fields =
        entries(field<&T::version>("version"), field<&T::last>("last", Absent::Default, Write::Always),
                field<&T::workspaces>("workspaces", Absent::Default));
};

} // namespace tavix::json

namespace tavix::studio::workspaces::open {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::size_t kIdBytes = 16;

[[nodiscard]] Status create_data_dir(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    return {};
}

// The document built from the older single-folder setting, when there is one.
[[nodiscard]] Result<WorkspacesDoc> from_settings(const fs::path& data_dir) {
    // Settings that cannot be read count as empty, so this ends in an empty document and not in an
    // error.
    Json settings = settings_file::settings_in(data_dir).value_or(Json::object());
    WorkspacesDoc doc;
    if (!settings.is_object()) return doc;
    auto older = settings.find(settings_file::keys::workspace);
    if (older == settings.end() || !older->is_string()) return doc;
    WorkspaceEntry entry = new_entry(store::canonical(fs::path(older->get_ref<const std::string&>())));
    doc.last = entry.id;
    doc.workspaces.push_back(std::move(entry));
    // Saved at once because the id is random: unsaved, the next read would build the entry again
    // under another id, and the one handed out would match nothing. Uses write_in, since update
    // may be the caller through read_in, with the data directory's lock already held.
    TAVIX_TRY_VOID(write_in(data_dir, doc));
    return doc;
}

} // namespace

// The pointer leads into `workspaces`, so it is valid only while this document lives and the
// vector is not changed.
const WorkspaceEntry* WorkspacesDoc::entry(std::string_view id) const {
    for (const auto& e : workspaces)
        if (e.id == id) return &e;
    return nullptr;
}

Result<WorkspaceEntry*> WorkspacesDoc::entry_mut(std::string_view id) {
    for (auto& e : workspaces)
        if (e.id == id) return &e;
    return fail(std::string(kNoSuchWorkspace));
}

bool lists(const std::vector<fs::path>& list, const fs::path& folder) {
    for (const auto& p : list)
        if (paths::same_path(p, folder)) return true;
    return false;
}

Result<WorkspacesDoc> read_in(const fs::path& data_dir) {
    const fs::path file = data_dir / kWorkspacesFile;
    auto text = sys::read_file(file.string());
    if (!text) {
        // Only a file that does not exist leads to the older setting. Other read errors are
        // returned, otherwise update would write a nearly empty document over one that is there
        // but could not be read.
        if (text.error() == ENOENT) return from_settings(data_dir);
        return fail(fmt::format("read {}: {}", paths::text(file), sys::error_text(text.error())));
    }
    if (!is_valid_utf8(*text))
        return fail(fmt::format("read {}: stream did not contain valid UTF-8", paths::text(file)));
    auto doc = json::from_text<WorkspacesDoc>(*text);
    if (!doc) return fail(fmt::format("read {}: {}", paths::text(file), doc.error().to_string()));
    return std::move(*doc);
}

Result<WorkspacesDoc> read(const Ctx& ctx) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return read_in(data_dir);
}

Status write_in(const fs::path& data_dir, const WorkspacesDoc& doc) {
    TAVIX_TRY_VOID(create_data_dir(data_dir));
    Json value = TAVIX_TRY(json::to_json(doc));
    return store::write_json_atomic(data_dir / kWorkspacesFile, value);
}

Status write(const Ctx& ctx, const WorkspacesDoc& doc) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return write_in(data_dir, doc);
}

Status update(const Ctx& ctx, const Change& change) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    TAVIX_TRY_VOID(create_data_dir(data_dir));
    // None when the lock cannot be taken: the change goes on without it.
    auto held = store::hold_data_dir_lock(data_dir);
    // Read here and not taken from the caller, so that the change applies to the latest saved
    // state and not to an earlier copy.
    WorkspacesDoc doc = TAVIX_TRY(read_in(data_dir));
    // An error from the change returns before the write and leaves the file as it was.
    TAVIX_TRY_VOID(change(doc));
    return write_in(data_dir, doc);
}

std::string new_id() {
    auto hex = crypto::random_hex(kIdBytes);
    // Without random data the check fails, so no workspace gets a predictable or empty id.
    TAVIX_CHECK_MSG(hex.has_value(), "secure random source is required for workspace ids");
    return "workspace-" + *hex;
}

std::string folder_name(const fs::path& path) {
    // A path without a last component, such as a root directory, is named by its full text.
    if (auto name = paths::last_name(path)) return lossy_utf8(*name);
    return paths::text(path);
}

WorkspaceEntry new_entry(const fs::path& folder) {
    return WorkspaceEntry{new_id(), folder_name(folder), {folder}};
}

// Ends in one of three ways: an error for something that is not a directory, the canonical path of
// a trusted folder, or a request for trust. Nothing is saved here.
Result<Admitted> admit(const Ctx& ctx, const fs::path& folder) {
    if (!sys::is_dir(folder)) return fail(fmt::format("{} is not a directory", paths::text(folder)));
    fs::path canonical = store::canonical(folder);
    if (trust::workspace_is_trusted(ctx->app_data_dir(), canonical)) return Admitted(std::move(canonical));
    return Admitted(TrustRequired{paths::text(canonical), folder_name(canonical)});
}

Result<AdmitOutcome> create(const Ctx& ctx, const fs::path& folder) {
    Admitted admitted = TAVIX_TRY(admit(ctx, folder));
    if (auto* trust = std::get_if<TrustRequired>(&admitted)) return AdmitOutcome(std::move(*trust));
    WorkspaceEntry entry = new_entry(std::get<fs::path>(admitted));
    TAVIX_TRY_VOID(update(ctx, [&](WorkspacesDoc& doc) -> Status {
        doc.workspaces.push_back(entry);
        return {};
    }));
    return AdmitOutcome(stored_view(ctx, entry));
}

Result<AdmitOutcome> add_project(const Ctx& ctx, std::string_view id, const fs::path& folder) {
    Admitted admitted = TAVIX_TRY(admit(ctx, folder));
    if (auto* trust = std::get_if<TrustRequired>(&admitted)) return AdmitOutcome(std::move(*trust));
    const fs::path canonical = std::get<fs::path>(admitted);
    WorkspaceEntry written = TAVIX_TRY(update<WorkspaceEntry>(ctx, [&](WorkspacesDoc& doc) -> Result<WorkspaceEntry> {
        WorkspaceEntry* entry = TAVIX_TRY(doc.entry_mut(id));
        // A folder already listed is not an error: the entry stays as it is and open_member still
        // runs, which retries a member that another instance held.
        if (!lists(entry->projects, canonical)) entry->projects.push_back(canonical);
        // Returned by value, because `doc` is gone once update returns.
        return *entry;
    }));
    // After the data-directory lock is released: opening takes the open workspace's own locks.
    TAVIX_TRY_VOID(open::open_member(ctx, id, canonical));
    return AdmitOutcome(stored_view(ctx, written));
}

Result<WorkspaceList> list(const Ctx& ctx) {
    WorkspacesDoc doc = TAVIX_TRY(read(ctx));
    WorkspaceList out{doc.last, {}};
    for (const auto& entry : doc.workspaces) out.workspaces.push_back(stored_view(ctx, entry));
    return out;
}

bool is_open(const Ctx& ctx, std::string_view id) {
    auto open = ctx->open_workspace();
    return open && open->id == id;
}

std::optional<WorkspaceEntry> open_entry(const Ctx& ctx) {
    auto open = ctx->open_workspace();
    if (!open) return std::nullopt;
    auto doc = read(ctx);
    if (!doc) return std::nullopt;
    const WorkspaceEntry* entry = doc->entry(open->id);
    if (!entry) return std::nullopt;
    return *entry;
}

Result<std::vector<fs::path>> unlisted_stores(const Ctx& ctx, std::string_view id,
                                              const std::vector<fs::path>& folders) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    const WorkspacesDoc doc = TAVIX_TRY(read_in(data_dir));
    std::vector<fs::path> out;
    for (const auto& folder : folders) {
        bool kept_elsewhere = false;
        // The entry `id` is passed over because it may still list the folder at this point. For W1
        // with A and B, while W2 also lists B, only the stores of A are returned.
        for (const auto& entry : doc.workspaces)
            if (entry.id != id && lists(entry.projects, folder)) kept_elsewhere = true;
        if (kept_elsewhere) continue;
        for (auto& store : store::stores_naming(data_dir, folder)) out.push_back(std::move(store));
    }
    return out;
}

void delete_unlisted_stores(const Ctx& ctx, const WorkspacesDoc& doc, const std::vector<fs::path>& folders) {
    auto data_dir = ctx->app_data_dir();
    if (!data_dir) return;
    for (const auto& folder : folders) {
        // Here every entry counts, so `doc` has to be the document after the removal; with the
        // removed folder still listed, its stores would be kept.
        bool listed = false;
        for (const auto& entry : doc.workspaces)
            if (lists(entry.projects, folder)) listed = true;
        if (listed) continue;
        for (const auto& store : store::stores_naming(*data_dir, folder)) {
            // A store that cannot be deleted is logged, and the rest are still handled.
            auto deleted = store::delete_store(store);
            if (!deleted) log("workspaces", "the store of {} stays: {}", paths::text(folder), deleted.error());
        }
    }
}

// Opened projects come first, then the held ones, without their pids.
std::vector<fs::path> present(const OpenWorkspace& open) {
    std::vector<fs::path> out = open.projects;
    for (const auto& [folder, pid] : open.held) out.push_back(folder);
    return out;
}

} // namespace tavix::studio::workspaces::open
