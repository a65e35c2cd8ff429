#pragma once
// Starting the runs agents ask for (setup_project, define_component, run_workflow, run_stage,
// run_state_at): the run command, the checks, the record, one detached task that drives it,
// and the answer {"runId", "status": "running"} at once.
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/run_scope.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/records/component_model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::mcp {

rt::Task<ToolAnswer> start_run(RunContext run, std::string tool, json::Json arguments,
                               std::optional<std::string> project);
// With the folders a retry allows and declines (retry_with_folders).
rt::Task<ToolAnswer> start_run_with(RunContext run, std::string tool, json::Json arguments,
                                    std::optional<std::string> project, std::optional<loops_wire::Retry> retry);

// Yes when every target is a component of role user (with no targets too).
bool all_defined(const std::vector<std::string>& targets, const std::vector<records::ComponentRow>& rows);
std::vector<std::string> keys(const std::vector<records::ComponentRow>& rows);

// The record with this id when it belongs to the project; else "no run '{}' for this project".
[[nodiscard]] std::expected<runs::RunRecord*, ToolError> project_run(runs::Runs& runs, const std::string& run_id,
                                                                     const std::filesystem::path& project);

// Starts a run's task on the caller's executor; an exception that ends it fails `key`'s scope.
void spawn_run_task(const boost::asio::any_io_executor& executor, RunContext run, const std::string& run_id,
                    const ScopeKey& key, rt::Task<void> task);

} // namespace tavix::studio::mcp
