#pragma once
// Stand-in for the built-in mocks and the demo project: the mocks are not built yet (they
// say so and fail), and the demo project is an empty folder with a read-me.
#include "common/expected.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock {

int run_tavix(const std::vector<std::string>& args);
namespace loops {
int run_loops(const std::vector<std::string>& args);
}

} // namespace tavix::studio::tavix_studio_mock

namespace tavix::studio {

// Writes the shim scripts "tavix" and "loops" and puts them first on PATH.
Status install_shims();
// Writes the demo repository into the folder.
Status seed_demo_project(const std::filesystem::path& folder);

} // namespace tavix::studio
