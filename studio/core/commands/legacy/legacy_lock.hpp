#pragma once
// Whether a project's lock file has the shape of the older loops tool, as the runner checks
// before it starts a run and the legacy project command reports it.
#include <filesystem>
#include <string_view>

namespace tavix::studio::commands::legacy_project {

inline constexpr std::string_view kLockPath = "tavix-specs/tavix.lock";

bool legacy_lock(const std::filesystem::path& folder);

} // namespace tavix::studio::commands::legacy_project
