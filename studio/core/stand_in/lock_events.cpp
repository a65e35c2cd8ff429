/*
 * Detects changes to a project's lock file by comparing its hash with the one this process last
 * recorded for the folder, and emits "lock-changed". The record is shared by all callers and
 * guarded by g_mutex, which is released before the event goes out.
 */
#include "studio/core/stand_in/lock_events.hpp"

#include "common/sys.hpp"
#include "studio/core/ctx.hpp"
#include "studio/core/path_compare.hpp"
#include "studio/wire/lock/lock.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace tavix::studio::commands {
namespace {

std::mutex g_mutex;
std::map<std::string, std::optional<std::uint64_t>> g_seen; // by folder text

// An unreadable or absent file gives no hash, which the comparison treats as a state of its own.
std::optional<std::uint64_t> lock_hash(const std::filesystem::path& project) {
    auto text = sys::read_file(lock::path(project).string());
    if (!text) return std::nullopt;
    return lock::fnv1a(*text);
}

} // namespace

bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project) {
    const auto hash = lock_hash(project);
    const std::string key = paths::text(project);
    bool changed = false;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_seen.find(key);
        // On the first look a folder counts as changed only if its lock file could be read. After
        // that, a file that appears or disappears is a change too, since an empty optional differs
        // from any hash.
        changed = it == g_seen.end() ? hash.has_value() : it->second != hash;
        g_seen[key] = hash;
    }
    if (changed) emit_lock_event(ctx, project, {});
    return changed;
}

void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced) {
    ctx->emit("lock-changed", json::Json{{"repoDir", paths::text(project)}, {"synced", synced}});
}

void refresh_project(const Ctx& ctx, const std::filesystem::path& project) {
    // The check emits the event itself when it finds a change, so emitting only otherwise gives
    // one event per refresh.
    if (!check_workspace_change(ctx, project)) emit_lock_event(ctx, project, {});
}

} // namespace tavix::studio::commands
