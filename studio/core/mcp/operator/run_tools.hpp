#pragma once
// The tools that read and stop the runs of the run store: read_run, read_project_runs and
// cancel_run; and the bodies of the two the catalog lists as direct handlers, resume_paused and
// retry_with_folders, which start runs through the operator.
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::mcp::run_tools {

// One page of one run of the project.
[[nodiscard]] ToolAnswer read_run(const Ctx& ctx, runs::RunStore& store, const json::Json& arguments,
                                  const std::optional<std::string>& project, std::uint64_t budget);
// One page of every run of the project.
[[nodiscard]] ToolAnswer read_project_runs(const Ctx& ctx, runs::RunStore& store, const json::Json& arguments,
                                           const std::optional<std::string>& project, std::uint64_t budget);
// Halts the run's queued and paused scopes and sends a cancel for each live one; it does not
// wait for the stopped requests to end.
rt::Task<ToolAnswer> cancel_run(Ctx ctx, std::shared_ptr<runs::RunStore> store, json::Json arguments,
                                std::optional<std::string> project);

// resume_paused and retry_with_folders as the catalog's handlers, on the context's run store.
catalog::RunStoreHandlers run_store_handlers();
// The catalog with those handlers: the table the operator serves.
std::vector<catalog::Tool> catalog_tools();

} // namespace tavix::studio::mcp::run_tools
