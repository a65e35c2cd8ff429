/*
 * Switches this instance between sets of open projects and announces the result to the registry
 * and the page. open compares the saved entry with the projects already open, locks what is new
 * and closes what left; open_folder and open_at_launch choose a workspace and lead to it.
 * open_member and close_member change a single folder of the open workspace. These writers hold
 * switch_lock, store the new state with set_open and only then announce, because the announced
 * view is built from the context and the saved file.
 */
#include "studio/core/workspaces/open/open.hpp"
#include "common/sys.hpp"

#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/registry/registry.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/open/saved.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::workspaces::open {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Live agent runs of a closing project get this long to stop.
constexpr std::chrono::seconds kCancelWait{5};

bool in_held(const OpenWorkspace& open, const fs::path& dir) {
    return std::any_of(open.held.begin(), open.held.end(),
                       [&](const auto& h) { return paths::same_path(h.first, dir); });
}

// open_member calls this before it adds the folder to either list, so a folder is never in both
// and an old pid never stays beside a new one.
void drop_held(OpenWorkspace& open, const fs::path& dir) {
    std::erase_if(open.held, [&](const auto& h) { return paths::same_path(h.first, dir); });
}

// Stops everything this instance does for a project that leaves, then gives its lock back.
void close_project(const Ctx& ctx, const DataDir& data_dir, const fs::path& folder) {
    ctx->pipeline_controller().suspend_workspace(ctx, folder);
    (void)ctx->run_store()->cancel_live(folder, mcp::runs::CancelledBy::Suspended, kCancelWait);
    ctx->loop_runner().forget(folder);
    // Comes last, since another instance may take the folder as soon as the lock is free. The
    // result of the cancel is ignored, so the lock is given back even when the wait runs out.
    lock::release_project_lock(data_dir, folder);
}

// Orders the announcements of the open workspace: each reads the view, rewrites the registry
// entry and emits while holding it, so the last announcement always reads what the last save
// left. Taken after switch_lock (when that is held) and never while the data directory's lock
// is held; nothing of this module is taken under it.
std::mutex& announcement_lock() {
    static std::mutex lock;
    return lock;
}

void announce_view(const Ctx& ctx) {
    std::lock_guard hold(announcement_lock());
    auto view = current_view(ctx);
    registry::reannounce(ctx);
    ctx->emit(events::kWorkspaceChanged, view);
}

// An unreadable document and an unknown id look the same to the caller: both give none.
std::optional<WorkspaceEntry> entry_of(const Ctx& ctx, std::string_view id) {
    auto doc = read(ctx);
    if (!doc) return std::nullopt;
    const WorkspaceEntry* entry = doc->entry(id);
    if (!entry) return std::nullopt;
    return *entry;
}

} // namespace

// One thread cannot lock a std::mutex twice, so code that holds this guard must not call open,
// open_member or close_member, which take it themselves.
std::unique_lock<std::mutex> serialised(const Ctx& ctx) {
    return std::unique_lock(ctx->switch_lock());
}

// Works on the difference between two sets. With A and B open and an entry that lists B and C, B
// is carried over, C is locked, and A is closed once the new set is stored.
Status open(const Ctx& ctx, std::string_view id, std::optional<fs::path> focus) {
    auto serial = serialised(ctx);
    const WorkspacesDoc doc = TAVIX_TRY(read(ctx));
    const WorkspaceEntry* entry = doc.entry(id);
    if (!entry) return fail(std::string(kNoSuchWorkspace));

    const DataDir data_dir = ctx->app_data_dir();
    const std::vector<fs::path> previous = ctx->open_projects();
    OpenWorkspace next{std::string(id), {}, {}, std::nullopt};
    for (const auto& folder : entry->projects) {
        if (!sys::is_dir(folder) || !trust::workspace_is_trusted(data_dir, folder)) continue;
        // A folder listed twice (a hand-edited file) is still one member.
        if (lists(next.projects, folder) || in_held(next, folder)) continue;
        // This instance already has the lock of a project that stays, so it is not acquired a
        // second time.
        if (lists(previous, folder)) {
            next.projects.push_back(folder);
            continue;
        }
        auto locked = lock::acquire_project_lock(data_dir, folder);
        if (locked) {
            next.projects.push_back(folder);
        } else if (auto* held = std::get_if<lock::HeldBy>(&locked.error().kind)) {
            next.held.emplace_back(folder, held->pid);
        } else {
            log("workspace", "cannot open {}: {}", paths::text(folder), locked.error().message());
        }
    }
    // With `projects` empty no lock was acquired, so this return has nothing to give back and the
    // previous workspace stays open. An entry whose folders are neither opened nor held passes and
    // opens empty.
    if (next.projects.empty() && !next.held.empty()) {
        const auto& [first, pid] = next.held.front();
        return fail(fmt::format("{}: {}", paths::text(first), lock::LockError{lock::HeldBy{pid}}.message()));
    }
    if (focus && lists(next.projects, *focus)) {
        next.focus = focus;
    } else if (!next.projects.empty()) {
        next.focus = next.projects.front();
    }
    const std::vector<fs::path> opened = next.projects;
    ctx->set_open(std::move(next));
    ctx->set_pending_project(std::nullopt);
    // Runs after set_open, so the context no longer lists a project while its work is stopped and
    // its lock released.
    for (const auto& folder : previous)
        if (!lists(opened, folder)) close_project(ctx, data_dir, folder);
    for (const auto& folder : opened)
        if (!lists(previous, folder)) ctx->setup_pipeline().pause_interrupted(ctx, folder);

    auto recorded = update(ctx, [&](WorkspacesDoc& d) -> Status {
        d.last = std::string(id);
        return {};
    });
    // The switch has happened whether or not `last` could be recorded: the registry and the
    // page must hear of it either way.
    announce_view(ctx);
    return recorded;
}

Status open_folder(const Ctx& ctx, const fs::path& dir) {
    if (!sys::is_dir(dir)) return fail(fmt::format("{} is not a directory", paths::text(dir)));
    const fs::path folder = store::canonical(dir);
    const DataDir data_dir = ctx->app_data_dir();
    TAVIX_TRY_VOID(trust::require_trusted_workspace(data_dir, folder));

    const WorkspacesDoc doc = TAVIX_TRY(read(ctx));
    std::optional<std::string> chosen;
    // If W1 and W2 both list the folder and `last` is W2, W1 is chosen first, then replaced by W2,
    // which ends the loop. If `last` is a workspace without the folder, W1 stays chosen.
    for (const auto& entry : doc.workspaces) {
        if (!lists(entry.projects, folder)) continue;
        if (!chosen || entry.id == doc.last) chosen = entry.id;
        if (entry.id == doc.last) break;
    }
    if (!chosen) {
        WorkspaceEntry entry = new_entry(folder);
        chosen = entry.id;
        TAVIX_TRY_VOID(update(ctx, [&](WorkspacesDoc& d) -> Status {
            d.workspaces.push_back(entry);
            return {};
        }));
    }
    TAVIX_TRY_VOID(open(ctx, *chosen, folder));

    // The folder is open by now, so a failure to note it as recent, including a missing data
    // directory, is logged and not returned.
    Status recent = data_dir
                        ? settings_file::update_settings_in(*data_dir, settings_file::remember_recent_folder(folder))
                        : Status(fail(data_dir.error()));
    if (!recent) log("workspaces", "could not record {} as recent: {}", paths::text(folder), recent.error());
    return {};
}

Status open_member(const Ctx& ctx, std::string_view id, const fs::path& dir) {
    auto serial = serialised(ctx);
    auto open = ctx->open_workspace();
    // Success here means there was nothing to do. A member noted as held does get through, so a
    // repeated call tries its lock again.
    if (!open || open->id != id || lists(open->projects, dir)) return {};
    const DataDir data_dir = ctx->app_data_dir();
    auto locked = lock::acquire_project_lock(data_dir, dir);
    if (locked) ctx->setup_pipeline().pause_interrupted(ctx, dir);

    auto current = ctx->open_workspace();
    if (!current) return {};
    if (locked) {
        drop_held(*current, dir);
        current->projects.push_back(dir);
        if (!current->focus) current->focus = dir;
    } else if (auto* held = std::get_if<lock::HeldBy>(&locked.error().kind)) {
        drop_held(*current, dir);
        current->held.emplace_back(dir, held->pid);
    } else {
        return fail(locked.error().message());
    }
    ctx->set_open(std::move(current));
    announce_view(ctx);
    return {};
}

void close_member(const Ctx& ctx, std::string_view id, const fs::path& dir) {
    auto serial = serialised(ctx);
    auto open = ctx->open_workspace();
    if (!open || open->id != id) return;

    std::optional<fs::path> closed; // the member as it was opened
    // Stays empty for a member that another instance holds: this instance has no lock on it to
    // give back, so close_project is not called.
    for (const auto& p : open->projects)
        if (paths::same_path(p, dir)) closed = p;
    std::erase_if(open->projects, [&](const fs::path& p) { return paths::same_path(p, dir); });
    drop_held(*open, dir);
    // Checked after the erase, so the first remaining project takes over: closing A of A and B
    // moves the focus to B, and closing B as well leaves none.
    if (open->focus && paths::same_path(*open->focus, dir)) {
        open->focus = open->projects.empty() ? std::nullopt : std::optional<fs::path>(open->projects.front());
    }
    ctx->set_open(std::move(open));
    if (closed) close_project(ctx, ctx->app_data_dir(), *closed);
    announce_view(ctx);
}

Status open_at_launch(const Ctx& ctx, const cli::Launch& launch, std::optional<fs::path> demo) {
    std::optional<fs::path> folder = launch.workspace_arg();
    if (!folder) folder = demo;
    if (folder) {
        if (demo && paths::same_path(*folder, *demo)) {
            const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
            TAVIX_TRY_VOID(trust::remember_trusted_workspace_in(data_dir, *folder));
        }
        if (trust::workspace_is_trusted(ctx->app_data_dir(), *folder)) return open_folder(ctx, *folder);
        ctx->set_pending_project(*folder);
        return {};
    }
    const WorkspacesDoc doc = TAVIX_TRY(read(ctx));
    // `last` may name a workspace that is no longer saved; then the instance starts with none open
    // and no error.
    if (doc.last && doc.entry(*doc.last)) return open(ctx, *doc.last, std::nullopt);
    return {};
}

std::optional<WorkspaceView> current_view(const Ctx& ctx) {
    auto open = ctx->open_workspace();
    if (!open) return std::nullopt;
    const DataDir data_dir = ctx->app_data_dir();
    auto entry = entry_of(ctx, open->id);
    WorkspaceView view{open->id, entry ? entry->name : std::string(), std::nullopt, {}};
    // The open view always has the key: null when nothing is focused.
    view.focus.emplace(open->focus ? std::optional<std::string>(paths::text(*open->focus)) : std::nullopt);
    // Rows follow the saved entry, which also brings in members that could not be opened. If the
    // entry cannot be read, the opened and held folders stand in for it, and the name is empty.
    for (const auto& folder : entry ? entry->projects : present(*open)) {
        ProjectRow row = listed_row(ctx, open->id, folder);
        row.untrusted = !trust::workspace_is_trusted(data_dir, folder);
        row.opened = lists(open->projects, folder);
        // Set but empty first, so that a row held by no other instance has an empty value instead
        // of no value; a match in `held` then puts the pid in.
        row.held_by.emplace();
        for (const auto& [held, pid] : open->held)
            if (paths::same_path(held, folder)) row.held_by.emplace(pid);
        view.projects.push_back(std::move(row));
    }
    return view;
}

Json current_json(const Ctx& ctx) {
    auto view = current_view(ctx);
    return view ? to_json(*view) : Json(nullptr);
}

void announce(const Ctx& ctx) {
    announce_view(ctx);
}

// None covers three cases: no open workspace, an unreadable document and an id the document does
// not list.
std::optional<std::string> open_name(const Ctx& ctx) {
    auto entry = open_entry(ctx);
    if (!entry) return std::nullopt;
    return entry->name;
}

} // namespace tavix::studio::workspaces::open
