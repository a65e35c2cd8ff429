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
#include "studio/core/commands/bind.hpp"
#include "studio/core/commands/browse_commands.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/component_rows.hpp"
#include "studio/core/commands/demo_scenario.hpp"
#include "studio/core/commands/legacy_project.hpp"
#include "studio/core/commands/loops_commands.hpp"
#include "studio/core/commands/trust_commands.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loops_view/commands.hpp"
#include "studio/core/telemetry/app/actions.hpp"
#include "studio/core/telemetry/page_commands/commands.hpp"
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
    using namespace catalog;
    CommandTable t;
    // Application commands.
    t.add(row<"pick_folder">([](const Ctx& ctx, const auto&) { return pick_folder(ctx); }));
    t.add(row<"confirm_dialog">([](const Ctx& ctx, const auto& a) { return confirm_dialog(ctx, a.message); }));
    t.add(row<"set_zoom">([](const Ctx& ctx, const auto& a) { return nothing(set_zoom(ctx, a.level)); }));
    t.add(row<"set_zoom_percent">(
        [](const Ctx& ctx, const auto& a) { return nothing(set_zoom_percent(ctx, a.percent)); }));
    t.add(row<"open_url">([](const Ctx& ctx, const auto& a) { return open_url(ctx, a.url); }));
    t.add(row<"features">([](const Ctx& ctx, const auto&) { return features(ctx); }));
    // Trust and recent folders.
    t.add(row<"workspace_trust">([](const Ctx& ctx, const auto& a) { return nothing(workspace_trust(ctx, a.dir)); }));
    t.add(row<"workspace_trust_status">([](const Ctx& ctx, const auto& a) {
        return Result<std::optional<TrustStatus>>(workspace_trust_status(ctx, a.dir));
    }));
    t.add(row<"workspace_trust_decline">(
        [](const Ctx& ctx, const auto&) { return nothing(workspace_trust_decline(ctx)); }));
    t.add(row<"workspace_recent">([](const Ctx& ctx, const auto&) { return workspace_recent(ctx); }));
    // Folder browsing.
    t.add(row<"list_dir">([](const Ctx&, const auto& a) { return list_dir(a.path); }));
    t.add(row<"stat_path">([](const Ctx&, const auto& a) { return Result<PathFacts>(stat_path(a.path)); }));
    // Saved workspaces and the open workspace.
    namespace open = workspaces::open;
    t.add(row<"workspaces_list">([](const Ctx& ctx, const auto&) { return open::workspaces_list(ctx); }));
    t.add(row<"workspaces_create">([](const Ctx& ctx, const auto& a) { return open::workspaces_create(ctx, a.dir); }));
    t.add(row<"workspaces_rename">(
        [](const Ctx& ctx, const auto& a) { return nothing(open::workspaces_rename(ctx, a.id, a.name)); }));
    t.add(row<"workspaces_add_project">(
        [](const Ctx& ctx, const auto& a) { return open::workspaces_add_project(ctx, a.id, a.dir); }));
    t.add(row<"workspaces_remove_project">(
        [](const Ctx& ctx, const auto& a) { return nothing(open::workspaces_remove_project(ctx, a.id, a.dir)); }));
    t.add(row<"workspaces_delete">(
        [](const Ctx& ctx, const auto& a) { return nothing(open::workspaces_delete(ctx, a.id)); }));
    t.add(row<"workspaces_open">([](const Ctx& ctx, const auto& a) { return open::workspaces_open(ctx, a.id); }));
    t.add(row<"workspaces_open_folder">(
        [](const Ctx& ctx, const auto& a) { return open::workspaces_open_folder(ctx, a.dir); }));
    t.add(row<"workspaces_current">([](const Ctx& ctx, const auto&) { return open::workspaces_current(ctx); }));
    t.add(row<"project_focus">([](const Ctx& ctx, const auto& a) { return nothing(open::project_focus(ctx, a.dir)); }));
    t.add(row<"legacy_project_state">(
        [](const Ctx& ctx, const auto& a) { return legacy_project_state(ctx, a.repo_dir, a.recheck); }));
    // Resource caps and git checkout facts.
    t.add(row<"resource_caps_status">([](const Ctx& ctx, const auto&) {
        return Result<ResourceCapsStatus>(caps::commands::resource_caps_status(ctx->app_data_dir()));
    }));
    t.add(row<"resource_caps_set">([](const Ctx& ctx, const auto& a) {
        json::Json bound{{"pressureGuard", a.pressure_guard}};
        if (a.cpu_cores) bound["cpuCores"] = *a.cpu_cores;
        if (a.mem_mb) bound["memMb"] = *a.mem_mb;
        if (a.swap_mb) bound["swapMb"] = *a.swap_mb;
        return caps::commands::resource_caps_set(ctx->app_data_dir(), bound);
    }));
    t.add(row<"project_checkout">([](const Ctx&, const auto& a) {
        return checkout::commands::checkout_answer(json::Json{{"repoDir", a.repo_dir}});
    }));
    t.add(row<"project_in_git">(
        [](const Ctx&, const auto& a) { return Result<bool>(checkout::commands::project_in_git(a.repo_dir)); }));
    t.add(row<"mock_scenario">([](const Ctx& ctx, const auto& a) { return mock_scenario(ctx, a.name); }));
    // The shell command of the settings view (its work may walk PATH and write a file).
    t.add(row<"shell_command_status">([](const Ctx&, const auto&) { return cli::shell_command::read_status(); }));
    t.add(row<"shell_command_set">(
        [](const Ctx&, const auto& a) { return cli::shell_command::set_installed(a.installed); }));
    // Coding agents connected to the active project.
    t.add(row<"mcp_plan">([](const Ctx& ctx, const auto&) { return client_extensions::mcp_plan(ctx); }));
    t.add(row<"mcp_apply">([](const Ctx& ctx, const auto& a) {
        return client_extensions::mcp_apply(ctx, a.kind, a.remove.value_or(false));
    }));
    // The dashboards of a project's components.
    t.add(row<"components_list">(
        [](const Ctx& ctx, const auto& a) { return loops_view::components_list_command(ctx, a.repo_dir); }));
    t.add(row<"component_map">(
        [](const Ctx& ctx, const auto& a) { return loops_view::component_map_command(ctx, a.repo_dir); }));
    t.add(row<"load_component_report">(
        [](const Ctx& ctx, const auto& a) { return loops_view::load_component_report(ctx, a.repo_dir, a.key); }));
    // Sign-in.
    t.add(row<"auth_status">(
        [](const Ctx& ctx, const auto&) { return Result<AuthStatus>(auth::status_record(ctx->demo_bypass())); }));
    t.add(row<"auth_logout">([](const Ctx& ctx, const auto&) { return nothing(auth::logout(*ctx)); }));
    t.add(row<"auth_login">([](const Ctx& ctx, const auto& a) { return auth::login(*ctx, a.terms_accepted); }));
    t.add(row<"auth_login_paste">(
        [](const Ctx&, const auto& a) { return nothing(auth::redirect::complete_pending(a.url)); }));
    t.add(row<"auth_login_cancel">([](const Ctx&, const auto&) {
        auth::redirect::cancel_pending();
        return Result<Nothing>(Nothing{});
    }));
    t.add(row<"auth_email_start">(
        [](const Ctx& ctx, const auto& a) { return nothing(auth::email_start(ctx->demo_bypass(), a.email)); }));
    t.add(row<"auth_email_login">(
        [](const Ctx& ctx, const auto& a) { return auth::email_login(*ctx, a.email, a.code, a.terms_accepted); }));
    // Analytics and the usage limit.
    t.add(row<"telemetry_status">([](const Ctx& ctx, const auto&) {
        return Result<TelemetryStatus>(telemetry::page_commands::telemetry_status(ctx, USE_MOCK.load()));
    }));
    t.add(row<"telemetry_opt_out_set">([](const Ctx& ctx, const auto& a) {
        return nothing(telemetry::page_commands::telemetry_opt_out_set(ctx, a.opt_out));
    }));
    t.add(row<"telemetry_scope">([](const Ctx&, const auto& a) {
        return Result<TelemetryScope>(telemetry::page_commands::telemetry_scope(a.repo_dir, a.key));
    }));
    t.add(row<"bug_report">([](const Ctx& ctx, const auto& a) {
        return Result<BugReportSent>(telemetry::page_commands::bug_report(ctx, a.description, a.name, a.email));
    }));
    t.add(row<"usage_report">([](const Ctx& ctx, const auto& a) {
        return Result<UsageReportAnswer>(telemetry::page_commands::usage_report(ctx, a.repo_dir));
    }));
    t.add(row<"usage_limit_get">(
        [](const Ctx& ctx, const auto&) { return telemetry::page_commands::usage_limit_get(ctx); }));
    t.add(row<"usage_limit_set">([](const Ctx& ctx, const auto& a) {
        return telemetry::page_commands::usage_limit_set(ctx, a.amount_usd, a.period, a.warn_at_percent);
    }));

    register_component_commands(t);
    // Loops, questions and provider accounts.
    register_loops_commands(t);
    // Each row names a listed command (checked as it compiles); none may be left without one.
    TAVIX_CHECK_MSG(t.size() == kCommandCount, "a command of the list has no row");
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
