#pragma once
// The lock watch: whether a project's tavix-specs/tavix.lock was created, removed or changed
// since this process last looked, and "lock-changed" {repoDir, synced}, the signal that a
// project's data changed and must be read again ("synced" names the components; empty means
// the whole project). Besides the lock watch, the loop runner, the snapshot import, the window's
// focus and the demo reset, every command and MCP tool that changes a component's findings, its
// decisions, what its model is checked with or its place on the map sends it once the change
// was taken, naming the component, so that every page and window reads it again.
#include "common/guarded.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::lock_watch {

// The lock fingerprint last seen of each project, as its context keeps it (Ctx::last_seen_locks):
// folders as passed (not canonicalised); never shrinks. A failed holder leaves the table usable.
class LastSeen {
public:
    using Fingerprint = std::optional<std::uint64_t>; // none: the file could not be read
    // Records `now` for the folder; true when it differs from the one recorded before. The first
    // look at a folder records and answers false.
    bool record(const std::filesystem::path& project, Fingerprint now);

private:
    Guarded<std::map<std::filesystem::path::string_type, Fingerprint>> table_{"last seen lock", PoisonPolicy::Ignore};
};

void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced);

// Records the lock file's fingerprint (its FNV-1a hash, or absent) for the folder as passed;
// emits "lock-changed" with nothing synced and answers true when it differs from the one
// recorded before. The first look at a folder records silently.
bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project);

// Exactly one "lock-changed" with nothing synced: the check's when it saw a change, else its own.
void refresh_project(const Ctx& ctx, const std::filesystem::path& project);

} // namespace tavix::studio::lock_watch
