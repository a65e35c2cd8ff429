#pragma once
// What the stdio launcher answers by itself while no running instance holds the project, and
// the two amendments it makes to an instance's initialize answer. Pure functions; every line
// is compact JSON with members in ascending key order.
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::launcher::answers {

using json::Json;

// The MCP protocol versions the launcher knows; any other request gets the default.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";

// The failure of every tool call while the launcher is alone.
mcp::ToolError no_instance();

// The launcher's own initialize response to the request.
Json welcome(const Json& request);
// The response line to a request while alone: ping, tools/list, tools/call, anything else.
std::string answer_alone(const Json& id, const Json& request, std::string_view init_line);
// The tools the launcher lists for the client of the initialize line (an array).
Json listed_alone(std::string_view init_line);
// {"error":{"code","data","message"},"id","jsonrpc"} as one line.
std::string rpc_error_json(const Json& id, int code, const mcp::ToolError& error);
// result.capabilities.tools.listChanged = true when result.capabilities is an object.
Json advertising_list_changed(Json response);
// The notice appended to result.instructions as "Tell the user this once, in your next reply: ...".
Json with_notice(Json response, const std::optional<std::string>& notice);

} // namespace tavix::studio::launcher::answers
