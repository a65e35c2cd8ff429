#pragma once
// The lock watch: whether a project's tavix-specs/tavix.lock was created, removed or changed
// since this process last looked, and "lock-changed" {repoDir, synced}, the signal that a
// project's data changed and must be read again ("synced" names the components; empty means
// the whole project).
#include <filesystem>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::lock_watch {

void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced);

// Records the lock file's fingerprint (its FNV-1a hash, or absent) for the folder as passed;
// emits "lock-changed" with nothing synced and answers true when it differs from the one
// recorded before. The first look at a folder records silently.
bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project);

// Exactly one "lock-changed" with nothing synced: the check's when it saw a change, else its own.
void refresh_project(const Ctx& ctx, const std::filesystem::path& project);

} // namespace tavix::studio::lock_watch
