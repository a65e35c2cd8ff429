#include "studio/core/commands/command_table.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/commands/tests/component_wrong_typed.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/tests/captured.hpp"
#include "studio/core/tests/fake_host.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace tavix::studio::commands {
namespace {
using json::Json;

// Every name of the command table, as the page knows them.
const char* const kNames[] = {
    "confirm_dialog",
    "features",
    "open_url",
    "pick_folder",
    "set_zoom",
    "set_zoom_percent",
    "workspace_recent",
    "workspace_trust",
    "workspace_trust_decline",
    "workspace_trust_status",
    "list_dir",
    "stat_path",
    "workspaces_add_project",
    "workspaces_create",
    "workspaces_delete",
    "workspaces_list",
    "workspaces_remove_project",
    "workspaces_rename",
    "project_focus",
    "workspaces_current",
    "workspaces_open",
    "workspaces_open_folder",
    "legacy_project_state",
    "project_checkout",
    "project_in_git",
    "resource_caps_set",
    "resource_caps_status",
    "loops_check_now",
    "loops_checked",
    "agent_asking",
    "agent_permission_answer",
    "agent_runs_live",
    "loops_credential_store_set",
    "loops_login",
    "loops_login_answer",
    "loops_login_cancel",
    "loops_logout",
    "loops_models",
    "loops_models_set",
    "loops_permission_answer",
    "loops_project_export",
    "loops_project_import",
    "loops_providers",
    "loops_scan_drift",
    "loops_task_restart",
    "project_folder_add",
    "project_folder_remove",
    "project_folders_get",
    "project_server_status",
    "project_share_again",
    "project_sync",
    "scan_scope_get",
    "scan_scope_set",
    "scan_scope_set_many",
    "scan_scope_start",
    "setup_pause_discard",
    "setups_paused",
    "setups_resume_paused",
    "task_dismiss",
    "task_stop",
    "tasks_get",
    "shell_command_set",
    "shell_command_status",
    "mcp_apply",
    "mcp_plan",
    "apply_fix",
    "capture_invariant_trace",
    "component_add",
    "component_bug_close",
    "component_coverage_start",
    "component_discard",
    "component_export",
    "component_export_dialog",
    "component_fix_retry",
    "component_fix_start",
    "component_map",
    "component_proof_start",
    "component_remodel",
    "component_remove",
    "component_restore",
    "component_take_up",
    "component_test_file_add",
    "component_test_file_add_dialog",
    "component_triage_retry",
    "component_triage_settle",
    "component_triage_start",
    "components_list",
    "explain_invariant_trace",
    "explain_observation_trace",
    "imports_add",
    "imports_add_dialog",
    "imports_list",
    "imports_open",
    "invariant_trace",
    "kept_work_forget",
    "load_component_report",
    "locate_test_source",
    "observation_add",
    "pipeline_artifact",
    "pipeline_generate",
    "pipeline_get",
    "pipeline_stop",
    "pipeline_survey",
    "property_add",
    "property_remove",
    "reproduction_decide",
    "run_invariants",
    "source_file",
    "suggestion_decide",
    "test_requests_forget",
    "testgen_start",
    "unexpected_findings",
    "auth_email_login",
    "auth_email_start",
    "auth_login",
    "auth_login_cancel",
    "auth_login_paste",
    "auth_logout",
    "auth_status",
    "bug_report",
    "telemetry_opt_out_set",
    "telemetry_scope",
    "telemetry_status",
    "usage_limit_get",
    "usage_limit_set",
    "usage_report",
    "mock_scenario",
};

struct TableTest : ::testing::Test {
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
    Ctx ctx = Ctx::create(host);
    CommandTable table = CommandTable::standard();

    void SetUp() override {
        telemetry::consent::learn_default(true);
        telemetry::testing::arm_in_memory();
        telemetry::testing::take_captured();
    }

    // What the page would receive for a call.
    Settled call(std::string_view name, const Json& args, bool* reached_table = nullptr) {
        if (auto refused = gate(ctx, name)) return *refused;
        const CommandRow* row = table.find(name);
        if (reached_table) *reached_table = row != nullptr;
        if (!row) return Settled{false, Json(not_found_text(name))};
        return run_row(*row, ctx, args);
    }
};

TEST_F(TableTest, AllNamesResolveAndNothingElse) {
    std::set<std::string> expected(std::begin(kNames), std::end(kNames));
    ASSERT_EQ(expected.size(), 127u);
    EXPECT_EQ(table.size(), 127u);
    for (const auto& name : expected) {
        EXPECT_NE(table.find(name), nullptr) << name;
        EXPECT_GE(name.size(), 8u);
        EXPECT_LE(name.size(), 30u);
    }
    EXPECT_EQ(table.find("Set_Zoom"), nullptr);
    EXPECT_EQ(table.find("set_zoom "), nullptr);
    EXPECT_EQ(table.find("set_zoo"), nullptr);
}

TEST_F(TableTest, SignedOutCallsAreRefusedWithClassMissingAndNotCounted) {
    (void)auth::forget_identity();
    auto refused = call("workspaces_list", Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, (Json{{"error", "sign in required \u2014 sign in with Google to continue"},
                                   {"failureClass", "missing"}}));
    // The gate runs before the lookup, so it refuses unknown names too.
    EXPECT_EQ(call("no_such_command", Json::object()).value["failureClass"], "missing");
    EXPECT_TRUE(telemetry::testing::take_captured().empty());

    auto zoom = call("set_zoom", Json{{"level", 1.25}});
    EXPECT_TRUE(zoom.ok);
    EXPECT_EQ(zoom.value, nullptr);
    EXPECT_EQ(host->zooms, std::vector<double>{1.25});
}

TEST_F(TableTest, SignedInUnknownNamesGetTheShellsNotFound) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    bool reached = true;
    auto answer = call("Workspaces_List", Json::object(), &reached);
    EXPECT_FALSE(reached);
    EXPECT_EQ(answer.value, "command Workspaces_List not found");
}

TEST_F(TableTest, AnswersHaveTheOneForm) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    host->open_answer = fail("no opener");
    auto failed = call("open_url", Json{{"url", "https://example.com"}});
    EXPECT_EQ(failed.value, (Json{{"error", "open_url: no opener"}}));

    // Only the commands of the action table are counted, and only when they succeed.
    EXPECT_TRUE(call("set_zoom", Json{{"level", 1.25}}).ok);
    EXPECT_FALSE(call("component_add", Json::object()).ok);
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
}

TEST_F(TableTest, ArgumentErrorsNameTheCommandAndTheKeyAndAreNotCounted) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    struct Case {
        const char* command;
        Json args;
        const char* text;
    };
    const Case cases[] = {
        {"set_zoom", Json::object(),
         "invalid args `level` for command `set_zoom`: command set_zoom missing required key level"},
        {"set_zoom", Json{{"level", "big"}},
         "invalid args `level` for command `set_zoom`: invalid type: string \"big\", expected f64"},
        {"set_zoom_percent", Json{{"percent", -5}},
         "invalid args `percent` for command `set_zoom_percent`: invalid value: integer `-5`, expected u32"},
        {"set_zoom_percent", Json{{"percent", 1.5}},
         "invalid args `percent` for command `set_zoom_percent`: invalid type: floating point `1.5`, expected u32"},
        {"set_zoom_percent", Json{{"percent", 4294967296ull}},
         "invalid args `percent` for command `set_zoom_percent`: invalid value: integer `4294967296`, expected u32"},
        {"stat_path", Json{{"path", nullptr}},
         "invalid args `path` for command `stat_path`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.text);
    }
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
    EXPECT_TRUE(host->zooms.empty());
}

// Every row binds its arguments before its body runs: a wrong-typed argument gets the shell's
// argument error, uncounted. A row added to the table must be added here too.
TEST_F(TableTest, EveryRowRefusesAWrongTypedArgument) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    struct Bound {
        const char* command;
        const char* key;
        Json wrong;
    };
    const Bound bound[] = {
        {"confirm_dialog", "message", 7},
        {"set_zoom", "level", "big"},
        {"set_zoom_percent", "percent", "big"},
        {"open_url", "url", 7},
        {"workspace_trust", "dir", 7},
        {"workspace_trust_status", "dir", 7},
        {"list_dir", "path", true},
        {"stat_path", "path", 7},
        {"workspaces_create", "dir", 7},
        {"workspaces_rename", "id", 7},
        {"workspaces_add_project", "id", 7},
        {"workspaces_remove_project", "id", 7},
        {"workspaces_delete", "id", 7},
        {"workspaces_open", "id", 7},
        {"workspaces_open_folder", "dir", 7},
        {"project_focus", "dir", 7},
        {"legacy_project_state", "repoDir", 7},
        {"resource_caps_set", "pressureGuard", "yes"},
        {"project_checkout", "repoDir", 7},
        {"project_in_git", "repoDir", 7},
        {"mock_scenario", "name", 7},
        {"shell_command_set", "installed", "yes"},
        {"mcp_apply", "kind", 7},
        {"auth_login", "termsAccepted", "yes"},
        {"auth_login_paste", "url", 7},
        {"auth_email_start", "email", 7},
        {"auth_email_login", "email", 7},
        {"telemetry_opt_out_set", "optOut", "yes"},
        {"telemetry_scope", "repoDir", 7},
        {"bug_report", "description", 7},
        {"usage_report", "repoDir", 7},
        {"usage_limit_set", "amountUsd", "big"},
        {"components_list", "repoDir", 7},
        {"component_map", "repoDir", 7},
        {"loops_checked", "repoDir", 7},
        {"loops_check_now", "repoDir", 7},
        {"load_component_report", "repoDir", 7},
        {"scan_scope_get", "repoDir", 7},
        {"scan_scope_set", "repoDir", 7},
        {"scan_scope_set_many", "repoDir", 7},
        {"scan_scope_start", "repoDir", 7},
        {"loops_scan_drift", "repoDir", 7},
        {"project_sync", "repoDir", 7},
        {"project_share_again", "repoDir", 7},
        {"project_server_status", "repoDir", 7},
        {"loops_project_export", "repoDir", 7},
        {"loops_project_import", "repoDir", 7},
        {"project_folders_get", "repo", 7},
        {"project_folder_add", "repo", 7},
        {"project_folder_remove", "repo", 7},
        {"setups_resume_paused", "repoDir", 7},
        {"setup_pause_discard", "repoDir", 7},
        {"task_stop", "id", "one"},
        {"task_dismiss", "id", "one"},
        {"loops_task_restart", "id", "one"},
        {"loops_permission_answer", "id", "one"},
        {"agent_permission_answer", "requestId", 7},
        {"loops_providers", "repoDir", 7},
        {"loops_credential_store_set", "choice", 7},
        {"loops_login", "repoDir", 7},
        {"loops_login_answer", "repoDir", 7},
        {"loops_login_cancel", "repoDir", 7},
        {"loops_logout", "repoDir", 7},
        {"loops_models", "repoDir", 7},
        {"loops_models_set", "cheap", 7},
    };
    // Rows whose bodies take no argument.
    const std::set<std::string> no_arguments = {"pick_folder",
                                                "features",
                                                "workspace_trust_decline",
                                                "workspace_recent",
                                                "workspaces_list",
                                                "workspaces_current",
                                                "resource_caps_status",
                                                "auth_status",
                                                "shell_command_status",
                                                "mcp_plan",
                                                "auth_logout",
                                                "auth_login_cancel",
                                                "telemetry_status",
                                                "usage_limit_get",
                                                "setups_paused",
                                                "agent_runs_live",
                                                "tasks_get",
                                                "agent_asking"};
    std::set<std::string> covered(no_arguments);
    for (const auto& b : bound) {
        covered.insert(b.command);
        auto answer = call(b.command, Json{{b.key, b.wrong}});
        EXPECT_FALSE(answer.ok) << b.command;
        ASSERT_TRUE(answer.value.is_string()) << b.command << ": " << json::to_compact(answer.value);
        const std::string prefix = fmt::format("invalid args `{}` for command `{}`: invalid type: ", b.key, b.command);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(prefix)) << answer.value.get<std::string>();
    }
    for (const auto& b : wrong_typed::component_rows()) {
        covered.insert(b.command);
        Json args = b.before;
        args[b.key] = b.wrong;
        auto answer = call(b.command, args);
        EXPECT_FALSE(answer.ok) << b.command;
        ASSERT_TRUE(answer.value.is_string()) << b.command << ": " << json::to_compact(answer.value);
        const std::string prefix = fmt::format("invalid args `{}` for command `{}`: invalid type: ", b.key, b.command);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(prefix)) << answer.value.get<std::string>();
    }
    EXPECT_TRUE(telemetry::testing::take_captured().empty()) << "argument errors are not counted";
    // The rest answer that their owner is not built, whatever they are sent.
    for (const auto& name : table.names()) {
        if (covered.contains(name)) continue;
        auto answer = call(name, Json{{"component", 7}});
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.value["failureClass"], "unavailable") << name << ": a row that binds no argument";
    }
}

// The agent commands check the kind word before they look for the project.
TEST_F(TableTest, AgentPlanCommandsNeedAKnownAgentAndAnOpenProject) {
    auth::keep_identity(auth::Identity{"a@example.com", "u-1", std::nullopt, std::nullopt});
    struct Row {
        const char* command;
        Json args;
        const char* error;
    };
    for (const Row& row : {Row{"mcp_plan", Json::object(), "no open project"},
                           Row{"mcp_apply", Json{{"kind", "Codex"}}, "unknown agent 'Codex'"},
                           Row{"mcp_apply", Json{{"kind", "codex"}}, "no open project"}}) {
        auto answer = call(row.command, row.args);
        EXPECT_FALSE(answer.ok) << row.command;
        EXPECT_EQ(answer.value, (Json{{"error", row.error}})) << row.command;
    }
}

TEST(CommandOutcome, OneRuleForEveryResultType) {
    EXPECT_EQ(into_answer(Result<std::optional<Json>>(std::nullopt)).value(), nullptr);
    EXPECT_EQ(into_answer(Result<std::optional<std::uint64_t>>(7u)).value(), 7u);
    EXPECT_EQ(into_answer(Result<std::vector<std::string>>(std::vector<std::string>{"a"})).value(), Json::array({"a"}));
    EXPECT_EQ(into_answer(Result<bool>(true)).value(), true);
    EXPECT_EQ(into_answer(Status{}).value(), nullptr);
    auto empty = into_answer(Result<std::string>(fail("")));
    EXPECT_EQ(empty.error().wire(), (Json{{"error", ""}}));
    CommandFailure classed{"late", loops_wire::FailureClass::TimedOut};
    EXPECT_EQ(classed.wire(), (Json{{"error", "late"}, {"failureClass", "timed_out"}}));
}

} // namespace
} // namespace tavix::studio::commands
