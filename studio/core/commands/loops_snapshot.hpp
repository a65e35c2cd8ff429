#pragma once
// Project snapshots: the project's model server writes its whole state for the project to a
// folder, or loads it back from one; this side only names the folder, passes its own process
// id and, after a load, has the project read again.
#include "common/expected.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/wire/loops_wire/sync.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio::commands {

// The folder as given, and this process's id.
loops_wire::SnapshotParams params(const std::filesystem::path& folder);

// The shared operations (the MCP operator's export and import tools use them too).
rt::Task<Result<loops_wire::SnapshotResult>> export_project(loop_runner::ClientPtr client, std::filesystem::path dest);
// Loads, then re-reads the project's view (a failed read is only logged) and sends exactly
// one "lock-changed" with nothing synced.
rt::Task<Status> import_project(Ctx ctx, loop_runner::ClientPtr client, std::filesystem::path project,
                                std::filesystem::path source);

// The commands: the folder the server reports it wrote; nothing.
[[nodiscard]] Result<std::string> loops_project_export(const Ctx& ctx, const std::string& repo_dir,
                                                       const std::string& dest);
[[nodiscard]] Status loops_project_import(const Ctx& ctx, const std::string& repo_dir, const std::string& source);

} // namespace tavix::studio::commands
