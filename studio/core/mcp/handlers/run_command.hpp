#pragma once
// The loops "run" command that a run-starting tool's arguments make.
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/wire/loops_wire/run_command.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tavix::studio::mcp::handlers {

// For run_stage, run_workflow, setup_project and define_component; any other tool is refused
// as "unknown run tool {}".
[[nodiscard]] std::expected<loops_wire::RunCommand, ToolError> run_command(std::string_view tool,
                                                                           const json::Json& arguments);

// A single-loop stage: the loop's name and the component as the command's scope.
void direct(loops_wire::RunCommand& command, std::string loop, std::string component);

} // namespace tavix::studio::mcp::handlers
