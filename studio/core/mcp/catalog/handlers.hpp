#pragma once
// The direct handlers of the catalog: reads, questions, component edits and snapshots, each
// sent to the project's model server. The run-store tools that the catalog lists as handlers
// (resume_paused, retry_with_folders) start runs, so the operator gives their bodies.
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/mcp/catalog/tools.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::mcp::catalog::handlers {

using Args = json::Json;
using Project = std::optional<std::string>;
using Svc = std::shared_ptr<const Services>;

rt::Task<ToolAnswer> read_project_summary(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> read_project_dashboard(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> read_component_summary(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> read_component_entry(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> read_pipeline_status(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> read_questions(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> answer_question(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> edit_component(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> delete_component_model(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> close_fixed_bug(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> settle_dispute(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> export_project(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);
rt::Task<ToolAnswer> import_project(Ctx ctx, Args args, Project project, McpCaller caller, Svc services);

// "path must be absolute" (rejected) for a relative snapshot path.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> snapshot_path(const std::filesystem::path& path);
// {"failedSetups"} when there are names, {"paused"} when there is a value.
json::Json dashboard_additions(const std::vector<std::string>& failed, const std::optional<json::Json>& paused);
// The components whose issues or fixed bugs name the issue, in key order; none when the view
// does not know it (a "lock-changed" for the project as a whole then).
std::vector<std::string> issue_owners(const loop_runner::LoopsView& view, std::string_view issue);
// 16384 for the Copilot clients, 32768 for the others.
std::uint64_t page_bytes(const std::optional<std::string>& client);

} // namespace tavix::studio::mcp::catalog::handlers
