#pragma once
// Stand-in for the lock-file change check of the loops commands: whether a project's
// tavix-specs/tavix.lock changed since this process last looked, and the lock-changed event.
#include <filesystem>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// Emits lock-changed (with no synchronised names) and answers true when the lock file's hash
// differs from the one last recorded for the folder; records the new hash either way.
bool check_workspace_change(const Ctx& ctx, const std::filesystem::path& project);
void emit_lock_event(const Ctx& ctx, const std::filesystem::path& project, const std::vector<std::string>& synced);
void refresh_project(const Ctx& ctx, const std::filesystem::path& project);

} // namespace tavix::studio::commands
