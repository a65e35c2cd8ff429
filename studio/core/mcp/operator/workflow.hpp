#pragma once
// A workflow run: the project stage first (the run's whole scope), then every component's
// stages at once, one task each. And the whole of one component's summary, page by page.
#include "studio/core/mcp/operator/run_scope.hpp"

#include <functional>
#include <vector>

namespace tavix::studio::mcp {

// How one scope is run (run_scope; tests put another in).
using ScopeRunner = std::function<rt::Task<void>(RunContext, std::filesystem::path, LoopsClientPtr, std::string,
                                                 ScopeKey, loops_wire::RunCommand, bool)>;

rt::Task<void> run_workflow(RunContext run, loops_wire::RunCommand command, std::filesystem::path folder,
                            std::string run_id, std::vector<std::string> components, LoopsClientPtr client,
                            bool show_landed, ScopeRunner runner = nullptr);

// Passes the end of the whole scope on to the component scopes that never started.
void finish_queued_components_from_project(runs::RunStore& store, const std::string& run_id);

// The component's summary with every page joined; error: the failed page's text.
rt::Task<std::expected<json::Json, std::string>> whole_summary(LoopsClientPtr client, std::string component);
json::Json join_summary_pages(json::Json summary, json::Json page);

} // namespace tavix::studio::mcp
