#pragma once
// The presenter's scenario switches of the demo: marker files in the seeded demo project that
// the mock model server reads, an earlier Studio's lock file, and a mock server that speaks an
// older protocol on its next start. Every switch applies only while the seeded demo project is
// the active project.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands::demo_scenario {

inline constexpr std::string_view kFailNextRun = ".tavix-studio-demo-fail-next-loops-run";
inline constexpr std::string_view kFailNextTriage = ".tavix-studio-demo-fail-next-triage";
inline constexpr std::string_view kDisputeNextFix = ".tavix-studio-demo-dispute-next-fix";
inline constexpr std::string_view kUntriaged = ".tavix-studio-demo-untriaged";
inline constexpr std::string_view kProofsDue = ".tavix-studio-demo-proofs-due";
inline constexpr std::string_view kCoverageOutdated = ".tavix-studio-demo-coverage-outdated";

bool demo_project_open(const Ctx& ctx);
[[nodiscard]] Result<std::filesystem::path> failure_marker(const Ctx& ctx, std::string_view marker);
[[nodiscard]] Status arm_failure(const Ctx& ctx, std::string_view marker, std::string_view content);
bool failure_armed(const Ctx& ctx, std::string_view marker);
std::optional<std::string> marked_component(const Ctx& ctx, std::string_view marker);
[[nodiscard]] Status arm_loops_error(const Ctx& ctx);
[[nodiscard]] Status arm_loops_error_for(const Ctx& ctx, const std::string& loop);
[[nodiscard]] Status arm_loops_late_error(const Ctx& ctx);
[[nodiscard]] Status arm_loops_fix_disputed(const Ctx& ctx);
[[nodiscard]] Status plant_earlier_studios_lock(const Ctx& ctx);
catalog::DemoScenarioState state(const Ctx& ctx);
// Prepares the next mock server start in this instance's host folder and stops the running one.
[[nodiscard]] Status arm_legacy_loops(const Ctx& ctx, bool active);

// The published server of a state folder, stopped: SIGTERM, then SIGKILL, until its socket refuses.
[[nodiscard]] Status stop_for_demo(const std::filesystem::path& state_folder);

} // namespace tavix::studio::commands::demo_scenario

namespace tavix::studio::commands {

// The demo panel's one command: "get", "reset" or a scenario name; answers the state report.
[[nodiscard]] Result<catalog::DemoScenarioState> mock_scenario(const Ctx& ctx, const std::string& name);
[[nodiscard]] Status reset_demo_project(const Ctx& ctx);

} // namespace tavix::studio::commands
