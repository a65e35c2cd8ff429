#pragma once
// The program run as its own mocks: the model server (--mock-loops) and the Tavix compiler
// (--mock-tavix), the demo's shim scripts that re-run it so, and the demo repository.
#include "common/expected.hpp"
#include "studio/core/context/demo_programs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::tavix_studio_mock {

inline constexpr std::string_view kLoopsUsage = "usage: --mock-loops serve --host <dir> [--exit-with stdin]";

// The exit code of a mock when the argument list (program name included) asks for one;
// none for an ordinary start. --mock-tavix wins over --mock-loops.
std::optional<int> dispatch(const std::vector<std::string>& args);

int run_tavix(const std::vector<std::string>& args);
namespace loops {
int run_loops(const std::vector<std::string>& args);
}

// The shim text that re-runs `executable` with `flag`.
std::string shim_text(const std::string& executable, std::string_view flag);
// The executable's path quoted for the shim's `sh`: double quotes when nothing in it is
// special inside them, single quotes otherwise.
std::string quote_for_sh(const std::string& path);

// Writes the shims "tavix" and "loops" into a fresh private folder and points TAVIX_BIN,
// TAVIX_LOOPS_BIN and PATH at them.
[[nodiscard]] Status install_shims();

// Writes the demo repository into the folder (existing files stay) and makes it a git
// repository.
[[nodiscard]] Status seed_demo_project(const std::filesystem::path& folder);

// The shims and the seed as the core reaches them.
DemoPrograms demo_programs();

// The seed table: (relative path, text), in seeding order.
const std::vector<std::pair<std::string, std::string>>& seed_table();

} // namespace tavix::studio::tavix_studio_mock
