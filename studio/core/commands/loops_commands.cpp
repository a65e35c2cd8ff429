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
    t.add(command<RepoArgs>("scan_scope_get",
                            [](const Ctx& ctx, const RepoArgs& a) { return scan_scope_get(ctx, a.repo_dir); }));
    t.add(command<ScanScopeSetArgs>("scan_scope_set", [](const Ctx& ctx, const ScanScopeSetArgs& a) {
        return scan_scope_set(ctx, a.repo_dir, a.revision, a.path, a.selected);
    }));
    t.add(command<ScanScopeSetManyArgs>("scan_scope_set_many", [](const Ctx& ctx, const ScanScopeSetManyArgs& a) {
        return scan_scope_set_many(ctx, a.repo_dir, a.revision, a.changes);
    }));
    t.add(command<ScanScopeStartArgs>("scan_scope_start", [](const Ctx& ctx, const ScanScopeStartArgs& a) {
        return scan_scope_start(ctx, a.repo_dir, a.revision);
    }));
}

void project_rows(CommandTable& t) {
    t.add(command<RepoArgs>("loops_scan_drift",
                            [](const Ctx& ctx, const RepoArgs& a) { return loops_scan_drift(ctx, a.repo_dir); }));
    t.add(command<ProjectSyncArgs>("project_sync", [](const Ctx&, const ProjectSyncArgs& a) {
        return project_sync(a.repo_dir, a.replace_local);
    }));
    t.add(command<RepoArgs>("project_share_again",
                            [](const Ctx&, const RepoArgs& a) { return nothing(project_share_again(a.repo_dir)); }));
    t.add(command<RepoArgs>("project_server_status",
                            [](const Ctx&, const RepoArgs& a) { return project_server_status(a.repo_dir); }));
    t.add(command<ProjectExportArgs>("loops_project_export", [](const Ctx& ctx, const ProjectExportArgs& a) {
        return loops_project_export(ctx, a.repo_dir, a.dest);
    }));
    t.add(command<ProjectImportArgs>("loops_project_import", [](const Ctx& ctx, const ProjectImportArgs& a) {
        return nothing(loops_project_import(ctx, a.repo_dir, a.source));
    }));
    t.add(command<ProjectFoldersArgs>("project_folders_get", [](const Ctx& ctx, const ProjectFoldersArgs& a) {
        return project_folders_get(ctx, a.repo);
    }));
    t.add(command<ProjectFolderArgs>("project_folder_add", [](const Ctx& ctx, const ProjectFolderArgs& a) {
        return nothing(project_folder_add(ctx, a.repo, a.list, a.folder));
    }));
    t.add(command<ProjectFolderArgs>("project_folder_remove", [](const Ctx& ctx, const ProjectFolderArgs& a) {
        return nothing(project_folder_remove(ctx, a.repo, a.list, a.folder));
    }));
}

void work_rows(CommandTable& t) {
    t.add(command<NoArgs>("setups_paused", [](const Ctx& ctx, const NoArgs&) { return setups_paused(ctx); }));
    t.add(command<RepoArgs>("setups_resume_paused",
                            [](const Ctx& ctx, const RepoArgs& a) { return setups_resume_paused(ctx, a.repo_dir); }));
    t.add(command<ComponentArgs>("setup_pause_discard", [](const Ctx& ctx, const ComponentArgs& a) {
        return setup_pause_discard(ctx, a.repo_dir, a.key);
    }));
    t.add(command<NoArgs>("agent_runs_live", [](const Ctx& ctx, const NoArgs&) { return agent_runs_live(ctx); }));
    // The project's last check of what the model server holds, and a check now.
    t.add(command<RepoArgs>("loops_checked", [](const Ctx& ctx, const RepoArgs& a) {
        return loop_runner::checked::loops_checked(ctx, a.repo_dir);
    }));
    t.add(command<RepoArgs>("loops_check_now", [](const Ctx& ctx, const RepoArgs& a) {
        return rt::block_on(loop_runner::checked::loops_check_now(ctx, a.repo_dir));
    }));
    t.add(command<NoArgs>("tasks_get", [](const Ctx& ctx, const NoArgs&) {
        return Result<std::vector<records::TaskRecord>>(tasks_get(ctx));
    }));
    t.add(command<TaskArgs>("task_stop", [](const Ctx& ctx, const TaskArgs& a) {
        task_stop(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    t.add(command<TaskArgs>("task_dismiss", [](const Ctx& ctx, const TaskArgs& a) {
        task_dismiss(ctx, a.id);
        return Result<Nothing>(Nothing{});
    }));
    t.add(command<TaskRestartArgs>("loops_task_restart", [](const Ctx& ctx, const TaskRestartArgs& a) {
        return loops_task_restart(ctx, a.id, a.folders);
    }));
}

void question_rows(CommandTable& t) {
    t.add(command<LoopsPermissionAnswerArgs>(
        "loops_permission_answer", [](const Ctx& ctx, const LoopsPermissionAnswerArgs& a) {
            return nothing(loops_permission_answer(ctx, a.id, a.request_id, a.answer));
        }));
    t.add(command<NoArgs>("agent_asking", [](const Ctx& ctx, const NoArgs&) {
        return Result<std::vector<AgentQuestion>>(agent_asking(ctx));
    }));
    t.add(command<AgentPermissionAnswerArgs>("agent_permission_answer",
                                             [](const Ctx& ctx, const AgentPermissionAnswerArgs& a) {
                                                 return nothing(agent_permission_answer(ctx, a.request_id, a.answer));
                                             }));
}

void provider_rows(CommandTable& t) {
    t.add(command<OptionalRepoArgs>(
        "loops_providers", [](const Ctx& ctx, const OptionalRepoArgs& a) { return loops_providers(ctx, a.repo_dir); }));
    t.add(command<CredentialStoreArgs>("loops_credential_store_set", [](const Ctx& ctx, const CredentialStoreArgs& a) {
        return nothing(loops_credential_store_set(ctx, a.choice));
    }));
    t.add(command<ProviderLoginArgs>("loops_login", [](const Ctx& ctx, const ProviderLoginArgs& a) {
        return loops_login(ctx, a.repo_dir, a.provider_id, a.auth_type);
    }));
    t.add(command<ProviderLoginAnswerArgs>("loops_login_answer", [](const Ctx& ctx, const ProviderLoginAnswerArgs& a) {
        return nothing(loops_login_answer(ctx, a.repo_dir, a.request_id, a.answer));
    }));
    t.add(command<ProviderLoginCancelArgs>("loops_login_cancel", [](const Ctx& ctx, const ProviderLoginCancelArgs& a) {
        return nothing(loops_login_cancel(ctx, a.repo_dir, a.login_id));
    }));
    t.add(command<ProviderArgs>("loops_logout", [](const Ctx& ctx, const ProviderArgs& a) {
        return nothing(loops_logout(ctx, a.repo_dir, a.provider_id));
    }));
    t.add(command<OptionalRepoArgs>(
        "loops_models", [](const Ctx& ctx, const OptionalRepoArgs& a) { return loops_models(ctx, a.repo_dir); }));
    t.add(command<ModelsSetArgs>("loops_models_set", [](const Ctx& ctx, const ModelsSetArgs& a) {
        return nothing(loops_models_set(ctx, a.cheap, a.complex));
    }));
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
