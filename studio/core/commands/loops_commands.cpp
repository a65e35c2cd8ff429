#include "studio/core/commands/loops_commands.hpp"

#include "common/json/codec.hpp"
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

namespace lw = loops_wire;
using json::Json;

namespace {

// An argument read as a record of the loops protocol; a value of the wrong shape is refused
// before the body runs, in the reader's words.
template <typename T> [[nodiscard]] std::expected<T, ArgError> record(const Args& a, std::string_view key) {
    Json value = TAVIX_TRY(a.required<Json>(key));
    auto read = json::from_json<T>(value);
    if (!read) return std::unexpected(a.invalid(key, read.error().to_string()));
    return std::move(*read);
}

template <typename T>
[[nodiscard]] std::expected<std::optional<T>, ArgError> optional_record(const Args& a, std::string_view key) {
    auto value = TAVIX_TRY(a.optional<Json>(key));
    if (!value) return std::optional<T>();
    auto read = json::from_json<T>(*value);
    if (!read) return std::unexpected(a.invalid(key, read.error().to_string()));
    return std::optional<T>(std::move(*read));
}

[[nodiscard]] std::expected<FolderList, ArgError> folder_list(const Args& a) {
    auto word = TAVIX_TRY(a.required<std::string>("list"));
    auto list = folder_list_from(word);
    if (!list)
        return std::unexpected(a.invalid("list", "unknown variant `" + word + "`, expected `allowed` or `denied`"));
    return *list;
}

void scan_scope_rows(CommandTable& t) {
    t.add({"scan_scope_get", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(scan_scope_get(ctx, repo_dir));
           }});
    t.add({"scan_scope_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto revision = TAVIX_TRY(a.required<std::uint64_t>("revision"));
               auto path = TAVIX_TRY(a.required<std::string>("path"));
               auto selected = TAVIX_TRY(a.required<bool>("selected"));
               return answer(scan_scope_set(ctx, repo_dir, revision, std::move(path), selected));
           }});
    t.add({"scan_scope_set_many", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto revision = TAVIX_TRY(a.required<std::uint64_t>("revision"));
               auto changes = TAVIX_TRY(record<std::vector<lw::ScanScopeChange>>(a, "changes"));
               return answer(scan_scope_set_many(ctx, repo_dir, revision, std::move(changes)));
           }});
    t.add({"scan_scope_start", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto revision = TAVIX_TRY(a.required<std::uint64_t>("revision"));
               return answer(scan_scope_start(ctx, repo_dir, revision));
           }});
}

void project_rows(CommandTable& t) {
    t.add({"loops_scan_drift", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(loops_scan_drift(ctx, repo_dir));
           }});
    t.add({"project_sync", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto replace_local = TAVIX_TRY(a.required<bool>("replaceLocal"));
               return answer(project_sync(repo_dir, replace_local));
           }});
    t.add({"project_share_again", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(project_share_again(repo_dir));
           }});
    t.add({"project_server_status", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(project_server_status(repo_dir));
           }});
    t.add({"loops_project_export", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto dest = TAVIX_TRY(a.required<std::string>("dest"));
               return answer(loops_project_export(ctx, repo_dir, dest));
           }});
    t.add({"loops_project_import", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto source = TAVIX_TRY(a.required<std::string>("source"));
               return answer(loops_project_import(ctx, repo_dir, source));
           }});
    t.add({"project_folders_get", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo = TAVIX_TRY(a.required<std::string>("repo"));
               return answer(project_folders_get(ctx, repo));
           }});
    t.add({"project_folder_add", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo = TAVIX_TRY(a.required<std::string>("repo"));
               auto list = TAVIX_TRY(folder_list(a));
               auto folder = TAVIX_TRY(a.required<std::string>("folder"));
               return answer(project_folder_add(ctx, repo, list, folder));
           }});
    t.add({"project_folder_remove", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo = TAVIX_TRY(a.required<std::string>("repo"));
               auto list = TAVIX_TRY(folder_list(a));
               auto folder = TAVIX_TRY(a.required<std::string>("folder"));
               return answer(project_folder_remove(ctx, repo, list, folder));
           }});
}

void work_rows(CommandTable& t) {
    t.add({"setups_paused", [](const Args&, const Ctx& ctx) { return answer(setups_paused(ctx)); }});
    t.add({"setups_resume_paused", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(setups_resume_paused(ctx, repo_dir));
           }});
    t.add({"setup_pause_discard", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               return answer(setup_pause_discard(ctx, repo_dir, key));
           }});
    t.add({"agent_runs_live", [](const Args&, const Ctx& ctx) { return answer(agent_runs_live(ctx)); }});
    // The project's last check of what the model server holds, and a check now.
    t.add({"loops_checked", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(loop_runner::checked::loops_checked(ctx, repo_dir));
           }});
    t.add({"loops_check_now", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(rt::block_on(loop_runner::checked::loops_check_now(ctx, repo_dir)));
           }});
    t.add({"tasks_get", [](const Args&, const Ctx& ctx) -> RowOutcome {
               return answer(Result<std::vector<Json>>(tasks_get(ctx)));
           }});
    t.add({"task_stop", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::uint64_t>("id"));
               task_stop(ctx, id);
               return answer(Status{});
           }});
    t.add({"task_dismiss", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::uint64_t>("id"));
               task_dismiss(ctx, id);
               return answer(Status{});
           }});
    t.add({"loops_task_restart", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::uint64_t>("id"));
               auto folders = TAVIX_TRY(optional_record<std::vector<std::string>>(a, "folders"));
               return answer(loops_task_restart(ctx, id, std::move(folders)));
           }});
}

void question_rows(CommandTable& t) {
    t.add({"loops_permission_answer", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::uint64_t>("id"));
               auto request_id = TAVIX_TRY(a.required<std::string>("requestId"));
               auto word = TAVIX_TRY(record<lw::PermissionAnswer>(a, "answer"));
               return answer(loops_permission_answer(ctx, id, request_id, word));
           }});
    t.add({"agent_asking",
           [](const Args&, const Ctx& ctx) -> RowOutcome { return answer(Result<Json>(agent_asking(ctx))); }});
    t.add({"agent_permission_answer", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto request_id = TAVIX_TRY(a.required<std::string>("requestId"));
               auto word = TAVIX_TRY(record<lw::PermissionAnswer>(a, "answer"));
               return answer(agent_permission_answer(ctx, request_id, word));
           }});
}

void provider_rows(CommandTable& t) {
    t.add({"loops_providers", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               return answer(loops_providers(ctx, repo_dir));
           }});
    t.add({"loops_credential_store_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto choice = TAVIX_TRY(a.required<std::string>("choice"));
               return answer(loops_credential_store_set(ctx, choice));
           }});
    t.add({"loops_login", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               auto provider_id = TAVIX_TRY(a.required<std::string>("providerId"));
               auto auth_type = TAVIX_TRY(a.required<std::string>("authType"));
               return answer(loops_login(ctx, repo_dir, provider_id, auth_type));
           }});
    t.add({"loops_login_answer", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               auto request_id = TAVIX_TRY(a.required<std::string>("requestId"));
               auto reply = TAVIX_TRY(a.optional<std::string>("answer"));
               return answer(loops_login_answer(ctx, repo_dir, request_id, reply));
           }});
    t.add({"loops_login_cancel", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               auto login_id = TAVIX_TRY(a.required<std::string>("loginId"));
               return answer(loops_login_cancel(ctx, repo_dir, login_id));
           }});
    t.add({"loops_logout", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               auto provider_id = TAVIX_TRY(a.required<std::string>("providerId"));
               return answer(loops_logout(ctx, repo_dir, provider_id));
           }});
    t.add({"loops_models", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               return answer(loops_models(ctx, repo_dir));
           }});
    t.add({"loops_models_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto cheap = TAVIX_TRY(a.optional<std::string>("cheap"));
               auto complex = TAVIX_TRY(a.optional<std::string>("complex"));
               return answer(loops_models_set(ctx, cheap, complex));
           }});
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
