/*
 * Opens saved workspaces and single folders, and describes the one that is open. open_at_launch()
 * picks a folder or the last workspace, and open_folder() finds or creates the workspace holding a
 * folder; both lead to open(), which does the switch. That takes the locks of arriving projects,
 * replaces the context's state, winds down the projects that left and saves the id as last. The
 * list lives in workspaces.json, which is rewritten under the data directory lock.
 */
#include "studio/core/stand_in/workspaces_open.hpp"

#include "common/log.hpp"
#include "studio/core/commands/settings_file.hpp"
#include "studio/core/ctx.hpp"
#include "studio/core/path_compare.hpp"
#include "studio/core/rt/random.hpp"
#include "studio/core/stand_in/controller.hpp"
#include "studio/core/stand_in/loop_runner.hpp"
#include "studio/core/stand_in/registry.hpp"
#include "studio/core/stand_in/run_store.hpp"
#include "studio/core/studio_state.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::workspaces::open {
namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kFile = "workspaces.json";

Result<Json> read_doc(const fs::path& data_dir) {
    const fs::path file = data_dir / kFile;
    std::error_code ec;
    // No file yet counts as an empty list, so a first launch is not an error.
    if (!fs::exists(file, ec)) return Json{{"version", 1}, {"workspaces", Json::array()}};
    auto doc = studio_state::read_json(file);
    // A damaged file is an error and not an empty list, so callers stop before writing over it. A
    // missing "workspaces" key fails the array check as well.
    if (!doc || !doc->is_object() || !(*doc)["workspaces"].is_array())
        return fail(fmt::format("read {}: not a workspaces document", file.string()));
    return *doc;
}

Status write_doc(const fs::path& data_dir, const Json& doc) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    return studio_state::write_json_atomic(data_dir / kFile, doc);
}

// The pointer leads into doc, so it is valid only while doc lives and is not changed.
const Json* entry_of(const Json& doc, std::string_view id) {
    for (const auto& e : doc["workspaces"]) {
        if (e.is_object() && e.value("id", "") == id) return &e;
    }
    return nullptr;
}

bool contains(const std::vector<fs::path>& list, const fs::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return paths::same_path(p, q); });
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

Status open(const Ctx& ctx, std::string_view id, std::optional<fs::path> focus) {
    // Held until the function returns, so two switches cannot interleave their locking and
    // releasing of projects.
    std::lock_guard serial(ctx->switch_lock());
    const DataDir data = ctx->app_data_dir();
    const fs::path data_dir = TAVIX_TRY(data);
    Json doc = TAVIX_TRY(read_doc(data_dir));
    const Json* entry = entry_of(doc, id);
    if (!entry) return fail("this workspace no longer exists");

    // Taken before anything changes; comparing it with the new list tells which projects stay,
    // arrive or leave.
    std::vector<fs::path> previous = ctx->open_projects();
    OpenWorkspace next{std::string(id), {}, {}, std::nullopt};
    for (const auto& item : (*entry)["projects"]) {
        if (!item.is_string()) continue;
        fs::path folder(item.get<std::string>());
        // A missing or untrusted folder is left out without an error, and the rest of the
        // workspace still opens.
        if (!is_dir(folder) || !trust::workspace_is_trusted(data, folder)) continue;
        // A project that is already open is carried over without acquiring its lock a second time.
        if (contains(previous, folder)) {
            next.projects.push_back(folder);
            continue;
        }
        auto locked = lock::acquire_project_lock(data, folder);
        if (locked) {
            next.projects.push_back(folder);
        } else if (auto* held = std::get_if<lock::HeldBy>(&locked.error().kind)) {
            // Another holder does not fail the switch: the folder is kept with the holder's pid,
            // which current_json() shows as heldBy.
            next.held.emplace_back(folder, held->pid);
        } else {
            log("workspace", "cannot open {}: {}", folder.string(), locked.error().message());
        }
    }
    // Fails only if nothing could be opened and some folder is held elsewhere, naming the first
    // such folder. No lock was gained on this path, since each one gained adds a project, so the
    // previous workspace stays as it was.
    if (next.projects.empty() && !next.held.empty()) {
        return fail(fmt::format("{}: {}", next.held.front().first.string(),
                                lock::LockError{lock::HeldBy{next.held.front().second}}.message()));
    }
    // A wanted focus counts only if its project really opened; otherwise the first project gets
    // it, and with no projects there is no focus.
    if (focus && contains(next.projects, *focus)) {
        next.focus = focus;
    } else if (!next.projects.empty()) {
        next.focus = next.projects.front();
    }
    // Copied because next is moved into the context on the following line.
    const auto projects = next.projects;
    ctx->set_open(std::move(next));
    ctx->set_pending_project(std::nullopt);
    for (const auto& gone : previous) {
        if (contains(projects, gone)) continue;
        // The lock is released last, after the project's work has been suspended, cancelled and
        // forgotten, so that another instance cannot acquire the folder before these calls have
        // returned.
        PipelineController::suspend_workspace(ctx, gone);
        ctx->run_store()->cancel_live(gone, "suspended", std::chrono::seconds(5));
        ctx->loop_runner().forget(gone);
        lock::release_project_lock(data, gone);
    }
    for (const auto& arrived : projects) {
        // Only arriving projects are handled here; those that stayed open are left alone.
        if (!contains(previous, arrived)) setup_pipeline::pause_interrupted(ctx, arrived);
    }
    {
        auto held = studio_state::hold_data_dir_lock(data_dir);
        // Read again under the data directory lock, because the copy from the start may be out of
        // date and writing it back would undo changes saved since.
        Json fresh = TAVIX_TRY(read_doc(data_dir));
        fresh["last"] = std::string(id);
        TAVIX_TRY_VOID(write_doc(data_dir, fresh));
    }
    registry::reannounce(ctx);
    ctx->emit("workspace-changed", current_json(ctx));
    return {};
}

Status open_folder(const Ctx& ctx, const fs::path& dir) {
    if (!is_dir(dir)) return fail(fmt::format("{} is not a directory", dir.string()));
    // Resolved first, so that the trust check, the search below and a new entry use the same form
    // of the path.
    const fs::path folder = studio_state::canonical(dir);
    const DataDir data = ctx->app_data_dir();
    if (!trust::workspace_is_trusted(data, folder))
        return fail(fmt::format("trust this project before Studio can open or run anything in '{}'", folder.string()));
    const fs::path data_dir = TAVIX_TRY(data);
    std::string id;
    {
        std::error_code ec;
        fs::create_directories(data_dir, ec);
        auto held = studio_state::hold_data_dir_lock(data_dir);
        Json doc = TAVIX_TRY(read_doc(data_dir));
        const std::string last = doc.contains("last") && doc["last"].is_string() ? doc["last"].get<std::string>() : "";
        for (const auto& e : doc["workspaces"]) {
            if (!e.is_object() || !e["projects"].is_array()) continue;
            for (const auto& p : e["projects"]) {
                if (!p.is_string() || !paths::same_path(p.get<std::string>(), folder)) continue;
                const std::string this_id = e.value("id", "");
                // The first workspace holding the folder is taken unless the last opened one holds
                // it too. With the folder in a, b and c and last being b, id becomes a, then b,
                // and c changes nothing.
                if (id.empty() || this_id == last) id = this_id;
            }
        }
        if (id.empty()) {
            id = "workspace-" + TAVIX_TRY(random_hex(16));
            doc["workspaces"].push_back(Json{{"id", id},
                                             {"name", paths::last_name(folder).value_or(paths::text(folder))},
                                             {"projects", Json::array({paths::text(folder)})}});
            // Must be saved before open() runs, since open() looks the id up in the file.
            TAVIX_TRY_VOID(write_doc(data_dir, doc));
        }
    }
    // Called after the block has ended, because open() takes the data directory lock itself.
    TAVIX_TRY_VOID(open(ctx, id, folder));
    auto recorded = settings_file::update_settings_in(data_dir, settings_file::remember_recent_folder(folder));
    // The workspace is open by now, so a failure to update the recent list is only logged.
    if (!recorded) log("workspaces", "could not record {} as recent: {}", folder.string(), recorded.error());
    return {};
}

Status open_at_launch(const Ctx& ctx, const cli::Launch& launch, std::optional<fs::path> demo) {
    std::optional<fs::path> folder = launch.workspace_arg();
    // A folder named at launch goes before the demo folder.
    if (!folder) folder = demo;
    const DataDir data = ctx->app_data_dir();
    if (folder) {
        if (demo && paths::same_path(*folder, *demo)) {
            const fs::path data_dir = TAVIX_TRY(data);
            // Only the demo folder is recorded as trusted here, which lets it pass the check below
            // instead of becoming pending.
            TAVIX_TRY_VOID(trust::remember_trusted_workspace_in(data_dir, *folder));
        }
        if (trust::workspace_is_trusted(data, *folder)) return open_folder(ctx, *folder);
        // An untrusted folder is not an error at launch: it is kept as pending, with nothing
        // opened, until a successful switch in open() clears it.
        ctx->set_pending_project(*folder);
        return {};
    }
    const fs::path data_dir = TAVIX_TRY(data);
    Json doc = TAVIX_TRY(read_doc(data_dir));
    if (doc.contains("last") && doc["last"].is_string()) {
        const std::string last = doc["last"].get<std::string>();
        // If the last workspace has since been removed, the launch succeeds with nothing open,
        // where open() would return an error.
        if (entry_of(doc, last)) return open(ctx, last, std::nullopt);
    }
    return {};
}

std::optional<std::string> open_name(const Ctx& ctx) {
    auto open = ctx->open_workspace();
    if (!open) return std::nullopt;
    auto data = ctx->app_data_dir();
    if (!data) return std::nullopt;
    auto doc = read_doc(*data);
    // An unreadable list only costs the name; current_json() then shows an empty one.
    if (!doc) return std::nullopt;
    const Json* entry = entry_of(*doc, open->id);
    if (!entry || !(*entry)["name"].is_string()) return std::nullopt;
    return (*entry)["name"].get<std::string>();
}

Json current_json(const Ctx& ctx) {
    auto open = ctx->open_workspace();
    if (!open) return nullptr;
    const DataDir data = ctx->app_data_dir();
    Json rows = Json::array();
    std::vector<fs::path> members = open->projects;
    // Held folders are listed after the opened ones, so the view also shows projects this instance
    // could not lock.
    for (const auto& [folder, pid] : open->held) members.push_back(folder);
    for (const auto& folder : members) {
        // Existence and trust are checked anew for each view, so a folder deleted after opening
        // shows as both missing and opened. One held by process 4321 has opened false and heldBy
        // 4321.
        Json row{{"dir", paths::text(folder)},
                 {"name", paths::last_name(folder).value_or(paths::text(folder))},
                 {"missing", !is_dir(folder)},
                 {"untrusted", !trust::workspace_is_trusted(data, folder)},
                 {"opened", contains(open->projects, folder)},
                 {"heldBy", nullptr}};
        for (const auto& [held, pid] : open->held) {
            if (paths::same_path(held, folder)) row["heldBy"] = pid;
        }
        rows.push_back(std::move(row));
    }
    return Json{{"id", open->id},
                {"name", open_name(ctx).value_or("")},
                {"focus", open->focus ? Json(paths::text(*open->focus)) : Json(nullptr)},
                {"projects", rows}};
}

// Repeats the last two steps of open() without switching anything.
void announce(const Ctx& ctx) {
    registry::reannounce(ctx);
    ctx->emit("workspace-changed", current_json(ctx));
}

} // namespace tavix::studio::workspaces::open

namespace tavix::studio::commands {

Result<json::Json> workspaces_open_folder(const Ctx& ctx, const std::string& dir) {
    TAVIX_TRY_VOID(workspaces::open::open_folder(ctx, dir));
    // Built after the switch, so the caller gets the new workspace's view; a failed open returns
    // its error instead.
    return workspaces::open::current_json(ctx);
}

Result<json::Json> workspaces_current(const Ctx& ctx) {
    return workspaces::open::current_json(ctx);
}

} // namespace tavix::studio::commands
