#include "studio/core/commands/command_table.hpp"

#include "common/check.hpp"
#include "studio/core/auth/email.hpp"
#include "studio/core/auth/google.hpp"
#include "studio/core/auth/redirect.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/caps/commands.hpp"
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/cli/shell_command/shell_command.hpp"
#include "studio/core/client_extensions/plan.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/commands/browse_commands.hpp"
#include "studio/core/commands/component_rows.hpp"
#include "studio/core/commands/demo_scenario.hpp"
#include "studio/core/commands/legacy_project.hpp"
#include "studio/core/commands/loops_commands.hpp"
#include "studio/core/commands/trust_commands.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loops_view/commands.hpp"
#include "studio/core/telemetry/app/actions.hpp"
#include "studio/core/telemetry/app/commands.hpp"
#include "studio/core/workspaces/open/list_commands.hpp"
#include "studio/core/workspaces/open/open_commands.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

std::string not_found_text(std::string_view name) {
    return fmt::format("command {} not found", name);
}

void CommandTable::add(CommandRow row) {
    std::string name = row.name;
    TAVIX_CHECK_MSG(rows_.emplace(std::move(name), std::move(row)).second, "a command name appears twice");
}

const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows_) out.push_back(name);
    return out;
}

CommandTable CommandTable::standard() {
    CommandTable t;
    // Application commands.
    t.add({"pick_folder", [](const Args&, const Ctx& ctx) { return answer(pick_folder(ctx)); }});
    t.add({"confirm_dialog", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto message = TAVIX_TRY(a.required<std::string>("message"));
               return answer(confirm_dialog(ctx, message));
           }});
    t.add({"set_zoom", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto level = TAVIX_TRY(a.required<double>("level"));
               return answer(set_zoom(ctx, level));
           }});
    t.add({"set_zoom_percent", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto percent = TAVIX_TRY(a.required<std::uint32_t>("percent"));
               return answer(set_zoom_percent(ctx, percent));
           }});
    t.add({"open_url", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto url = TAVIX_TRY(a.required<std::string>("url"));
               return answer(open_url(ctx, url));
           }});
    t.add({"features", [](const Args&, const Ctx& ctx) { return answer(features(ctx)); }});
    // Trust and recent folders.
    t.add({"workspace_trust", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspace_trust(ctx, dir));
           }});
    t.add({"workspace_trust_status", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto dir = TAVIX_TRY(a.optional<std::string>("dir"));
               return answer(Result<json::Json>(workspace_trust_status(ctx, dir)));
           }});
    t.add(
        {"workspace_trust_decline", [](const Args&, const Ctx& ctx) { return answer(workspace_trust_decline(ctx)); }});
    t.add({"workspace_recent", [](const Args&, const Ctx& ctx) { return answer(workspace_recent(ctx)); }});
    // Folder browsing.
    t.add({"list_dir", [](const Args& a, const Ctx&) -> RowOutcome {
               auto path = TAVIX_TRY(a.optional<std::string>("path"));
               return answer(list_dir(path));
           }});
    t.add({"stat_path", [](const Args& a, const Ctx&) -> RowOutcome {
               auto path = TAVIX_TRY(a.required<std::string>("path"));
               return answer(Result<json::Json>(stat_path(path)));
           }});
    // Saved workspaces and the open workspace.
    t.add({"workspaces_list",
           [](const Args&, const Ctx& ctx) { return answer(workspaces::open::workspaces_list(ctx)); }});
    t.add({"workspaces_create", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspaces::open::workspaces_create(ctx, dir));
           }});
    t.add({"workspaces_rename", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::string>("id"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               return answer(workspaces::open::workspaces_rename(ctx, id, name));
           }});
    t.add({"workspaces_add_project", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::string>("id"));
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspaces::open::workspaces_add_project(ctx, id, dir));
           }});
    t.add({"workspaces_remove_project", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::string>("id"));
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspaces::open::workspaces_remove_project(ctx, id, dir));
           }});
    t.add({"workspaces_delete", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::string>("id"));
               return answer(workspaces::open::workspaces_delete(ctx, id));
           }});
    t.add({"workspaces_open", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto id = TAVIX_TRY(a.required<std::string>("id"));
               return answer(workspaces::open::workspaces_open(ctx, id));
           }});
    t.add({"workspaces_open_folder", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspaces::open::workspaces_open_folder(ctx, dir));
           }});
    t.add({"workspaces_current",
           [](const Args&, const Ctx& ctx) { return answer(workspaces::open::workspaces_current(ctx)); }});
    t.add({"project_focus", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto dir = TAVIX_TRY(a.required<std::string>("dir"));
               return answer(workspaces::open::project_focus(ctx, dir));
           }});
    t.add({"legacy_project_state", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto recheck = TAVIX_TRY(a.required<bool>("recheck"));
               return answer(legacy_project_state(ctx, repo_dir, recheck));
           }});
    // Resource caps and git checkout facts.
    t.add({"resource_caps_status", [](const Args&, const Ctx& ctx) {
               return answer(Result<json::Json>(caps::commands::resource_caps_status(ctx->app_data_dir())));
           }});
    t.add({"resource_caps_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto cpu_cores = TAVIX_TRY(a.optional<std::uint32_t>("cpuCores"));
               auto mem_mb = TAVIX_TRY(a.optional<std::uint64_t>("memMb"));
               auto swap_mb = TAVIX_TRY(a.optional<std::uint64_t>("swapMb"));
               auto pressure_guard = TAVIX_TRY(a.required<bool>("pressureGuard"));
               json::Json bound{{"pressureGuard", pressure_guard}};
               if (cpu_cores) bound["cpuCores"] = *cpu_cores;
               if (mem_mb) bound["memMb"] = *mem_mb;
               if (swap_mb) bound["swapMb"] = *swap_mb;
               return answer(caps::commands::resource_caps_set(ctx->app_data_dir(), bound));
           }});
    t.add({"project_checkout", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(checkout::commands::checkout_answer(json::Json{{"repoDir", repo_dir}}));
           }});
    t.add({"project_in_git", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(Result<json::Json>(checkout::commands::project_in_git(json::Json{{"repoDir", repo_dir}})));
           }});
    t.add({"mock_scenario", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               return answer(mock_scenario(ctx, name));
           }});
    // The shell command of the settings view (its work may walk PATH and write a file).
    t.add({"shell_command_status", [](const Args&, const Ctx&) -> RowOutcome {
               auto status = cli::shell_command::read_status();
               if (!status) return answer(Result<json::Json>(std::unexpected(status.error())));
               return answer(Result<json::Json>(status->to_json()));
           }});
    t.add({"shell_command_set", [](const Args& a, const Ctx&) -> RowOutcome {
               auto installed = TAVIX_TRY(a.required<bool>("installed"));
               auto status = cli::shell_command::set_installed(installed);
               if (!status) return answer(Result<json::Json>(std::unexpected(status.error())));
               return answer(Result<json::Json>(status->to_json()));
           }});
    // Coding agents connected to the active project.
    t.add({"mcp_plan", [](const Args&, const Ctx& ctx) { return answer(client_extensions::mcp_plan(ctx)); }});
    t.add({"mcp_apply", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto kind = TAVIX_TRY(a.required<std::string>("kind"));
               auto remove = TAVIX_TRY(a.optional<bool>("remove"));
               return answer(client_extensions::mcp_apply(ctx, kind, remove.value_or(false)));
           }});
    // The dashboards of a project's components.
    t.add({"components_list", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(loops_view::components_list_command(ctx, repo_dir));
           }});
    t.add({"component_map", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               return answer(loops_view::component_map_command(ctx, repo_dir));
           }});
    t.add({"load_component_report", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.required<std::string>("key"));
               return answer(loops_view::load_component_report(ctx, repo_dir, key));
           }});
    // Sign-in.
    t.add({"auth_status",
           [](const Args&, const Ctx& ctx) { return answer(Result<json::Json>(auth::status(ctx->demo_bypass()))); }});
    t.add({"auth_logout", [](const Args&, const Ctx& ctx) -> RowOutcome { return answer(auth::logout(*ctx)); }});
    t.add({"auth_login", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto terms = TAVIX_TRY(a.required<bool>("termsAccepted"));
               return answer(auth::login(*ctx, terms));
           }});
    t.add({"auth_login_paste", [](const Args& a, const Ctx&) -> RowOutcome {
               auto url = TAVIX_TRY(a.required<std::string>("url"));
               return answer(auth::redirect::complete_pending(url));
           }});
    t.add({"auth_login_cancel", [](const Args&, const Ctx&) -> RowOutcome {
               auth::redirect::cancel_pending();
               return answer(Status{});
           }});
    t.add({"auth_email_start", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto email = TAVIX_TRY(a.required<std::string>("email"));
               return answer(auth::email_start(ctx->demo_bypass(), email));
           }});
    t.add({"auth_email_login", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto email = TAVIX_TRY(a.required<std::string>("email"));
               auto code = TAVIX_TRY(a.required<std::string>("code"));
               auto terms = TAVIX_TRY(a.required<bool>("termsAccepted"));
               return answer(auth::email_login(*ctx, email, code, terms));
           }});
    // Analytics and the usage limit.
    t.add({"telemetry_status", [](const Args&, const Ctx& ctx) -> RowOutcome {
               return answer(Result<json::Json>(telemetry::app::telemetry_status(ctx, USE_MOCK.load())));
           }});
    t.add({"telemetry_opt_out_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto opt_out = TAVIX_TRY(a.required<bool>("optOut"));
               return answer(telemetry::app::telemetry_opt_out_set(ctx, opt_out));
           }});
    t.add({"telemetry_scope", [](const Args& a, const Ctx&) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.required<std::string>("repoDir"));
               auto key = TAVIX_TRY(a.optional<std::string>("key"));
               return answer(Result<json::Json>(telemetry::app::telemetry_scope(repo_dir, key)));
           }});
    t.add({"bug_report", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto description = TAVIX_TRY(a.required<std::string>("description"));
               auto name = TAVIX_TRY(a.required<std::string>("name"));
               auto email = TAVIX_TRY(a.required<std::string>("email"));
               return answer(Result<json::Json>(telemetry::app::bug_report(ctx, description, name, email)));
           }});
    t.add({"usage_report", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto repo_dir = TAVIX_TRY(a.optional<std::string>("repoDir"));
               return answer(Result<json::Json>(telemetry::app::usage_report(ctx, repo_dir)));
           }});
    t.add({"usage_limit_get",
           [](const Args&, const Ctx& ctx) -> RowOutcome { return answer(telemetry::app::usage_limit_get(ctx)); }});
    t.add({"usage_limit_set", [](const Args& a, const Ctx& ctx) -> RowOutcome {
               auto amount = TAVIX_TRY(a.optional<double>("amountUsd"));
               auto period_text = TAVIX_TRY(a.optional<std::string>("period"));
               auto warn = TAVIX_TRY(a.optional<std::uint8_t>("warnAtPercent"));
               std::optional<loops_wire::UsagePeriod> period;
               if (period_text) {
                   if (*period_text == "day") {
                       period = loops_wire::UsagePeriod::Day;
                   } else if (*period_text == "week") {
                       period = loops_wire::UsagePeriod::Week;
                   } else if (*period_text == "month") {
                       period = loops_wire::UsagePeriod::Month;
                   } else {
                       return std::unexpected(a.invalid(
                           "period",
                           fmt::format("unknown variant `{}`, expected one of `day`, `week`, `month`", *period_text)));
                   }
               }
               return answer(telemetry::app::usage_limit_set(ctx, amount, period, warn));
           }});

    register_component_commands(t);
    // Loops, questions and provider accounts.
    register_loops_commands(t);

    return t;
}

std::optional<Settled> gate(const Ctx& ctx, std::string_view name) {
    auto refusal = auth::gate_command(ctx->demo_bypass(), name);
    if (!refusal) return std::nullopt;
    return Settled{false, CommandFailure{*refusal, loops_wire::FailureClass::Missing}.wire()};
}

RowOutcome run_body(const CommandRow& row, const Ctx& ctx, const json::Json& args) {
    const Args bound(row.name, args);
    RowOutcome outcome = row.body(bound, ctx);
    if (outcome) telemetry::app::command_invoked(ctx, row.name, outcome->has_value());
    return outcome;
}

Settled run_row(const CommandRow& row, const Ctx& ctx, const json::Json& args) {
    RowOutcome outcome = run_body(row, ctx, args);
    if (!outcome) return Settled{false, json::Json(outcome.error().text)};
    if (*outcome) return Settled{true, std::move(**outcome)};
    return Settled{false, outcome->error().wire()};
}

} // namespace tavix::studio::commands
