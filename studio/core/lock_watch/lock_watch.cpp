#include "studio/core/lock_watch/lock_watch.hpp"

#include "common/guarded.hpp"
#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/wire/lock/lock.hpp"

#include <map>
#include <optional>

namespace tavix::studio::lock_watch {
namespace {

using Fingerprint = std::optional<std::uint64_t>; // none: the file could not be read

// Folders as passed (not canonicalised) to the fingerprint last seen; never shrinks. A failed
// holder leaves the table usable.
Guarded<std::map<std::filesystem::path::string_type, Fingerprint>>& last_seen_lock() {
    static Guarded<std::map<std::filesystem::path::string_type, Fingerprint>> table{"last seen lock",
                                                                                    PoisonPolicy::Ignore};
    return table;
}

Fingerprint fingerprint(const std::filesystem::path& project) {
    auto bytes = sys::read_file(lock::path(project).string());
    if (!bytes) return std::nullopt;
    return lock::fnv1a(*bytes);
}

} // namespace

void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced) {
    json::Json payload = json::Json::object();
    payload["repoDir"] = paths::text(project);
    payload["synced"] = synced;
    ctx->emit("lock-changed", std::move(payload));
}

bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project) {
    const Fingerprint now = fingerprint(project);
    bool changed = false;
    {
        auto table = last_seen_lock().lock();
        auto [it, first] = table->try_emplace(project.native(), now);
        if (!first) {
            changed = it->second != now;
            it->second = now;
        }
    }
    if (changed) emit_lock_event(ctx, project, {});
    return changed;
}

void refresh_project(const Ctx& ctx, const std::filesystem::path& project) {
    if (!check_workspace_change(ctx, project)) emit_lock_event(ctx, project, {});
}

} // namespace tavix::studio::lock_watch
