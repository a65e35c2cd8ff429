/*
 * Replaces the model server's scan scope with the given folders and starts a scan of it, as one
 * chain of awaited calls. Each step depends on the one before: the current scope supplies the
 * revision for the change, and the changed scope supplies the revision for the start. The first
 * failure ends the chain with an error.
 */
#include "studio/core/mcp/operator/scan_folders.hpp"

#include "common/json/codec.hpp"
#include "studio/core/loops/client.hpp"

namespace tavix::studio::mcp::scan_folders {

namespace lw = loops_wire;
using json::Json;

rt::Task<std::expected<std::uint64_t, ToolError>> chosen(LoopsClientPtr client, std::vector<std::string> folders) {
    auto first = co_await client->call_classed<lw::ScanScopeSnapshot>("scan.scope.get", Json::object());
    if (!first) co_return std::unexpected(boundary::from_failure(first.error()));
    auto scope = co_await client->rest_of_scope(std::move(*first));
    if (!scope) co_return std::unexpected(boundary::from_failure(scope.error()));
    // Checked before anything is changed, so a scan under way keeps its scope.
    if (scope->run.in_progress())
        co_return std::unexpected(ToolError::rejected("a scan of chosen folders is already running"));

    // The list opens with one entry set to false and the folders follow as true, so two folders
    // make three changes.
    lw::ScanScopeSetParams set{scope->revision, {lw::ScanScopeChange{"", false}}};
    for (auto& folder : folders) set.changes.push_back(lw::ScanScopeChange{std::move(folder), true});
    auto params = json::to_json(set);
    if (!params) co_return std::unexpected(ToolError::rejected(params.error()));
    auto changed = co_await client->call_classed<lw::ScanScopeSnapshot>("scan.scope.set", std::move(*params));
    if (!changed) co_return std::unexpected(ToolError::rejected(changed.error().message));
    auto settled = co_await client->rest_of_scope(std::move(*changed));
    if (!settled) co_return std::unexpected(ToolError::rejected(settled.error().message));

    // The start must name the revision after the change, not the one read at first. start_run_with
    // stores it in the run's command.
    const std::uint64_t revision = settled->revision;
    auto start = json::to_json(lw::ScanScopeStartParams{revision});
    if (!start) co_return std::unexpected(ToolError::rejected(start.error()));
    auto started = co_await client->call_classed<std::optional<Json>>("scan.scope.start", std::move(*start));
    if (!started) co_return std::unexpected(ToolError::rejected(started.error().message));
    co_return revision;
}

} // namespace tavix::studio::mcp::scan_folders
