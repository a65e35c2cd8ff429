#pragma once
// The `mcp_plan` and `mcp_apply` commands: each agent's state in the active project, what
// connecting it writes and where, and how any MCP client reaches this instance.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::client_extensions {

using McpAgent = studio::commands::catalog::McpAgent;
using McpConnection = studio::commands::catalog::McpConnection;
using McpPlan = studio::commands::catalog::McpPlan;

// One agent of the plan, without its display name.
[[nodiscard]] Result<McpAgent> mcp_state(const std::filesystem::path& project, std::string_view kind,
                                         std::string_view exe);
[[nodiscard]] Result<std::vector<McpAgent>> mcp_agents(const std::filesystem::path& project, std::string_view exe);
McpConnection connection(std::string_view exe, std::optional<std::uint16_t> operator_port);
[[nodiscard]] Result<McpPlan> plan_for(const std::filesystem::path& project, std::string_view exe,
                                       std::optional<std::uint16_t> operator_port);

[[nodiscard]] Result<McpPlan> mcp_plan(const Ctx& ctx);
// Connects (disconnects with `remove` true) on the blocking pool, so a hung `claude` (stopped at
// its limit) never holds a command worker.
[[nodiscard]] Result<McpPlan> mcp_apply(const Ctx& ctx, std::string_view kind, std::optional<bool> remove);

} // namespace tavix::studio::client_extensions
