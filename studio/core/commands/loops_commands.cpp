/*
 * Fills the command table with rows that tie a wire name to the code answering it. Most rows name
 * a function and leave the passing of arguments to the binding. The others are lambdas, because
 * they wait for an asynchronous result, reach the controller or the runner through the context, or
 * convert an argument first. register_loops_commands is the way in and runs the group helpers in
 * turn; the rows hold no state of their own.
 */
#include "studio/core/commands/loops_commands.hpp"

#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/interrupted.hpp"
#include "studio/core/commands/loops_snapshot.hpp"
#include "studio/core/commands/models.hpp"
#include "studio/core/commands/project_folders.hpp"
#include "studio/core/commands/project_sync.hpp"
#include "studio/core/commands/providers.hpp"
#include "studio/core/commands/questions.hpp"
#include "studio/core/commands/scan_scope.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/checked.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::commands {

namespace {

using namespace catalog;

// Each row names its body, called with the context and the bound record's members in the
// record's order (bind.hpp).
void scan_scope_rows(CommandTable& t) {
    // The quoted name is a template argument of its own, so the function beside it can be renamed
    // without changing the name that callers use.
    t.add(row<"scan_scope_get", scan_scope_get>());
    t.add(row<"scan_scope_set", scan_scope_set>());
    t.add(row<"scan_scope_set_many", scan_scope_set_many>());
    t.add(row<"scan_scope_start", scan_scope_start>());
}

void project_rows(CommandTable& t) {
    // Members are passed by position, so reordering a body's parameters needs the same change in
    // its record; two swapped strings would still compile.
    t.add(row<"loops_scan_drift", loops_scan_drift>());
    t.add(row<"project_sync", project_sync>());
    t.add(row<"project_share_again", project_share_again>());
    t.add(row<"project_server_status", project_server_status>());
    t.add(row<"loops_project_export", loops_project_export>());
    t.add(row<"loops_project_import", loops_project_import>());
    t.add(row<"project_folders_get", project_folders_get>());
    t.add(row<"project_folder_add", project_folder_add>());
    t.add(row<"project_folder_remove", project_folder_remove>());
}

void work_rows(CommandTable& t) {
    t.add(row<"setups_paused", setups_paused>());
    t.add(row<"setups_resume_paused", setups_resume_paused>());
    t.add(row<"setup_pause_discard", setup_pause_discard>());
    t.add(row<"agent_runs_live", agent_runs_live>());
    // The project's last check of what the model server holds, and a check now.
    t.add(row<"loops_checked", loop_runner::checked::loops_checked>());
    // The check is asynchronous, so the lambda holds the calling thread until it has ended.
    t.add(row<"loops_check_now">([](const Ctx& ctx, const auto& a) {
        return rt::block_on(loop_runner::checked::loops_check_now(ctx, a.repo_dir));
    }));
    // The controller's tasks, finished ones included, in no meaningful order; stopping or
    // dismissing an id that names nothing is no failure ("task-dismissed" {id} follows even
    // then).
    t.add(row<"tasks_get">([](const Ctx& ctx, const auto&) {
        // The lambda's return type is deduced, so naming Result here is what makes the row answer
        // with a Result instead of a bare vector.
        return Result<std::vector<records::TaskRecord>>(ctx->pipeline_controller().tasks_snapshot());
    }));
    t.add(row<"task_stop">([](const Ctx& ctx, const auto& a) {
        // The row answers as soon as stop_task returns, which does not mean that the task has
        // ended. wind_down_runs makes the same call and then polls for that reason.
        ctx->pipeline_controller().stop_task(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    t.add(row<"task_dismiss">([](const Ctx& ctx, const auto& a) {
        ctx->pipeline_controller().dismiss_task(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    // With folders, the retry of a run that left folder questions unanswered, those folders
    // allowed.
    t.add(row<"loops_task_restart">([](const Ctx& ctx, const auto& a) {
        // Stays without a value when the caller sent no folders, so restart can tell that case
        // from a list that was sent.
        std::optional<std::vector<std::string>> folders;
        if (a.folders) folders = json::texts_of(*a.folders);
        // The result of restart is the row's answer, so its failure reaches the caller, whereas
        // the stop and dismiss rows report success whatever the id.
        return ctx->loop_runner().restart(ctx, a.id, std::move(folders));
    }));
}

void question_rows(CommandTable& t) {
    t.add(row<"loops_permission_answer", loops_permission_answer>());
    t.add(row<"agent_asking", agent_asking>());
    t.add(row<"agent_permission_answer", agent_permission_answer>());
}

void provider_rows(CommandTable& t) {
    t.add(row<"loops_providers", loops_providers>());
    t.add(row<"loops_credential_store_set", loops_credential_store_set>());
    t.add(row<"loops_login", loops_login>());
    t.add(row<"loops_login_answer", loops_login_answer>());
    t.add(row<"loops_login_cancel", loops_login_cancel>());
    t.add(row<"loops_logout", loops_logout>());
    t.add(row<"loops_models", loops_models>());
    t.add(row<"loops_models_set", loops_models_set>());
}

} // namespace

void register_loops_commands(CommandTable& table) {
    // A new group helper must be called here too, or its rows never reach the table.
    scan_scope_rows(table);
    project_rows(table);
    work_rows(table);
    question_rows(table);
    provider_rows(table);
}

} // namespace tavix::studio::commands
