/*
 * Starts a finished run again for the folders it went without, as a new run linked to the old one.
 * The old record is checked and claimed under one hold of the store's lock, which is released
 * before the new run is awaited. The claim keeps a second retry of the same run out during that
 * wait and is dropped on every way out. Once the new run's id is known, it is written into the old
 * record and returned with the old id.
 */
#include "studio/core/mcp/operator/retry_with_folders.hpp"

#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp {

using json::Json;
namespace lw = loops_wire;

namespace {

// Holds a run's `retrying` flag until dropped, however the call ends.
class Claim {
public:
    // Does not set the flag itself: the caller has already set it under the same lock that covered
    // its checks.
    Claim(std::shared_ptr<runs::RunStore> store, std::string run_id)
        : store_(std::move(store)), run_id_(std::move(run_id)) {}
    // A copy would clear the flag when it is destroyed, while the first claim is still in use.
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        // A poisoned lock leaves the flag set rather than stopping the program on the way out.
        auto held = store_->lock_unless_poisoned();
        if (!held) return;
        // The record is looked up again by id, since it may have left the store during the wait;
        // then there is nothing to clear.
        if (auto it = (*held)->find(run_id_); it != (*held)->end()) it->second.retrying = false;
    }

private:
    std::shared_ptr<runs::RunStore> store_;
    std::string run_id_;
};

} // namespace

rt::Task<ToolAnswer> retry_with_folders(RunContext run, Json arguments, std::optional<std::string> project,
                                        McpCaller caller) {
    if (!catalog::interface_client(caller.mcp_client))
        co_return std::unexpected(ToolError::rejected("Only the person retries a run with folders, in Tavix Studio's "
                                                      "window or in the Claude Code, Pi or OpenCode Tavix pane."));
    auto args = catalog::parse_args<catalog::RetryWithFoldersArgs>("retry_with_folders", arguments);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto folder = project_dir(run.ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const std::string& run_id = args->run_id;

    std::string tool;
    Json retried;
    lw::Retry plan;
    {
        // Checks and claim share this one lock. If it were released between them, two calls could
        // both find retrying unset and both start a run.
        auto held = run.store->lock();
        auto it = held->find(run_id);
        // A run of another project gets the same answer as an unknown id.
        if (it == held->end() || !paths::same_path(it->second.project, *folder))
            co_return std::unexpected(ToolError::rejected(fmt::format("no run {} in this project", run_id)));
        runs::RunRecord& record = it->second;
        const auto settled = runs::settled_by(*held, record);
        switch (record.status()) {
        case runs::RunStatus::Running:
            co_return std::unexpected(ToolError::rejected(fmt::format("{} is still running", run_id)));
        case runs::RunStatus::Paused:
            co_return std::unexpected(
                ToolError::rejected(fmt::format("{} is paused; resume_paused continues it", run_id)));
        default:
            break;
        }
        if (settled)
            co_return std::unexpected(
                ToolError::rejected(fmt::format("{} was already tried again as {}", run_id, *settled)));
        if (record.retrying)
            co_return std::unexpected(ToolError::rejected(fmt::format("{} is already being tried again", run_id)));
        if (record.tool == "run_state_at")
            co_return std::unexpected(
                ToolError::rejected("a read at a revision declines its folders and has none to retry"));
        if (record.unanswered.empty())
            co_return std::unexpected(ToolError::rejected(fmt::format("{} has no skipped folder to retry", run_id)));
        // The plan is made before the flag is set, so folders that are turned down leave the
        // record unclaimed.
        auto made = lw::retry_of(record.unanswered, args->folders);
        if (!made) co_return std::unexpected(ToolError::rejected(std::move(made.error())));
        plan = std::move(*made);
        record.retrying = true;
        tool = record.tool;
        retried = record.retried_args();
    }
    // Created after the block above has released the store, because its destructor takes the lock
    // itself. From here each failing return clears the flag and leaves retried_by unwritten, so
    // these returns do not block another try.
    Claim claim(run.store, run_id);

    auto started = co_await start_run_with(run, tool, std::move(retried), project, std::move(plan));
    if (!started) co_return std::unexpected(std::move(started.error()));
    auto answer = json::parse(*started);
    if (!answer) co_return std::unexpected(ToolError::of(FailureClass::Malformed, answer.error().to_string()));
    auto id = answer->is_object() ? answer->find("runId") : answer->end();
    if (!answer->is_object() || id == answer->end() || !id->is_string())
        co_return std::unexpected(ToolError::of(FailureClass::Malformed, "the started run has no id"));
    const std::string new_id = id->get<std::string>();
    {
        // Written while the claim is still held, so there is no moment in which the old record
        // carries neither retrying nor retried_by.
        auto held = run.store->lock();
        if (auto it = held->find(run_id); it != held->end()) it->second.retried_by = new_id;
    }
    co_return json::to_compact(Json{{"retries", run_id}, {"runId", new_id}, {"tool", tool}});
}

} // namespace tavix::studio::mcp
