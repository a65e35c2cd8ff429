#pragma once
// resume_paused: every paused setup of the project started again the way the window's Resume
// all does, and every paused agent run continued by starting the call its "continueWith"
// names as a new run, after the start gate said the model server can run work. Nothing is
// waited for; the paused records settle through the runs that continue them.
#include "studio/core/mcp/catalog/paused_work.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/run_scope.hpp"

#include <optional>
#include <string>

namespace tavix::studio::mcp {

rt::Task<ToolAnswer> resume_paused(RunContext run, json::Json arguments, std::optional<std::string> project);

} // namespace tavix::studio::mcp
