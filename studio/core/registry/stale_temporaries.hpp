#pragma once
// Temporary files that interrupted writes leave in the data directory. An atomic write goes
// through a temporary file named after its writer's process; when that process is killed
// between writing and renaming, the file stays for good. An instance start removes those of
// writers that no longer run.
#include <filesystem>

namespace tavix::studio::registry {

// Removes, in `data_dir`, the files named ".settings.json.<pid>.<n>.tmp" and
// ".workspaces.json.<pid>.<n>.tmp", and in its "instances" folder those named
// "<pid>.json.tmp", whose process is not running. Every other name stays. Never fails.
void sweep_stale_temporaries(const std::filesystem::path& data_dir);

} // namespace tavix::studio::registry
