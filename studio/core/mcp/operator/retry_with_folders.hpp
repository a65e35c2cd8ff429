#pragma once
// retry_with_folders: a finished run started again for exactly the steps that went without a
// folder, with the folders the person picked allowed and the rest of the run's list declined.
//
// Only the folder checklists of the agent panes send it, on the person's action. The check of
// the MCP client's name keeps an agent that follows the tool list from sending it; it is not
// authentication: any local process can give any client name.
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/run_scope.hpp"

#include <optional>
#include <string>

namespace tavix::studio::mcp {

rt::Task<ToolAnswer> retry_with_folders(RunContext run, json::Json arguments, std::optional<std::string> project,
                                        McpCaller caller);

} // namespace tavix::studio::mcp
