#pragma once
// The `mcp_plan` and `mcp_apply` commands: each agent's state in the active project, what
// connecting it writes and where, and how any MCP client reaches this instance.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::client_extensions {

// One agent object of the plan.
[[nodiscard]] Result<json::Json> mcp_state(const std::filesystem::path& project, std::string_view kind,
                                           std::string_view exe);
[[nodiscard]] Result<json::Json> mcp_agents(const std::filesystem::path& project, std::string_view exe);
json::Json connection(std::string_view exe, std::optional<std::uint16_t> operator_port);
[[nodiscard]] Result<json::Json> plan_for(const std::filesystem::path& project, std::string_view exe,
                                          std::optional<std::uint16_t> operator_port);

[[nodiscard]] Result<json::Json> mcp_plan(const Ctx& ctx);
// Connects or disconnects on the blocking pool, so a hung `claude` (stopped at its limit)
// never holds a command worker.
[[nodiscard]] Result<json::Json> mcp_apply(const Ctx& ctx, std::string_view kind, bool remove);

} // namespace tavix::studio::client_extensions
