#pragma once
// The seeded demo project in the data directory: where it lies, and wiping and seeding it
// anew with its old store removed (demo start and the demo's reset).
#include "common/expected.hpp"
#include "studio/core/context/demo_programs.hpp"

#include <filesystem>

namespace tavix::studio::commands::demo_scenario {

std::filesystem::path demo_project_root(const std::filesystem::path& base);
// Wipes and re-seeds the demo folder and removes its old store.
[[nodiscard]] Result<std::filesystem::path> reseed_demo_at(const std::filesystem::path& base,
                                                           const DemoPrograms& programs);

} // namespace tavix::studio::commands::demo_scenario
