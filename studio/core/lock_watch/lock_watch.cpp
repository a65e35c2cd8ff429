/*
 * Detects changes of a project's lock file by hashing its bytes on each look and comparing the
 * hash with the one stored for that folder. Compare and store happen under one table lock; the
 * event goes out after that lock is released.
 */
#include "studio/core/lock_watch/lock_watch.hpp"

#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/wire/lock/lock.hpp"

#include <map>
#include <optional>

namespace tavix::studio::lock_watch {
namespace {

using Fingerprint = LastSeen::Fingerprint;

Fingerprint fingerprint(const std::filesystem::path& project) {
    auto bytes = sys::read_file(lock::path(project).string());
    // None differs from every hash, so a file that appears or vanishes counts as a change, while
    // two unreadable looks in a row do not.
    if (!bytes) return std::nullopt;
    return lock::fnv1a(*bytes);
}

} // namespace

bool LastSeen::record(const std::filesystem::path& project, Fingerprint now) {
    auto table = table_.lock();
    // try_emplace leaves an existing entry alone, so the old fingerprint is still there to compare
    // with.
    auto [it, first] = table->try_emplace(project.native(), now);
    if (first) return false;
    const bool changed = it->second != now;
    it->second = now;
    return changed;
}

void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced) {
    ctx->emit(events::kLockChanged, {paths::text(project), synced});
}

bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project) {
    const bool changed = ctx->last_seen_locks().record(project, fingerprint(project));
    if (changed) emit_lock_event(ctx, project, {});
    return changed;
}

void refresh_project(const Ctx& ctx, const std::filesystem::path& project) {
    if (!check_workspace_change(ctx, project)) emit_lock_event(ctx, project, {});
}

} // namespace tavix::studio::lock_watch
