#pragma once
// Projects set up with the older loops tool: their tavix-specs/tavix.lock has the older
// shape while the model server knows none of their components yet. The command tells the
// page so and prepares what the user needs to move on (the command-line launcher, the store
// folder and a free archive folder in it); it moves nothing itself.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/folder_answers.hpp"
#include "studio/core/commands/legacy/legacy_lock.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
namespace loop_runner {
struct LoopsView;
}
} // namespace tavix::studio

namespace tavix::studio::commands::legacy_project {

inline constexpr std::string_view kLauncherComment =
    "Tavix Studio's command-line tool: its bundled loops, run as Studio's own.";
inline constexpr std::string_view kLauncherPath = "bin/tavix-loops"; // in the data directory

// Written by its description: a path JSON cannot carry fails the answer with "path contains
// invalid UTF-8 characters".
using LegacyProject = catalog::LegacyProject;

bool legacy(const std::filesystem::path& folder, const loop_runner::LoopsView& view);
// Whether git tracks the lock file. The folder may not be trusted yet: git runs with the
// settings that would start the repository's own programs switched off.
bool lock_tracked(const std::filesystem::path& folder);

// The current UTC date, "YYYY-MM-DD".
std::string today();
// The first of legacy/DATE, legacy/DATE-2, legacy/DATE-3, ... in the store that does not
// exist; nothing is created.
std::filesystem::path archive_dir(const std::filesystem::path& store, std::string_view date);

} // namespace tavix::studio::commands::legacy_project

namespace tavix::studio::commands {

// The body of legacy_project_state.
[[nodiscard]] Result<legacy_project::LegacyProject> legacy_project_state(const Ctx& ctx, const std::string& repo_dir,
                                                                         bool recheck);

} // namespace tavix::studio::commands
