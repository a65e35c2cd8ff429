/*
 * Builds the table of commands and takes a page call through it. gate comes first and may settle
 * the call as refused; find then gives the row for the name, and run_row or run_body binds the
 * JSON arguments, runs the row's body and reports the call to telemetry. An answer nests two
 * results: the outer one fails when the arguments could not be bound, the inner one when the body
 * failed. run_row flattens both into Settled, while callers of run_body get the nested form.
 */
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
#include "studio/core/rt/rt.hpp"
#include "studio/core/telemetry/app/actions.hpp"
#include "studio/core/telemetry/page_commands/commands.hpp"
#include "studio/core/workspaces/open/list_commands.hpp"
#include "studio/core/workspaces/open/open_commands.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

std::string not_found_text(std::string_view name) {
    return fmt::format("command {} not found", name);
}

// The name is copied out before the row is moved in, so the map key and the stored row each keep
// it. emplace leaves an existing row alone and reports false, which fails the check at the second
// row of a name.
void CommandTable::add(CommandRow row) {
    std::string name = row.name;
    TAVIX_CHECK_MSG(rows_.emplace(std::move(name), std::move(row)).second, "a command name appears twice");
}

// The pointer goes to the map's own node, so it stays valid when further rows are added and ends
// with the table. An unknown name gives null, which callers must test for.
const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

// The map keeps its keys sorted, so the names come in byte order whatever order the rows were
// added in: auth_login before bug_report.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows_) out.push_back(name);
    return out;
}

CommandTable CommandTable::standard() {
    using namespace catalog;
    namespace open = workspaces::open;
    namespace page = telemetry::page_commands;
    // size() counts distinct names, and each row's name comes from the list, so an equal count at
    // the end leaves no listed command out. A new command thus needs its list entry and its row in
    // the same change.
    CommandTable t;
    // Each row names its body, called with the context and the bound record's members in the
    // record's order (bind.hpp); a row whose body takes other things keeps a handler of the record.
    // Application commands.
    t.add(row<"pick_folder", pick_folder>());
    t.add(row<"confirm_dialog", confirm_dialog>());
    t.add(row<"set_zoom", set_zoom>());
    t.add(row<"set_zoom_percent", set_zoom_percent>());
    t.add(row<"open_url", open_url>());
    t.add(row<"features", features>());
    // Trust and recent folders.
    t.add(row<"workspace_trust", workspace_trust>());
    t.add(row<"workspace_trust_status", workspace_trust_status>());
    t.add(row<"workspace_trust_decline", workspace_trust_decline>());
    t.add(row<"workspace_recent", workspace_recent>());
    // Folder browsing.
    t.add(row<"list_dir", list_dir>());
    t.add(row<"stat_path", stat_path>());
    // Saved workspaces and the open workspace.
    t.add(row<"workspaces_list", open::workspaces_list>());
    t.add(row<"workspaces_create", open::workspaces_create>());
    t.add(row<"workspaces_rename", open::workspaces_rename>());
    t.add(row<"workspaces_add_project", open::workspaces_add_project>());
    t.add(row<"workspaces_remove_project", open::workspaces_remove_project>());
    t.add(row<"workspaces_delete", open::workspaces_delete>());
    t.add(row<"workspaces_open", open::workspaces_open>());
    t.add(row<"workspaces_open_folder", open::workspaces_open_folder>());
    t.add(row<"workspaces_current", open::workspaces_current>());
    t.add(row<"project_focus", open::project_focus>());
    t.add(row<"legacy_project_state", legacy_project_state>());
    // Resource caps and git checkout facts.
    t.add(row<"resource_caps_status">([](const Ctx& ctx, const auto&) {
        return Result<ResourceCapsStatus>(caps::commands::resource_caps_status(ctx->app_data_dir()));
    }));
    t.add(row<"resource_caps_set">(
        [](const Ctx& ctx, const auto& a) { return caps::commands::resource_caps_set(ctx->app_data_dir(), a); }));
    // git runs on the runtime's pool for blocking work.
    t.add(row<"project_checkout">(
        [](const Ctx&, const auto& a) { return rt::block_on(checkout::commands::project_checkout(a.repo_dir)); }));
    t.add(row<"project_in_git", checkout::commands::project_in_git>());
    t.add(row<"mock_scenario", mock_scenario>());
    // The shell command of the settings view (its work may walk PATH and write a file).
    t.add(row<"shell_command_status", cli::shell_command::read_status>());
    t.add(row<"shell_command_set", cli::shell_command::set_installed>());
    // Coding agents connected to the active project.
    t.add(row<"mcp_plan", client_extensions::mcp_plan>());
    t.add(row<"mcp_apply", client_extensions::mcp_apply>());
    // The dashboards of a project's components.
    t.add(row<"components_list", loops_view::components_list_command>());
    t.add(row<"component_map", loops_view::component_map_command>());
    t.add(row<"load_component_report", loops_view::load_component_report>());
    // Sign-in: its bodies take the parts of the context they use.
    t.add(row<"auth_status">(
        [](const Ctx& ctx, const auto&) { return Result<AuthStatus>(auth::status_record(ctx->demo_bypass())); }));
    t.add(row<"auth_logout">([](const Ctx& ctx, const auto&) { return nothing(auth::logout(*ctx)); }));
    t.add(row<"auth_login">([](const Ctx& ctx, const auto& a) { return auth::login(*ctx, a.terms_accepted); }));
    t.add(row<"auth_login_paste", auth::redirect::complete_pending>());
    t.add(row<"auth_login_cancel", auth::redirect::cancel_pending>());
    t.add(row<"auth_email_start">(
        [](const Ctx& ctx, const auto& a) { return nothing(auth::email_start(ctx->demo_bypass(), a.email)); }));
    t.add(row<"auth_email_login">(
        [](const Ctx& ctx, const auto& a) { return auth::email_login(*ctx, a.email, a.code, a.terms_accepted); }));
    // Analytics and the usage limit.
    t.add(row<"telemetry_status">([](const Ctx& ctx, const auto&) {
        return Result<TelemetryStatus>(page::telemetry_status(ctx, USE_MOCK.load()));
    }));
    t.add(row<"telemetry_opt_out_set", page::telemetry_opt_out_set>());
    t.add(row<"telemetry_scope", page::telemetry_scope>());
    // The report's send limit is the body's default.
    t.add(row<"bug_report">([](const Ctx& ctx, const auto& a) {
        return Result<BugReportSent>(page::bug_report(ctx, a.description, a.name, a.email));
    }));
    t.add(row<"usage_report", page::usage_report>());
    t.add(row<"usage_limit_get", page::usage_limit_get>());
    t.add(row<"usage_limit_set", page::usage_limit_set>());

    // Adds the 44 rows of component_rows.cpp and condition_rows.cpp to this same table, so it has
    // to run before the count is tested.
    register_component_commands(t);
    // Loops, questions and provider accounts.
    register_loops_commands(t);
    // Each row names a listed command (checked as it compiles); none may be left without one.
    TAVIX_CHECK_MSG(t.size() == kCommandCount, "a command of the list has no row");
    return t;
}

// Asks only about the sign-in state and the name. The table is not consulted, so a name without a
// row goes through the same test.
std::optional<Settled> gate(const Ctx& ctx, std::string_view name) {
    auto refusal = auth::gate_command(ctx->demo_bypass(), name);
    if (!refusal) return std::nullopt;
    return Settled{false, CommandFailure{*refusal, loops_wire::FailureClass::Missing}.wire()};
}

RowOutcome run_body(const CommandRow& row, const Ctx& ctx, const json::Json& args) {
    const ArgReader bound(row.name, args);
    RowOutcome outcome = row.body(bound, ctx);
    // The outer test asks whether the body ran, the inner has_value whether it succeeded: a body
    // that ends in a CommandFailure is still counted, with false.
    if (outcome) telemetry::app::command_invoked(ctx, row.name, outcome->has_value());
    return outcome;
}

// Takes the same steps as the overload above, so a change to one belongs in both. The arguments
// move into a local declared before the reader, so the reader is destroyed first, and the caller
// is left with a moved-from value.
RowOutcome run_body(const CommandRow& row, const Ctx& ctx, json::Json&& args) {
    json::Json owned = std::move(args);
    const ArgReader bound(row.name, owned);
    RowOutcome outcome = row.body(bound, ctx);
    if (outcome) telemetry::app::command_invoked(ctx, row.name, outcome->has_value());
    return outcome;
}

Settled run_row(const CommandRow& row, const Ctx& ctx, const json::Json& args) {
    RowOutcome outcome = run_body(row, ctx, args);
    // An argument error becomes a bare JSON string, unlike a body's failure, which keeps the
    // object form: "x" here against {"error": "x"} below.
    if (!outcome) return Settled{false, json::Json(outcome.error().text)};
    if (*outcome) return Settled{true, std::move(**outcome)};
    return Settled{false, outcome->error().wire()};
}

} // namespace tavix::studio::commands
