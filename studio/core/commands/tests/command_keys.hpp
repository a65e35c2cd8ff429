/*
 * Holds the command list as plain data and turns a key's kind into test arguments. commands()
 * gives each name with its keys in reading order, sample() gives a value that a key of the kind
 * accepts, and wrong_values() gives values it must refuse. A test can walk a command's keys in
 * order and send each wrong value on top of the samples of the keys before it, so a row that binds
 * in another order shows by the key its error names. The functions keep no state, and a new Kind
 * has to be taken up in sample(), in wrong_values() and, if it can be none, in optional().
 */
#pragma once
// Every command of the table with its argument keys, in the order its row reads them, and the
// kind of value each takes: written out by hand, apart from the records (catalog/args.hpp), so
// a test can tell when a record reads other keys, in another order or as another kind
// (CommandCatalog.TheRecordsReadTheKeysTheRowsHaveAlwaysRead). The table's and the answers'
// tests make their requests from it. A command added to the list is added here too.
#include "common/json/json.hpp"

#include <string_view>
#include <vector>

namespace tavix::studio::commands::keys {

// The kind alone decides which values the tests send, so two keys share a kind only when their
// rows accept and refuse the same values. Kinds with equal test values are still kept apart: Text
// and Path both get "x" and 7, and neither value touches the NUL rule of Path.
enum class Kind {
    Text,
    OptText,
    Path,     // a file or folder: a string without a NUL
    OptPath,  // a file or folder, or none
    OptPaths, // an optional list of files or folders
    Flag,
    OptFlag,
    U64,
    OptU64,
    U32,
    OptU32,
    OptU8,
    // Takes fractions, unlike the unsigned kinds: 1.25 is its sample, while 1.5 is a wrong value
    // for U32.
    Number,
    OptNumber,
    Texts,            // a list of strings
    OptTexts,         // an optional list of strings
    // The elements may be anything, so the outer list is all that can be wrong, and an object in
    // its place is the one wrong value.
    Values,           // a list of any JSON values
    OptValue,         // any JSON value, or none
    Changes,          // a list of scan-scope changes {path, selected}
    OptPeriod,        // "day", "week" or "month", or none
    PermissionAnswer, // "once", "run" or "reject"
    FolderList,       // "allowed" or "denied"
    DisputeChoice,    // "earlier" or "proposed"
};

// True for the kinds that have a "none" form. The list is spelled out and nothing ties it to the
// enum, so a new optional kind left out of it counts as required without a compiler warning.
constexpr bool optional(Kind k) {
    return k == Kind::OptText || k == Kind::OptPath || k == Kind::OptPaths || k == Kind::OptFlag || k == Kind::OptU64 ||
           k == Kind::OptU32 || k == Kind::OptU8 || k == Kind::OptNumber || k == Kind::OptTexts ||
           k == Kind::OptValue || k == Kind::OptPeriod;
}

// A value of the kind that any row takes.
inline json::Json sample(Kind kind) {
    using json::Json;
    // There is no default case, so a compiler with switch warnings on can point out a Kind that
    // has no sample. Required and optional forms share a case because the optional one accepts the
    // same values when the key is present.
    switch (kind) {
    case Kind::Text:
    case Kind::OptText:
    case Kind::Path:
    case Kind::OptPath:
        // The path need not exist: the sample only has to get past the binding of arguments.
        return "x";
    case Kind::Flag:
    case Kind::OptFlag:
        return false;
    case Kind::U64:
    case Kind::OptU64:
        // The literal makes a signed number. After the trip through text that the tests give their
        // arguments, it reads as unsigned.
        return 3;
    case Kind::U32:
    case Kind::OptU32:
        return 1;
    case Kind::OptU8:
        // Fits the eight bits of the kind, whose highest value is 255.
        return 80;
    case Kind::Number:
    case Kind::OptNumber:
        return 1.25;
    case Kind::Texts:
    case Kind::OptTexts:
    case Kind::OptPaths:
        // A list of one string. The bare string "i1" is a wrong value for Texts, so the list must
        // not be dropped here.
        return Json::array({"i1"});
    case Kind::Values:
        // The inner braces read as a name and its value, which gives [{"transition":"t"}].
        return Json::array({Json{{"transition", "t"}}});
    case Kind::OptValue:
        return "spec";
    case Kind::Changes:
        return Json::array({Json{{"path", "src"}, {"selected", true}}});
    case Kind::OptPeriod:
        return "week";
    case Kind::PermissionAnswer:
        return "once";
    case Kind::FolderList:
        return "allowed";
    case Kind::DisputeChoice:
        return "earlier";
    }
    // Reached only by a value that matches no case, such as a number cast to Kind.
    return nullptr;
}

// Values of the wrong kind (or out of range, or no listed word) for the kind; none for a key
// that takes any value.
inline std::vector<json::Json> wrong_values(Kind kind) {
    using json::Json;
    // A test sends these one at a time, so each has to be wrong by itself. The braces list the
    // elements of the vector: {7} is one JSON number 7, not seven nulls.
    switch (kind) {
    case Kind::Text:
    case Kind::OptText:
    case Kind::Path:
    case Kind::OptPath:
        return {7};
    case Kind::Flag:
    case Kind::OptFlag:
        return {"yes"};
    case Kind::U64:
    case Kind::OptU64:
    case Kind::U32:
    case Kind::OptU32:
    case Kind::OptU8:
        // Text, a negative number and a fraction are wrong at every width, so the unsigned kinds
        // can share them. The upper limit is not among them; the argument error test checks it for
        // u32 with 4294967296.
        return {"one", -1, 1.5};
    case Kind::Number:
    case Kind::OptNumber:
        return {"big"};
    case Kind::Texts:
        // The bare string shows that one string does not pass for a list of one. The lists holding
        // 1, null and 1.5 show that the elements are checked too, not just the outer type.
        return {"i1", Json::array({1}), Json::array({nullptr}), Json::array({1.5}), Json::object()};
    case Kind::OptTexts:
    case Kind::OptPaths:
        // Optional means that the key may be absent, not that its elements are looser: a list
        // holding null is still wrong.
        return {7, Json::array({1}), Json::array({nullptr}), Json::array({true}), Json::object(), "x"};
    case Kind::Values:
        return {Json::object()};
    case Kind::OptValue:
        // With no wrong values, a loop over them sends nothing for this key. In pipeline_generate,
        // where target comes last, the requests therefore test only repoDir and key.
        return {};
    case Kind::Changes:
        // The first is no list; the second is a list whose change has a number as its path. Both
        // must be reported under the argument's own key, changes, and not under the inner path.
        return {"x", Json::array({Json{{"path", 1}}})};
    case Kind::OptPeriod:
        return {"year", 7};
    case Kind::PermissionAnswer:
        // "always" has the right type but is not a listed word, and 7 is not a string, so the
        // check of the word and the check of the type are both met.
        return {"always", 7};
    case Kind::FolderList:
        // Only the capital letter is wrong here, which holds the row to matching the word by exact
        // case.
        return {"Allowed", 7};
    case Kind::DisputeChoice:
        return {"later", 7};
    }
    return {};
}

// One argument of a command. The view does not own its text; the keys in commands() are string
// literals, which last as long as the program, so copies of a Key stay valid.
struct Key {
    std::string_view key;
    Kind kind;
};

struct Command {
    std::string_view name;
    // The order carries meaning. For workspaces_rename, with id before name, a request holding
    // only a wrong id must be answered with an error about id; a row that read name first would
    // complain of name instead.
    std::vector<Key> keys;
};

// Builds a new vector at each call, so a caller owns what it gets. A name may stand here only
// once, and a command with an empty key list gets no wrong-type request, only the checks of its
// name.
inline std::vector<Command> commands() {
    using enum Kind;
    // For rows that require the project under the key repoDir. Rows that can do without it spell
    // out repoDir as OptPath, and the project folder rows use a different key, "repo", which this
    // constant does not stand for.
    const Key repo{"repoDir", Path};
    // The required form only. Where the key may be left out, as in telemetry_scope, the row writes
    // it out as OptText.
    const Key key{"key", Text};
    return {
        // Application commands.
        {"pick_folder", {}},
        {"confirm_dialog", {{"message", Text}}},
        {"set_zoom", {{"level", Number}}},
        {"set_zoom_percent", {{"percent", U32}}},
        {"open_url", {{"url", Text}}},
        {"features", {}},
        {"workspace_trust", {{"dir", Path}}},
        {"workspace_trust_status", {{"dir", OptPath}}},
        {"workspace_trust_decline", {}},
        {"workspace_recent", {}},
        {"list_dir", {{"path", OptPath}}},
        {"stat_path", {{"path", Path}}},
        {"workspaces_list", {}},
        {"workspaces_create", {{"dir", Path}}},
        {"workspaces_rename", {{"id", Text}, {"name", Text}}},
        {"workspaces_add_project", {{"id", Text}, {"dir", Path}}},
        {"workspaces_remove_project", {{"id", Text}, {"dir", Path}}},
        {"workspaces_delete", {{"id", Text}}},
        {"workspaces_open", {{"id", Text}}},
        {"workspaces_open_folder", {{"dir", Path}}},
        {"workspaces_current", {}},
        {"project_focus", {{"dir", Path}}},
        {"legacy_project_state", {repo, {"recheck", Flag}}},
        {"resource_caps_status", {}},
        {"resource_caps_set", {{"cpuCores", OptU32}, {"memMb", OptU64}, {"swapMb", OptU64}, {"pressureGuard", Flag}}},
        {"project_checkout", {repo}},
        {"project_in_git", {repo}},
        {"mock_scenario", {{"name", Text}}},
        {"shell_command_status", {}},
        {"shell_command_set", {{"installed", Flag}}},
        {"mcp_plan", {}},
        {"mcp_apply", {{"kind", Text}, {"remove", OptFlag}}},
        {"components_list", {repo}},
        {"component_map", {repo}},
        {"load_component_report", {repo, key}},
        {"auth_status", {}},
        {"auth_logout", {}},
        {"auth_login", {{"termsAccepted", Flag}}},
        {"auth_login_paste", {{"url", Text}}},
        {"auth_login_cancel", {}},
        {"auth_email_start", {{"email", Text}}},
        {"auth_email_login", {{"email", Text}, {"code", Text}, {"termsAccepted", Flag}}},
        {"telemetry_status", {}},
        {"telemetry_opt_out_set", {{"optOut", Flag}}},
        {"telemetry_scope", {repo, {"key", OptText}}},
        {"bug_report", {{"description", Text}, {"name", Text}, {"email", Text}}},
        {"usage_report", {{"repoDir", OptPath}}},
        {"usage_limit_get", {}},
        {"usage_limit_set", {{"amountUsd", OptNumber}, {"period", OptPeriod}, {"warnAtPercent", OptU8}}},
        // Components, properties and traces.
        {"component_add", {repo, {"description", Text}}},
        {"component_remove", {repo, key}},
        {"component_discard", {repo, key}},
        {"component_restore", {repo, key}},
        {"pipeline_get", {repo, key}},
        {"pipeline_stop", {repo, key, {"pause", Flag}}},
        {"pipeline_generate", {repo, key, {"target", OptValue}}},
        {"pipeline_survey", {repo}},
        {"pipeline_artifact", {repo, key, {"artifact", Text}}},
        {"component_triage_start", {repo, key}},
        {"component_triage_retry", {repo, key, {"issues", Texts}}},
        {"component_triage_settle", {repo, key, {"issue", Text}, {"keep", DisputeChoice}}},
        {"component_bug_close", {repo, key, {"issue", Text}}},
        {"component_take_up", {repo, key}},
        {"component_remodel", {repo, key}},
        {"component_fix_start", {repo, key}},
        {"component_fix_retry", {repo, key, {"issues", Texts}}},
        {"component_proof_start", {repo, key}},
        {"component_coverage_start", {repo, key}},
        {"testgen_start", {repo, key, {"families", Values}}},
        {"apply_fix", {repo, key, {"diagnosis", Text}}},
        {"suggestion_decide", {repo, key, {"suggestionId", Text}, {"decision", Text}, {"reason", OptText}}},
        {"reproduction_decide", {repo, key, {"subjectKey", Text}, {"decision", Text}, {"reason", OptText}}},
        {"unexpected_findings", {repo, {"key", OptText}}},
        {"property_add", {repo, key, {"name", Text}, {"description", Text}, {"definition", Text}}},
        {"observation_add", {repo, key, {"name", Text}, {"description", Text}, {"definition", Text}}},
        {"property_remove", {repo, key, {"name", Text}}},
        {"run_invariants", {repo, key}},
        {"explain_observation_trace", {repo, key, {"name", Text}}},
        {"invariant_trace", {repo, key, {"name", Text}, {"seed", Text}}},
        {"explain_invariant_trace", {repo, key, {"name", Text}, {"seed", Text}}},
        {"capture_invariant_trace",
         {repo, key, {"name", Text}, {"seed", Text}, {"samples", OptU64}, {"maxSteps", OptU64}}},
        {"source_file", {repo, {"path", Path}}},
        {"locate_test_source", {repo, {"name", Text}, {"path", OptPath}}},
        {"kept_work_forget", {repo, {"key", OptText}}},
        {"test_requests_forget", {repo, key}},
        {"component_test_file_add", {repo, key, {"path", Path}}},
        {"component_test_file_add_dialog", {repo, key}},
        {"component_export", {repo, key, {"dest", Path}}},
        {"component_export_dialog", {repo, key}},
        {"imports_list", {repo}},
        {"imports_add", {repo, {"path", Path}}},
        {"imports_add_dialog", {repo}},
        {"imports_open", {repo, {"name", Text}}},
        // Loops, questions and provider accounts.
        {"scan_scope_get", {repo}},
        {"scan_scope_set", {repo, {"revision", U64}, {"path", Text}, {"selected", Flag}}},
        {"scan_scope_set_many", {repo, {"revision", U64}, {"changes", Changes}}},
        {"scan_scope_start", {repo, {"revision", U64}}},
        {"loops_scan_drift", {repo}},
        {"project_sync", {repo, {"replaceLocal", Flag}}},
        {"project_share_again", {repo}},
        {"project_server_status", {repo}},
        {"loops_project_export", {repo, {"dest", Path}}},
        {"loops_project_import", {repo, {"source", Path}}},
        {"project_folders_get", {{"repo", Path}}},
        {"project_folder_add", {{"repo", Path}, {"list", FolderList}, {"folder", Path}}},
        {"project_folder_remove", {{"repo", Path}, {"list", FolderList}, {"folder", Path}}},
        {"setups_paused", {}},
        {"setups_resume_paused", {repo}},
        {"setup_pause_discard", {repo, key}},
        {"agent_runs_live", {}},
        {"loops_checked", {repo}},
        {"loops_check_now", {repo}},
        {"tasks_get", {}},
        {"task_stop", {{"id", U64}}},
        {"task_dismiss", {{"id", U64}}},
        {"loops_task_restart", {{"id", U64}, {"folders", OptPaths}}},
        {"loops_permission_answer", {{"id", U64}, {"requestId", Text}, {"answer", PermissionAnswer}}},
        {"agent_asking", {}},
        {"agent_permission_answer", {{"requestId", Text}, {"answer", PermissionAnswer}}},
        {"loops_providers", {{"repoDir", OptPath}}},
        {"loops_credential_store_set", {{"choice", Text}}},
        {"loops_login", {{"repoDir", OptPath}, {"providerId", Text}, {"authType", Text}}},
        {"loops_login_answer", {{"repoDir", OptPath}, {"requestId", Text}, {"answer", OptText}}},
        {"loops_login_cancel", {{"repoDir", OptPath}, {"loginId", Text}}},
        {"loops_logout", {{"repoDir", OptPath}, {"providerId", Text}}},
        {"loops_models", {{"repoDir", OptPath}}},
        {"loops_models_set", {{"cheap", OptText}, {"complex", OptText}}},
    };
}

} // namespace tavix::studio::commands::keys
