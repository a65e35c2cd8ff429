/*
 * Reads and cancels runs in the shared run store, and adapts two run-starting operations to the
 * catalog's handler signature. The store-backed calls parse their arguments, resolve the project
 * folder, then take the store's lock, so bad input is refused before the lock is touched. The
 * reads build their answer under that lock, while cancelling releases it before awaiting any
 * client and takes it again to record each request. The handler functions at the end feed the tool
 * table that the operator server builds its routes from.
 */
#include "studio/core/mcp/operator/run_tools.hpp"

#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/operator/resume_paused.hpp"
#include "studio/core/mcp/operator/retry_with_folders.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/run_pages/run_pages.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp::run_tools {

using json::Json;
namespace lw = loops_wire;

// The run is looked up through project_run, so an id that belongs to another project is refused
// just like an unknown one. The cursor and budget go to the page builder, which decides what fits.
ToolAnswer read_run(const Ctx& ctx, runs::RunStore& store, const Json& arguments,
                    const std::optional<std::string>& project, std::uint64_t budget) {
    auto args = catalog::parse_args<catalog::ReadRunArgs>("read_run", arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Held until the text is written, so the page shows one state of the store.
    auto held = store.lock();
    // This points into the locked store rather than at a copy, so it must not be used after `held`
    // is released.
    auto record = project_run(*held, args->run_id, *folder);
    if (!record) return std::unexpected(std::move(record.error()));
    auto view = run_pages::RunView::of(runs::with_retried_by(*held, args->run_id, (*record)->value(args->run_id)));
    if (!view) return std::unexpected(std::move(view.error()));
    auto page = run_pages::run_page(std::move(*view), *folder, args->cursor, budget);
    if (!page) return std::unexpected(std::move(page.error()));
    return json::to_compact(*page);
}

ToolAnswer read_project_runs(const Ctx& ctx, runs::RunStore& store, const Json& arguments,
                             const std::optional<std::string>& project, std::uint64_t budget) {
    auto args = catalog::parse_args<catalog::ReadProjectRunsArgs>("read_project_runs", arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto held = store.lock();
    std::vector<run_pages::RunView> views;
    // The store holds the runs of all projects together, so each one is filtered by path. Records
    // give their summary_value here, where read_run uses the full value.
    for (const auto& [id, record] : *held) {
        if (!paths::same_path(record.project, *folder)) continue;
        auto view = run_pages::RunView::of(runs::with_retried_by(*held, id, record.summary_value(id)));
        // One record that cannot be turned into a view fails the whole answer; it is not skipped.
        if (!view) return std::unexpected(std::move(view.error()));
        views.push_back(std::move(*view));
    }
    auto page = run_pages::answer(run_pages::Tool::ReadProjectRuns, std::move(views), *folder, args->cursor, budget);
    if (!page) return std::unexpected(std::move(page.error()));
    return json::to_compact(*page);
}

namespace {

// {"component","runId","status"} in that order, which an object of the JSON library (kept in
// key order) happens to give too; written by hand so the order never depends on that.
std::string cancel_answer(const std::optional<std::string>& component, const std::string& run_id,
                          std::string_view status) {
    // Doubled braces are fmt's escape for literal ones. Each string passes through the JSON writer
    // for its quotes and escapes, so run "r1" without a component gives
    // {"component":null,"runId":"r1","status":"..."}.
    return fmt::format(R"({{"component":{},"runId":{},"status":{}}})",
                       component ? json::to_compact(Json(*component)) : std::string("null"),
                       json::to_compact(Json(run_id)), json::to_compact(Json(std::string(status))));
}

} // namespace

// Parameters are taken by value because the coroutine suspends: references to a caller's
// temporaries could dangle by the time it resumes.
rt::Task<ToolAnswer> cancel_run(Ctx ctx, std::shared_ptr<runs::RunStore> store, Json arguments,
                                std::optional<std::string> project) {
    auto args = catalog::parse_args<catalog::CancelRunArgs>("cancel_run", arguments);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));

    // Copies of the controls to cancel, gathered under the lock and used after its release, so no
    // await happens while the store is held.
    std::vector<std::pair<ScopeKey, runs::RunControl>> live;
    bool acted = false;
    std::string status;
    {
        auto held = store->lock();
        auto record = project_run(*held, args->run_id, *folder);
        if (!record) co_return std::unexpected(std::move(record.error()));
        std::vector<ScopeKey> keys;
        // A named component limits the cancel to its own scope. Otherwise the project scope, keyed
        // by nullopt, goes first when there is one, followed by every component.
        if (args->component) {
            if (!(*record)->components.contains(*args->component))
                co_return std::unexpected(
                    ToolError::rejected(fmt::format("no component '{}' in run '{}'", *args->component, args->run_id)));
            keys.emplace_back(*args->component);
        } else {
            if ((*record)->project_scope) keys.emplace_back(std::nullopt);
            for (const auto& [name, scope] : (*record)->components) keys.emplace_back(name);
        }
        for (const auto& key : keys) {
            runs::ScopeRecord* scope = (*record)->scope(key);
            if (!scope) continue;
            // Paused is tested before the control, so a paused scope is ended here and nothing is
            // sent for it. It leaves `acted` false: a run with only paused scopes answers with its
            // own status, not "cancellation-requested".
            if (scope->status == runs::ScopeStatus::Paused) {
                scope->status = runs::ScopeStatus::Cancelled;
                scope->message = "Discarded by an agent: it stays stopped";
                scope->ended_by = runs::CancelledBy::Agent;
                continue;
            }
            // A scope with a control keeps its status for now; only the request to stop is sent,
            // after the lock is released.
            if (scope->control) {
                live.emplace_back(key, *scope->control);
                acted = true;
                continue;
            }
            // A queued scope without a control has no request to cancel, so it is ended in the
            // record itself. Scopes in any other state fall through unchanged.
            if (scope->status == runs::ScopeStatus::Queued) {
                (void)scope->cancel(runs::CancelledBy::Agent);
                acted = true;
            }
        }
        // Read after the loop and still under the lock, so it already reflects the scopes ended
        // above.
        status = std::string(runs::word((*record)->status()));
    }

    for (auto& [key, control] : live) {
        auto sent = co_await control.client->cancel(control.request_id, lw::cancel::CancelReason::Agent);
        if (!sent) co_return std::unexpected(ToolError{sent.error(), hint::kBroke, std::nullopt});
        // The store may have changed during the await, so the run and scope are found again by key
        // instead of through earlier pointers. A run that has gone is skipped.
        auto held = store->lock();
        auto it = held->find(args->run_id);
        if (it == held->end()) continue;
        runs::ScopeRecord* scope = it->second.scope(key);
        // A scope that ended during the await keeps its final message; only one still queued or
        // running is marked.
        if (scope && (scope->status == runs::ScopeStatus::Queued || scope->status == runs::ScopeStatus::Running))
            scope->message = "Cancellation requested";
    }
    // One live or queued scope is enough to set `acted`: a paused scope beside a live one gives
    // "cancellation-requested".
    co_return cancel_answer(args->component, args->run_id, acted ? "cancellation-requested" : status);
}

namespace {

// The run context is a named variable: g++ 12 destroys a braced temporary of an awaited call
// twice.
rt::Task<ToolAnswer> resume_paused_handler(Ctx ctx, Json args, std::optional<std::string> project, McpCaller,
                                           std::shared_ptr<const Services> services) {
    RunContext run{ctx, ctx->run_store(), std::move(services)};
    co_return co_await mcp::resume_paused(std::move(run), std::move(args), std::move(project));
}

// Unlike resume_paused, the retry also needs the caller, so it is passed on here and left unnamed
// there.
rt::Task<ToolAnswer> retry_with_folders_handler(Ctx ctx, Json args, std::optional<std::string> project,
                                                McpCaller caller, std::shared_ptr<const Services> services) {
    RunContext run{ctx, ctx->run_store(), std::move(services)};
    co_return co_await mcp::retry_with_folders(std::move(run), std::move(args), std::move(project), std::move(caller));
}

} // namespace

// The two handlers are given by position, so their order must match that of RunStoreHandlers.
catalog::RunStoreHandlers run_store_handlers() {
    return {HandlerFn(resume_paused_handler), HandlerFn(retry_with_folders_handler)};
}

// This is also the default tool table of OperatorServer::create.
std::vector<catalog::Tool> catalog_tools() {
    return catalog::tools(run_store_handlers());
}

} // namespace tavix::studio::mcp::run_tools
