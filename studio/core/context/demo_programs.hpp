#pragma once
// The mock programs and the demo repository, as boot and the demo's reset reach them. The
// program's entry fills this from the mock (tavix_studio_mock::demo_programs) and hands it to
// the context; nothing in the core links the mock.
#include "common/expected.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavix::studio {

// Why a demonstration step fails in an instance the entry gave no mock programs (tests).
inline constexpr std::string_view kNoDemoPrograms = "this instance has no demo programs";

struct DemoPrograms {
    // Writes the shims that re-run this program as its mocks and points the environment at them.
    std::function<Status()> install_shims;
    // Writes the demo repository into the folder (existing files stay) and makes it a git
    // repository.
    std::function<Status(const std::filesystem::path&)> seed_demo_project;
};

} // namespace tavix::studio
