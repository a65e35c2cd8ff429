#pragma once
// "mcp_tool_failed" and "mcp_tool_limit_reached": tool calls of the MCP operator that failed
// or ran into the answer-size or time limit, paced to 5 per key within any 60 seconds.
#include "common/json/json.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::telemetry::mcp_failures {

struct Who {
    std::string tool;
    McpCaller caller; // the model is never sent with these events
    std::optional<std::string> project_id;

    static Who make(std::string tool, McpCaller caller, const json::Json& scope);
    json::Json props() const;
};

struct SizeHit {
    std::uint64_t limit_bytes = 0;
    std::chrono::nanoseconds duration{0};
};
struct TimeHit {
    std::chrono::nanoseconds limit{0};
    std::optional<std::chrono::nanoseconds> duration;
    bool dropped = false;
};
using LimitHit = std::variant<SizeHit, TimeHit>;

void failed(const Who& who, loops_wire::FailureClass failure, bool unsorted, std::chrono::nanoseconds duration);
void limit_reached(const Who& who, const LimitHit& hit);
void clear();

} // namespace tavix::studio::telemetry::mcp_failures
