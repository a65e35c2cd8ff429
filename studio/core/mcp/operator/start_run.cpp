/*
 * Turns a tool call into a recorded run and a background task, and answers with the run's id
 * without waiting for the work. Everything that can refuse the call comes first: the command, the
 * folder, the model server client, the component names and, for a setup, the folder scan. The
 * record then enters the store under one lock together with the check for busy components. Only
 * after that is the task spawned, on the caller's executor, and it reports its progress through
 * the store.
 */
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/discovery.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/handlers/run_command.hpp"
#include "studio/core/mcp/operator/scan_folders.hpp"
#include "studio/core/mcp/operator/state_at.hpp"
#include "studio/core/mcp/operator/workflow.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/telemetry/product.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

namespace tavix::studio::mcp {

namespace asio = boost::asio;
namespace lw = loops_wire;
using json::Json;

// True when every target has a row with the User role. No targets counts as true, while targets
// without any rows count as false.
bool all_defined(const std::vector<std::string>& targets, const std::vector<records::ComponentRow>& rows) {
    if (targets.empty()) return true;
    if (rows.empty()) return false;
    return std::all_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const records::ComponentRow& r) { return r.key == t && r.role == lock::Role::User; });
    });
}

std::vector<std::string> keys(const std::vector<records::ComponentRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.key);
    return out;
}

// The caller must hold the store's lock for as long as it uses the returned pointer, which refers
// to the record in the map. Both refusals share one message, so a run of another project looks the
// same as a missing one.
std::expected<runs::RunRecord*, ToolError> project_run(runs::Runs& all, const std::string& run_id,
                                                       const std::filesystem::path& project) {
    auto it = all.find(run_id);
    if (it == all.end() || !paths::same_path(it->second.project, project))
        return std::unexpected(ToolError::rejected(fmt::format("no run '{}' for this project", run_id)));
    return &it->second;
}

// The task is detached from the call that starts it. The completion handler copies the store
// pointer, id and key, because the references passed in may be gone when the task ends.
void spawn_run_task(const asio::any_io_executor& executor, RunContext run, const std::string& run_id,
                    const ScopeKey& key, rt::Task<void> task) {
    asio::co_spawn(executor, std::move(task), [store = run.store, run_id, key](std::exception_ptr error) {
        // Without this the scope would read running for good and block later starts.
        if (error) fail_abandoned(*store, run_id, key, rt::escaped_text(error));
    });
}

// The plain start is a start without retry data.
rt::Task<ToolAnswer> start_run(RunContext run, std::string tool, Json arguments, std::optional<std::string> project) {
    co_return co_await start_run_with(std::move(run), std::move(tool), std::move(arguments), std::move(project),
                                      std::nullopt);
}

namespace {

// All parameters are values because this task outlives the start_run_with call that created it.
// The session is closed after the scope's work, and it is keyed by project and run.
rt::Task<void> scope_task(RunContext run, std::filesystem::path project, LoopsClientPtr client, std::string run_id,
                          ScopeKey key, lw::RunCommand command) {
    co_await run_scope(run, project, client, run_id, key, std::move(command), true);
    co_await run.ctx->loop_runner().close_session(project, run_id);
}

// The counterpart of scope_task for several components: one task drives the whole workflow and
// closes the run's single session at the end.
rt::Task<void> workflow_task(RunContext run, std::filesystem::path project, LoopsClientPtr client, std::string run_id,
                             std::vector<std::string> components, lw::RunCommand command) {
    co_await run_workflow(run, std::move(command), project, run_id, std::move(components), client, true);
    co_await run.ctx->loop_runner().close_session(project, run_id);
}

} // namespace

rt::Task<ToolAnswer> start_run_with(RunContext run, std::string tool, Json arguments,
                                    std::optional<std::string> project, std::optional<lw::Retry> retry) {
    // A read at a revision takes its own path and shares none of the steps below, so a retry has
    // to be refused here.
    if (tool == "run_state_at") {
        if (retry) co_return std::unexpected(ToolError::rejected("a read at a revision has no folders to retry"));
        co_return co_await start_state_at(std::move(run), std::move(arguments), std::move(project));
    }
    auto command = handlers::run_command(tool, arguments);
    if (!command) co_return std::unexpected(std::move(command.error()));
    // A retry runs the same command again with only these two fields replaced.
    if (retry) {
        command->reconsider = retry->reconsider;
        command->answered = retry->answered;
    }
    auto folder = project_dir(run.ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto client = co_await boundary::loops_client(*run.services, run.ctx, *folder);
    if (!client) co_return std::unexpected(std::move(client.error()));
    command->models = co_await loop_runner::run_models(run.ctx, *client);

    std::optional<std::vector<records::ComponentRow>> rows;
    // Reads the component rows at most once per call: a second use finds `rows` filled and returns
    // at once. An empty result means success. It captures locals by reference, so it must be
    // awaited within this function.
    auto read_rows = [&]() -> rt::Task<std::optional<ToolError>> {
        if (rows) co_return std::nullopt;
        auto read = co_await (*client)->components();
        if (!read) co_return boundary::from_failure(read.error());
        rows = std::move(*read);
        co_return std::nullopt;
    };

    // A definition that is present but empty is different from none at all: the component key is
    // then picked from the existing components instead of coming from the call.
    if (command->definition && command->definition->empty()) {
        auto read = co_await (*client)->components();
        if (!read) co_return std::unexpected(boundary::from_failure(read.error()));
        auto key = commands::discovery::choosing_key(*read);
        if (!key) co_return std::unexpected(ToolError::rejected(key.error()));
        command->scope = *key;
    }
    // A workflow without a component list covers every component the model server knows.
    if (tool == "run_workflow" && !command->components) {
        if (auto refused = co_await read_rows()) co_return std::unexpected(std::move(*refused));
        command->components = keys(*rows);
    }

    const std::vector<std::string> component_list = command->components.value_or(std::vector<std::string>{});
    ScopeKey scope_key = command->scope;
    // One listed component acts as the scope: components ["api"] with no scope gives the key
    // "api".
    if (!scope_key && component_list.size() == 1) scope_key = component_list.front();
    // Targets are the components this run will occupy. They are checked for existence here and for
    // other active work just before the insert.
    std::vector<std::string> targets;
    if (tool == "run_workflow")
        targets = component_list;
    else if (scope_key)
        targets.push_back(*scope_key);

    bool user_role = false;
    // A call that carries a definition skips the lookup, so its component need not exist yet.
    if (!targets.empty() && !command->definition) {
        if (auto refused = co_await read_rows()) co_return std::unexpected(std::move(*refused));
        for (const auto& t : targets)
            if (std::none_of(rows->begin(), rows->end(), [&](const records::ComponentRow& r) { return r.key == t; }))
                co_return std::unexpected(ToolError::rejected(fmt::format("no component named {}", t)));
        // Stays false for a workflow with no components, which therefore gets a project scope
        // below.
        if (tool == "run_workflow") user_role = all_defined(targets, *rows);
    }

    // The scan has to start before the run is recorded, because the command carries its revision.
    // A refused scan leaves no run behind.
    if (tool == "setup_project") {
        auto setup = catalog::parse_args<catalog::SetupProjectArgs>(tool, arguments);
        if (!setup) co_return std::unexpected(std::move(setup.error()));
        auto revision = co_await scan_folders::chosen(*client, std::move(setup->folders));
        if (!revision) co_return std::unexpected(std::move(revision.error()));
        command->scan_scope_revision = *revision;
    }

    runs::RunRecord record;
    record.tool = tool;
    record.args = arguments;
    record.project = *folder;
    record.created_at = runs::now_ms();
    if (tool == "run_workflow") {
        // With "api" and "web" both in the User role, the record gets two component scopes. If
        // either has another role, a project scope is added for the preparation.
        if (!user_role) record.project_scope = runs::ScopeRecord::queued_with("Preparing project");
        for (const auto& c : component_list)
            record.components.try_emplace(c, runs::ScopeRecord::queued_with("Queued until the run reaches it"));
    } else if (scope_key) {
        // The scope exists as queued before any task runs, so a read right after this call already
        // finds it.
        record.components.try_emplace(*scope_key,
                                      runs::ScopeRecord::queued_with(fmt::format("Starting {}", *scope_key)));
    } else {
        record.project_scope = runs::ScopeRecord::queued_with("Preparing project");
    }

    std::string run_id;
    {
        auto held = run.store->lock();
        // The busy check and the insert share one lock. Released in between, two calls for the
        // same component could both pass the check and both start.
        if (auto busy = runs::active_component_run(*held, *folder, targets))
            co_return std::unexpected(
                ToolError::rejected(fmt::format("{} already has active work in {}", busy->first, busy->second)));
        run_id = runs::insert_run(*run.store, *held, std::move(record));
    }

    // Reported only after the insert, so a refused call is not counted, and not for a retry, which
    // repeats an earlier start.
    if (tool == "define_component" && command->scope && !retry)
        telemetry::custom_component_started(*folder, *command->scope, command->definition.value_or(std::string()),
                                            std::string("mcp"));

    // The answer says "running" although the new scopes are still stored as queued. The component
    // is added from the command's own scope, not from a key derived from a one-item list.
    Json answer{{"runId", run_id}, {"status", "running"}};
    if (command->scope) answer["component"] = *command->scope;

    // The task runs on the executor of this call but is not awaited, so the answer goes out while
    // the work continues.
    auto executor = co_await asio::this_coro::executor;
    if (tool == "run_workflow") {
        // The command is moved into the task, so nothing after this may read it. The other values
        // are copied, since this frame ends first.
        spawn_run_task(executor, run, run_id, std::nullopt,
                       workflow_task(run, *folder, *client, run_id, component_list, std::move(*command)));
    } else {
        spawn_run_task(executor, run, run_id, scope_key,
                       scope_task(run, *folder, *client, run_id, scope_key, std::move(*command)));
    }
    co_return json::to_compact(answer);
}

} // namespace tavix::studio::mcp
