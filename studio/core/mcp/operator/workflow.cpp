/*
 * Drives a run in two stages and collects a paged summary. run_workflow awaits the project stage,
 * then starts one coroutine per component and waits until each has reported its end over a
 * channel. The run store is the shared state: the project scope's status there decides whether
 * components start at all, and those left queued take over its outcome. whole_summary follows
 * cursors one request at a time and folds each page into the first with join_summary_pages.
 */
#include "studio/core/mcp/operator/workflow.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/loops/client.hpp"
#include "studio/core/loops/rpc/channels.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

namespace tavix::studio::mcp {

namespace asio = boost::asio;
namespace lw = loops_wire;
using json::Json;
using runs::ScopeStatus;

namespace {

// Copies the status out so that the store's lock is not held across a co_await. An unknown run and
// a run without a project scope both give nullopt.
std::optional<ScopeStatus> whole_status(runs::RunStore& store, const std::string& run_id) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end() || !run->second.project_scope) return std::nullopt;
    return run->second.project_scope->status;
}

} // namespace

void finish_queued_components_from_project(runs::RunStore& store, const std::string& run_id) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end() || !run->second.project_scope) return;
    const runs::ScopeRecord& whole = *run->second.project_scope;
    for (auto& [key, scope] : run->second.components) {
        // Scopes that have already moved on keep their own status and message.
        if (scope.status != ScopeStatus::Queued) continue;
        if (whole.status == ScopeStatus::Cancelled || whole.status == ScopeStatus::Paused) {
            scope.status = whole.status;
            scope.message = whole.message;
            scope.ended_by = whole.ended_by;
            scope.usage_limit = whole.usage_limit;
        } else if (whole.status == ScopeStatus::Failed) {
            // The message gets a prefix here, so "no model" becomes "Not started: no model"; a
            // cancelled or paused project passes its message on unchanged.
            scope.status = ScopeStatus::Failed;
            scope.message = "Not started: " + whole.message;
            scope.error = whole.error;
            scope.failure_class = whole.failure_class;
        }
    }
}

rt::Task<void> run_workflow(RunContext run, lw::RunCommand command, std::filesystem::path folder, std::string run_id,
                            std::vector<std::string> components, LoopsClientPtr client, bool show_landed,
                            ScopeRunner runner) {
    if (!runner) runner = run_scope;
    runs::RunStore& store = *run.store;
    // The project stage is skipped both when the run has no project scope and when that scope has
    // already completed.
    if (auto status = whole_status(store, run_id); status && *status != ScopeStatus::Completed) {
        lw::RunCommand project_stage = command;
        project_stage.components = std::vector<std::string>{};
        co_await runner(run, folder, client, run_id, std::nullopt, std::move(project_stage), show_landed);
        // The outcome is read back from the store, since the runner returns nothing. A run that
        // has gone gives nullopt, which also counts as not completed.
        if (whole_status(store, run_id) != ScopeStatus::Completed) {
            finish_queued_components_from_project(store, run_id);
            co_return;
        }
    }

    // Only the number of messages matters, not the value sent: one arrives per component, whether
    // its task ended normally or threw.
    auto [sender, ended] = loops::rpc::Unbounded<int>::create();
    auto each_end = std::make_shared<loops::rpc::Unbounded<int>::Sender>(std::move(sender));
    auto executor = co_await asio::this_coro::executor;
    for (const auto& key : components) {
        lw::RunCommand stage = command;
        stage.components = std::vector<std::string>{key};
        asio::co_spawn(executor, runner(run, folder, client, run_id, key, std::move(stage), show_landed),
                       [each_end, store = run.store, run_id, key](std::exception_ptr error) {
                           // A task that broke off would leave its scope running for good, and
                           // every later start of the component refused.
                           if (error) fail_abandoned(*store, run_id, key, rt::escaped_text(error));
                           each_end->send(0);
                       });
    }
    // Drops this coroutine's own hold on the sender, leaving it to the completion handlers alone.
    each_end.reset();
    for (std::size_t i = 0; i < components.size(); ++i)
        if (!co_await ended.recv()) break;
}

// Appends the page's four lists to the summary's; a list missing on either side is skipped. Issues
// [a] joined with [b] give [a, b]. Other fields stay as the first page had them.
Json join_summary_pages(Json summary, Json page) {
    auto items_of = [](Json& value, std::initializer_list<const char*> path) -> Json* {
        Json* at = &value;
        for (const char* key : path) {
            if (!at->is_object()) return nullptr;
            auto it = at->find(key);
            if (it == at->end()) return nullptr;
            at = &*it;
        }
        return at->is_array() ? at : nullptr;
    };
    const std::initializer_list<const char*> paths[] = {
        {"properties"}, {"issues"}, {"coverage", "testedTransitions"}, {"coverage", "untested"}};
    for (const auto& path : paths) {
        Json* from = items_of(page, path);
        Json* into = items_of(summary, path);
        if (!from || !into) continue;
        for (auto& item : *from) into->push_back(std::move(item));
    }
    if (page.is_object() && page.contains("nextCursor")) {
        if (summary.is_object()) summary["nextCursor"] = page["nextCursor"];
    } else if (summary.is_object()) {
        // The last page has no cursor, so the old one must go, or whole_summary would ask for the
        // same page forever.
        summary.erase("nextCursor");
    }
    return summary;
}

// A failed page fails the whole call, and the pages joined so far are dropped.
rt::Task<std::expected<Json, std::string>> whole_summary(LoopsClientPtr client, std::string component) {
    Json first_params{{"component", component}};
    auto first = co_await client->call_classed<Json>("read.componentSummary", std::move(first_params));
    if (!first) co_return std::unexpected(std::move(first.error().message));
    Json summary = std::move(*first);
    for (;;) {
        if (!summary.is_object()) break;
        auto cursor = summary.find("nextCursor");
        if (cursor == summary.end() || !cursor->is_string()) break;
        Json params{{"component", component}, {"cursor", *cursor}};
        auto page = co_await client->call_classed<Json>("read.componentSummary", std::move(params));
        if (!page) co_return std::unexpected(std::move(page.error().message));
        summary = join_summary_pages(std::move(summary), std::move(*page));
    }
    co_return summary;
}

} // namespace tavix::studio::mcp
