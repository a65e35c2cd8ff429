#pragma once
// The tools that read and stop the runs of the run store: read_run, read_project_runs and
// cancel_run.
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include <memory>
#include <optional>
#include <string>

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

} // namespace tavix::studio::mcp::run_tools
