#pragma once
// The list of the page's commands: for each its wire name, its argument record (args.hpp), its
// answer and how the page's client calls it. The command table's rows are made from this list
// (a row names its command and its handler; bind.hpp takes the record and checks the answer at
// compile time), and the page's TypeScript is generated from it, so a command's keys and
// record are written down once.
//
// The page's client: `api` and `workspacesApi` have one method per command they name, whose
// positional arguments are the argument record's members in order; a member named in
// `defaults` is sent with that JSON value when the caller gives nothing, any other member that
// the caller leaves out is not sent. `readOnlyApi` lets through the methods marked
// `snapshot_pass` and refuses the rest. A command marked `shared_read` only reads: concurrent
// asks with the same arguments share one request. A method whose command may answer that the
// page must show the dialog itself names the command its chosen path is then sent to (`then`).
// A method may take other positional arguments than the record's members (`keys`): the page
// leaves out members it never sends, and may send one the program ignores. Commands of no
// client object are the follow-ups of those dialogs, the transport's own `set_zoom`, and the
// commands the page does not send.
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/catalog/artifact_answers.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"
#include "studio/core/commands/catalog/folder_answers.hpp"
#include "studio/core/commands/catalog/pipeline_answers.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"
#include "studio/wire/lock/verdict.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/task.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tavix::studio::commands::catalog {

// The answer of a command that passes JSON through as it is (the compiler's documents, an
// imported file): any JSON value, `PassedThrough` (unknown) on the page, which narrows it. An
// answer record (answers.hpp) is written by its description; std::optional of one answers null.
struct Opaque {};

enum class Client {
    None,       // sent by name through invokeCommand
    Api,        // a method of `api`
    Workspaces, // a method of `workspacesApi`
};

struct ClientCall {
    Client client = Client::None;
    std::string_view method = {};
    // "key=json" pairs separated by blanks: the defaults of the positional arguments.
    std::string_view defaults = {};
    std::string_view then = {};
    bool delegate = false; // the answer may ask the page to show the dialog itself
    bool snapshot_pass = false;
    bool shared_read = false;
    // With own_keys, the positional arguments, separated by blanks, instead of the record's
    // members; a key the record lacks is sent along and ignored by the program.
    bool own_keys = false;
    std::string_view keys = {};
};

template <typename ArgsRecord, typename AnswerRecord = Opaque> struct Command {
    using Args = ArgsRecord;
    using Answer = AnswerRecord;
    std::string_view name;
    ClientCall client = {};
};

namespace list_detail {
constexpr ClientCall api(std::string_view method, std::string_view defaults = {}) {
    return ClientCall{Client::Api, method, defaults};
}
constexpr ClientCall workspaces(std::string_view method) {
    return ClientCall{Client::Workspaces, method};
}
constexpr ClientCall read(ClientCall call) {
    call.shared_read = true;
    return call;
}
constexpr ClientCall snapshot(ClientCall call) {
    call.snapshot_pass = true;
    return call;
}
constexpr ClientCall delegating(std::string_view method, std::string_view then = {}) {
    ClientCall call{Client::Api, method};
    call.then = then;
    call.delegate = true;
    return call;
}
constexpr ClientCall keys(std::string_view list, ClientCall call) {
    call.own_keys = true;
    call.keys = list;
    return call;
}
constexpr ClientCall direct() {
    return ClientCall{};
}

// The rows as one flat class with a base per row: a std::tuple of this many types nests one
// level per element, and its constraints and element lookups cost the compiler time that grows
// with the square of the count, in every unit that includes this header.
template <std::size_t I, typename C> struct Row { C command; };
template <typename Indices, typename... C> struct Rows;
template <std::size_t... I, typename... C> struct Rows<std::index_sequence<I...>, C...> : Row<I, C>... {
    static constexpr std::size_t size = sizeof...(C);
    constexpr explicit Rows(const C&... c) : Row<I, C>{c}... {}
    template <typename F> constexpr void each(F& f) const { (f(static_cast<const Row<I, C>&>(*this).command), ...); }
};
// A row's command by its place, the row's type deduced from the base class of that place.
template <std::size_t I, typename C> constexpr const C& command_at(const Row<I, C>& row) {
    return row.command;
}
template <typename... C> constexpr Rows<std::index_sequence_for<C...>, C...> rows(const C&... c) {
    return Rows<std::index_sequence_for<C...>, C...>(c...);
}
} // namespace list_detail

// Every command of the table, in the table's order.
inline constexpr auto kCommands = [] {
    using namespace list_detail;
    return rows(
        // Application commands.
        Command<NoArgs, std::optional<FolderPick>>{"pick_folder", delegating("pickFolder")},
        Command<MessageArgs, Confirmation>{"confirm_dialog", delegating("confirmDialog")},
        Command<ZoomArgs, Nothing>{"set_zoom", direct()},
        Command<ZoomPercentArgs, Nothing>{"set_zoom_percent", api("setZoomPercent")},
        Command<UrlArgs, std::optional<DelegateToPage>>{"open_url", snapshot(delegating("openUrl"))},
        Command<NoArgs, Features>{"features", read(api("features"))},
        // Trust and recent folders.
        Command<DirArgs, Nothing>{"workspace_trust", api("workspaceTrust")},
        Command<OptionalDirArgs, std::optional<TrustStatus>>{"workspace_trust_status",
                                                             read(api("workspaceTrustStatus"))},
        Command<NoArgs, Nothing>{"workspace_trust_decline", api("workspaceTrustDecline")},
        Command<NoArgs, std::vector<std::string>>{"workspace_recent", read(api("workspaceRecent"))},
        // Folder browsing.
        Command<OptionalPathArgs, DirListing>{"list_dir", read(api("listDir"))},
        Command<PathArgs, PathFacts>{"stat_path", read(api("statPath"))},
        // Saved workspaces and the open workspace.
        Command<NoArgs, WorkspaceList>{"workspaces_list", read(workspaces("list"))},
        Command<DirArgs, AdmitOutcome>{"workspaces_create", workspaces("create")},
        Command<WorkspaceRenameArgs, Nothing>{"workspaces_rename", workspaces("rename")},
        Command<WorkspaceProjectArgs, AdmitOutcome>{"workspaces_add_project", workspaces("addProject")},
        Command<WorkspaceProjectArgs, Nothing>{"workspaces_remove_project", workspaces("removeProject")},
        Command<WorkspaceArgs, Nothing>{"workspaces_delete", workspaces("remove")},
        Command<WorkspaceArgs, std::optional<WorkspaceView>>{"workspaces_open", workspaces("open")},
        Command<DirArgs, std::optional<WorkspaceView>>{"workspaces_open_folder", workspaces("openFolder")},
        Command<NoArgs, std::optional<WorkspaceView>>{"workspaces_current", read(workspaces("current"))},
        Command<DirArgs, Nothing>{"project_focus", workspaces("focus")},
        Command<LegacyProjectStateArgs, LegacyProject>{"legacy_project_state", read(api("legacyProjectState"))},
        // Resource caps and git checkout facts.
        Command<NoArgs, ResourceCapsStatus>{"resource_caps_status", read(api("resourceCapsStatus"))},
        Command<ResourceCapsSetArgs, ResourceCapsStatus>{"resource_caps_set", api("resourceCapsSet")},
        Command<RepoArgs, std::optional<Checkout>>{"project_checkout", read(api("projectCheckout"))},
        Command<RepoArgs, bool>{"project_in_git", read(api("projectInGit"))},
        Command<ScenarioArgs, DemoScenarioState>{"mock_scenario", keys("name repoDir", api("mockScenario"))},
        Command<NoArgs, ShellCommandStatus>{"shell_command_status", read(api("shellCommandStatus"))},
        Command<ShellCommandSetArgs, ShellCommandStatus>{"shell_command_set", api("setShellCommand")},
        Command<NoArgs, McpPlan>{"mcp_plan", read(api("mcpPlan"))},
        Command<McpApplyArgs, McpPlan>{"mcp_apply", api("mcpApply")},
        // The dashboards of a project's components.
        Command<RepoArgs, ComponentList>{"components_list", snapshot(read(api("componentsList")))},
        Command<RepoArgs, ComponentMap>{"component_map", read(api("componentMap"))},
        Command<ComponentArgs, ComponentPageAnswer>{"load_component_report", read(api("loadComponentReport"))},
        // Sign-in.
        Command<NoArgs, AuthStatus>{"auth_status", read(api("authStatus"))},
        Command<NoArgs, Nothing>{"auth_logout", api("authLogout")},
        Command<LoginArgs, AuthStatus>{"auth_login", api("authLogin")},
        Command<UrlArgs, Nothing>{"auth_login_paste", api("authLoginPaste")},
        Command<NoArgs, Nothing>{"auth_login_cancel", api("authLoginCancel")},
        Command<EmailStartArgs, Nothing>{"auth_email_start", api("authEmailStart")},
        Command<EmailLoginArgs, AuthStatus>{"auth_email_login", api("authEmailLogin")},
        // Analytics and the usage limit.
        Command<NoArgs, TelemetryStatus>{"telemetry_status", read(api("telemetryStatus"))},
        Command<TelemetryOptOutArgs, Nothing>{"telemetry_opt_out_set", api("setTelemetryOptOut")},
        Command<OptionalComponentArgs, TelemetryScope>{"telemetry_scope", api("telemetryScope")},
        Command<BugReportArgs, BugReportSent>{"bug_report", api("bugReport")},
        Command<OptionalRepoArgs, UsageReportAnswer>{"usage_report", read(api("usageReport"))},
        Command<NoArgs, std::optional<loops_wire::UsageLimit>>{"usage_limit_get", read(api("usageLimitGet"))},
        Command<UsageLimitSetArgs, std::optional<loops_wire::UsageLimit>>{"usage_limit_set", api("usageLimitSet")},
        // Components: lifecycle and pipeline.
        Command<ComponentAddArgs, std::uint64_t>{"component_add", api("componentAdd")},
        Command<ComponentArgs, ComponentList>{"component_remove", api("componentRemove")},
        Command<ComponentArgs, ComponentList>{"component_discard", api("componentDiscard")},
        Command<ComponentArgs, ComponentList>{"component_restore", api("componentRestore")},
        Command<ComponentArgs, PipelineState>{"pipeline_get", snapshot(read(api("pipelineGet")))},
        Command<PipelineStopArgs, Nothing>{"pipeline_stop", api("pipelineStop", "pause=true")},
        Command<PipelineGenerateArgs, std::uint64_t>{"pipeline_generate", api("pipelineGenerate", "target=null")},
        Command<RepoArgs, std::uint64_t>{"pipeline_survey", direct()},
        Command<PipelineArtifactArgs, PipelineArtifact>{"pipeline_artifact", read(api("pipelineArtifact"))},
        // Runs.
        Command<ComponentArgs, std::uint64_t>{"component_triage_start", api("componentTriageStart")},
        Command<IssuesArgs, std::uint64_t>{"component_triage_retry", direct()},
        Command<TriageSettleArgs, Nothing>{"component_triage_settle", api("componentTriageSettle")},
        Command<IssueArgs, Nothing>{"component_bug_close", api("componentBugClose")},
        Command<ComponentArgs, std::optional<std::uint64_t>>{"component_take_up", direct()},
        Command<ComponentArgs, std::uint64_t>{"component_remodel", api("componentRemodel")},
        Command<ComponentArgs, std::uint64_t>{"component_fix_start", api("componentFixStart")},
        Command<IssuesArgs, std::uint64_t>{"component_fix_retry", direct()},
        Command<ComponentArgs, std::uint64_t>{"component_proof_start", api("componentProofStart")},
        Command<ComponentArgs, std::uint64_t>{"component_coverage_start", api("componentCoverageStart")},
        Command<TestgenStartArgs, std::uint64_t>{"testgen_start", api("testgenStart")},
        // Findings.
        Command<ApplyFixArgs, ComponentPageAnswer>{"apply_fix", api("applyFix")},
        Command<SuggestionDecideArgs, ComponentRecord>{"suggestion_decide", api("suggestionDecide", "reason=null")},
        Command<ReproductionDecideArgs, std::optional<lock::FindingVerdict>>{"reproduction_decide",
                                                                             api("reproductionDecide", "reason=null")},
        Command<OptionalComponentArgs, UnexpectedFindingsAnswer>{"unexpected_findings",
                                                                 read(api("unexpectedFindings", "key=null"))},
        // Properties and traces.
        Command<ConditionAddArgs, CheckStarted>{"property_add", api("propertyAdd")},
        Command<ConditionAddArgs, CheckStarted>{"observation_add", api("observationAdd")},
        Command<ConditionArgs, CheckStarted>{"property_remove", api("propertyRemove")},
        Command<ComponentArgs, CheckStarted>{"run_invariants", api("runInvariants")},
        // The trace commands pass the compiler's documents on unread (its explanation, its trace
        // index entry with the trace file); the page checks them where it opens them.
        Command<ConditionArgs>{"explain_observation_trace", api("explainObservationTrace")},
        Command<TraceArgs>{"invariant_trace", snapshot(api("invariantTrace"))},
        Command<TraceArgs>{"explain_invariant_trace", api("explainInvariantTrace")},
        Command<CaptureTraceArgs>{"capture_invariant_trace",
                                  api("captureInvariantTrace", "samples=null maxSteps=null")},
        // Sources, tests and reports.
        Command<RepoPathArgs, SourceText>{"source_file", api("sourceFile")},
        Command<LocateTestSourceArgs, TestLocation>{"locate_test_source", api("locateTestSource", "path=null")},
        Command<OptionalComponentArgs, Nothing>{"kept_work_forget", api("keptWorkForget")},
        Command<ComponentArgs, Nothing>{"test_requests_forget", api("testRequestsForget")},
        Command<TestFileAddArgs, std::string>{"component_test_file_add", direct()},
        Command<ComponentArgs, std::optional<DialogPath>>{
            "component_test_file_add_dialog", delegating("componentTestFileAdd", "component_test_file_add")},
        Command<ComponentExportArgs, std::string>{"component_export", direct()},
        Command<ComponentArgs, std::optional<DialogPath>>{"component_export_dialog",
                                                          delegating("componentExportDialog", "component_export")},
        Command<RepoArgs, std::vector<ImportEntry>>{"imports_list", read(api("importsList"))},
        Command<RepoPathArgs, ImportSummary>{"imports_add", direct()},
        Command<RepoArgs, std::optional<ImportDialog>>{"imports_add_dialog",
                                                       delegating("importsAddDialog", "imports_add")},
        // The envelope as the imported file holds it: another program's export, checked only for
        // its format, its version and a bundle.
        Command<RepoNameArgs>{"imports_open", api("importsOpen")},
        // Scan scope.
        Command<RepoArgs, loops_wire::ScanScopeSnapshot>{"scan_scope_get", read(api("scanScopeGet"))},
        Command<ScanScopeSetArgs, loops_wire::ScanScopeSnapshot>{"scan_scope_set", api("scanScopeSet")},
        Command<ScanScopeSetManyArgs, loops_wire::ScanScopeSnapshot>{"scan_scope_set_many", api("scanScopeSetMany")},
        Command<ScanScopeStartArgs, std::uint64_t>{"scan_scope_start", api("scanScopeStart")},
        // Projects: drift, sync, snapshots and folder lists.
        Command<RepoArgs, std::optional<records::ScanDriftView>>{"loops_scan_drift", read(api("loopsScanDrift"))},
        Command<ProjectSyncArgs, loops_wire::PullResult>{"project_sync", api("projectSync")},
        Command<RepoArgs, Nothing>{"project_share_again", api("projectShareAgain")},
        Command<RepoArgs, std::optional<loops_wire::ServerStatus>>{"project_server_status",
                                                                   read(api("projectServerStatus"))},
        Command<ProjectExportArgs, std::string>{"loops_project_export", api("projectExport")},
        Command<ProjectImportArgs, Nothing>{"loops_project_import", api("projectImport")},
        Command<ProjectFoldersArgs, ProjectFolders>{"project_folders_get", read(api("projectFoldersGet"))},
        Command<ProjectFolderArgs, Nothing>{"project_folder_add", api("projectFolderAdd")},
        Command<ProjectFolderArgs, Nothing>{"project_folder_remove", api("projectFolderRemove")},
        // Paused setups, runs and tasks.
        Command<NoArgs, std::vector<PausedSetup>>{"setups_paused", read(api("setupsPaused"))},
        Command<RepoArgs, std::vector<std::uint64_t>>{"setups_resume_paused", api("setupsResumePaused")},
        Command<ComponentArgs, Nothing>{"setup_pause_discard", api("setupPauseDiscard")},
        Command<NoArgs, std::vector<LiveAgentRunRow>>{"agent_runs_live", read(api("agentRunsLive"))},
        Command<RepoArgs, LoopsChecked>{"loops_checked", read(api("loopsChecked"))},
        Command<RepoArgs, LoopsChecked>{"loops_check_now", api("loopsCheckNow")},
        Command<NoArgs, std::vector<records::TaskRecord>>{"tasks_get", read(api("tasksGet"))},
        Command<TaskArgs, Nothing>{"task_stop", api("taskStop")},
        Command<TaskArgs, Nothing>{"task_dismiss", api("taskDismiss")},
        Command<TaskRestartArgs, std::uint64_t>{"loops_task_restart", api("loopsTaskRestart")},
        // Questions.
        Command<LoopsPermissionAnswerArgs, Nothing>{"loops_permission_answer", api("loopsPermissionAnswer")},
        Command<NoArgs, std::vector<AgentQuestion>>{"agent_asking", api("agentAsking")},
        Command<AgentPermissionAnswerArgs, Nothing>{"agent_permission_answer", api("agentPermissionAnswer")},
        // Provider accounts and models.
        Command<OptionalRepoArgs, ProviderList>{"loops_providers", read(keys("", api("loopsProviders")))},
        Command<CredentialStoreArgs, Nothing>{"loops_credential_store_set", api("loopsCredentialStoreSet")},
        Command<ProviderLoginArgs, std::string>{"loops_login", keys("providerId authType", api("loopsLogin"))},
        Command<ProviderLoginAnswerArgs, Nothing>{"loops_login_answer",
                                                  keys("requestId answer", api("loopsLoginAnswer"))},
        Command<ProviderLoginCancelArgs, Nothing>{"loops_login_cancel", keys("loginId", api("loopsLoginCancel"))},
        Command<ProviderArgs, Nothing>{"loops_logout", keys("providerId", api("loopsLogout"))},
        Command<OptionalRepoArgs, ModelChoices>{"loops_models", read(keys("", api("loopsModels")))},
        Command<ModelsSetArgs, Nothing>{"loops_models_set", api("loopsModelsSet")});
}();

inline constexpr std::size_t kCommandCount = std::decay_t<decltype(kCommands)>::size;

// Calls `f(command)` for every command of the list, in order; `command` is a Command<A, R>.
template <typename F> constexpr void for_each_command(F&& f) {
    kCommands.each(f);
}

// A command's wire name as a template argument (`"workspaces_rename"`): the command table's
// rows name their command by it and take its argument record and answer from the list.
template <std::size_t N> struct WireName {
    char text[N] = {};
    constexpr WireName(const char (&name)[N]) { std::copy_n(name, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The wire names in the list's order, built once: a lookup by name reads this, not the rows.
inline constexpr auto kCommandNames = [] {
    std::array<std::string_view, kCommandCount> out{};
    std::size_t i = 0;
    auto name = [&](const auto& command) { out[i++] = command.name; };
    kCommands.each(name);
    return out;
}();

// The list's place of the command of that name; kCommandCount for none.
consteval std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (kCommandNames[i] == name) return i;
    return kCommandCount;
}

// The list's Command<A, R> of a name; a name the list does not hold does not compile.
template <WireName Name> struct Listed {
    static constexpr std::size_t index = index_of(Name.view());
    static_assert(index < kCommandCount, "no command of this name in the list (catalog/commands.hpp)");
    // The first command's type for a name not listed, so that the assertion is the one error.
    using type = std::decay_t<decltype(list_detail::command_at<(index < kCommandCount ? index : 0)>(kCommands))>;
};
template <WireName Name> using listed_t = typename Listed<Name>::type;

// The positional arguments of a client method: the record's keys in order, each with its
// default ("" for none).
struct Positional {
    std::string_view key;
    std::string_view default_json;
};
std::vector<Positional> positional(std::span<const std::string_view> keys, std::string_view defaults);

// The keys of an argument record, in order.
template <json::Described A> std::vector<std::string_view> keys_of() {
    std::vector<std::string_view> out;
    json::for_each_field<std::decay_t<decltype(json::Record<A>::fields)>>(
        [&](auto i) { out.push_back(json::entry_at<i.value>(json::Record<A>::fields).key); });
    return out;
}

} // namespace tavix::studio::commands::catalog
