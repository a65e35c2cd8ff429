#pragma once
// Stand-in for the desktop command that resumes a project's paused setups: each one recorded
// as paused (only the given component's), in component order, started the way a setup is
// started from the window.
#include "common/expected.hpp"
#include "studio/core/ctx.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio {

// (component, task id) of each setup started, or the first failure's text (stopping there).
Result<std::vector<std::pair<std::string, std::uint64_t>>>
resume_paused_setups(const Ctx& ctx, const std::string& folder, const std::optional<std::string>& component);

} // namespace tavix::studio
