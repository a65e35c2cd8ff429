#pragma once
// Tool arguments that carry leaked tool-call markup: the agent switched out of JSON partway
// through, so one value holds the rest of the call as text and its other arguments never
// arrived. Such a call is refused before any argument is read.
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::mcp::malformed {

struct Break {
    std::string path; // "" for the arguments value itself
    std::vector<std::string> names;
};

// Depth first (object members in key order, array elements in order); the first string that
// names at least one `<parameter name="...">` wins.
std::optional<Break> find_break(const json::Json& value, const std::string& path = {});
// Nothing, or the malformed refusal naming the break (no next-step hint).
std::optional<ToolError> check(std::string_view tool, const json::Json& arguments);

} // namespace tavix::studio::mcp::malformed
