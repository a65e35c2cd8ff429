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
#include "studio/core/commands/task_commands.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/checked.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::commands {

using json::Json;

namespace {

using namespace catalog;

// The answer of a command that answers nothing once done.
Result<Nothing> nothing(Status done) {
    if (!done) return std::unexpected(std::move(done).error());
    return Nothing{};
}

void scan_scope_rows(CommandTable& t) {
    t.add(row<"scan_scope_get">([](const Ctx& ctx, const auto& a) { return scan_scope_get(ctx, a.repo_dir); }));
    t.add(row<"scan_scope_set">(
        [](const Ctx& ctx, const auto& a) { return scan_scope_set(ctx, a.repo_dir, a.revision, a.path, a.selected); }));
    t.add(row<"scan_scope_set_many">(
        [](const Ctx& ctx, const auto& a) { return scan_scope_set_many(ctx, a.repo_dir, a.revision, a.changes); }));
    t.add(row<"scan_scope_start">(
        [](const Ctx& ctx, const auto& a) { return scan_scope_start(ctx, a.repo_dir, a.revision); }));
}

void project_rows(CommandTable& t) {
    t.add(row<"loops_scan_drift">([](const Ctx& ctx, const auto& a) { return loops_scan_drift(ctx, a.repo_dir); }));
    t.add(row<"project_sync">([](const Ctx&, const auto& a) { return project_sync(a.repo_dir, a.replace_local); }));
    t.add(
        row<"project_share_again">([](const Ctx&, const auto& a) { return nothing(project_share_again(a.repo_dir)); }));
    t.add(row<"project_server_status">([](const Ctx&, const auto& a) { return project_server_status(a.repo_dir); }));
    t.add(row<"loops_project_export">(
        [](const Ctx& ctx, const auto& a) { return loops_project_export(ctx, a.repo_dir, a.dest); }));
    t.add(row<"loops_project_import">(
        [](const Ctx& ctx, const auto& a) { return nothing(loops_project_import(ctx, a.repo_dir, a.source)); }));
    t.add(row<"project_folders_get">([](const Ctx& ctx, const auto& a) { return project_folders_get(ctx, a.repo); }));
    t.add(row<"project_folder_add">(
        [](const Ctx& ctx, const auto& a) { return nothing(project_folder_add(ctx, a.repo, a.list, a.folder)); }));
    t.add(row<"project_folder_remove">(
        [](const Ctx& ctx, const auto& a) { return nothing(project_folder_remove(ctx, a.repo, a.list, a.folder)); }));
}

void work_rows(CommandTable& t) {
    t.add(row<"setups_paused">([](const Ctx& ctx, const auto&) { return setups_paused(ctx); }));
    t.add(row<"setups_resume_paused">(
        [](const Ctx& ctx, const auto& a) { return setups_resume_paused(ctx, a.repo_dir); }));
    t.add(row<"setup_pause_discard">(
        [](const Ctx& ctx, const auto& a) { return setup_pause_discard(ctx, a.repo_dir, a.key); }));
    t.add(row<"agent_runs_live">([](const Ctx& ctx, const auto&) { return agent_runs_live(ctx); }));
    // The project's last check of what the model server holds, and a check now.
    t.add(row<"loops_checked">(
        [](const Ctx& ctx, const auto& a) { return loop_runner::checked::loops_checked(ctx, a.repo_dir); }));
    t.add(row<"loops_check_now">([](const Ctx& ctx, const auto& a) {
        return rt::block_on(loop_runner::checked::loops_check_now(ctx, a.repo_dir));
    }));
    t.add(row<"tasks_get">(
        [](const Ctx& ctx, const auto&) { return Result<std::vector<records::TaskRecord>>(tasks_get(ctx)); }));
    t.add(row<"task_stop">([](const Ctx& ctx, const auto& a) {
        task_stop(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    t.add(row<"task_dismiss">([](const Ctx& ctx, const auto& a) {
        task_dismiss(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    t.add(row<"loops_task_restart">(
        [](const Ctx& ctx, const auto& a) { return loops_task_restart(ctx, a.id, a.folders); }));
}

void question_rows(CommandTable& t) {
    t.add(row<"loops_permission_answer">([](const Ctx& ctx, const auto& a) {
        return nothing(loops_permission_answer(ctx, a.id, a.request_id, a.answer));
    }));
    t.add(row<"agent_asking">(
        [](const Ctx& ctx, const auto&) { return Result<std::vector<AgentQuestion>>(agent_asking(ctx)); }));
    t.add(row<"agent_permission_answer">(
        [](const Ctx& ctx, const auto& a) { return nothing(agent_permission_answer(ctx, a.request_id, a.answer)); }));
}

void provider_rows(CommandTable& t) {
    t.add(row<"loops_providers">([](const Ctx& ctx, const auto& a) { return loops_providers(ctx, a.repo_dir); }));
    t.add(row<"loops_credential_store_set">(
        [](const Ctx& ctx, const auto& a) { return nothing(loops_credential_store_set(ctx, a.choice)); }));
    t.add(row<"loops_login">(
        [](const Ctx& ctx, const auto& a) { return loops_login(ctx, a.repo_dir, a.provider_id, a.auth_type); }));
    t.add(row<"loops_login_answer">([](const Ctx& ctx, const auto& a) {
        return nothing(loops_login_answer(ctx, a.repo_dir, a.request_id, a.answer));
    }));
    t.add(row<"loops_login_cancel">(
        [](const Ctx& ctx, const auto& a) { return nothing(loops_login_cancel(ctx, a.repo_dir, a.login_id)); }));
    t.add(row<"loops_logout">(
        [](const Ctx& ctx, const auto& a) { return nothing(loops_logout(ctx, a.repo_dir, a.provider_id)); }));
    t.add(row<"loops_models">([](const Ctx& ctx, const auto& a) { return loops_models(ctx, a.repo_dir); }));
    t.add(row<"loops_models_set">(
        [](const Ctx& ctx, const auto& a) { return nothing(loops_models_set(ctx, a.cheap, a.complex)); }));
}

} // namespace

void register_loops_commands(CommandTable& table) {
    scan_scope_rows(table);
    project_rows(table);
    work_rows(table);
    question_rows(table);
    provider_rows(table);
}

} // namespace tavix::studio::commands
