/*
 * Carries out the direct MCP tools: reads, questions, component edits and snapshots. A handler
 * parses its arguments into a typed record, finds the project's folder, sends the request to the
 * model server through a client for that folder, and returns compact JSON text or a ToolError.
 * Reads add a page size that depends on the calling client, and the dashboard read also merges in
 * state kept on this side. After a successful edit, the local view is refreshed before windows and
 * pages are notified, so they do not read old data. The question tools work on the context's own
 * list and send no model-server request.
 */
#include "studio/core/mcp/catalog/handlers.hpp"

#include "common/text.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/catalog/paused_work.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/setup_record.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::mcp::catalog::handlers {
using json::Json;

namespace {

// The whole of one model-server request of a direct tool: project, client, call.
rt::Task<std::expected<Json, ToolError>> ask(const Ctx& ctx, const Services& services, const Project& project,
                                             std::string_view method, Json params,
                                             std::filesystem::path* folder_out = nullptr) {
    // The context, services and project are borrowed by reference, so a caller has to co_await
    // this task while its own copies are alive. The folder is resolved first because the client is
    // opened for that folder.
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // Set before the client is opened, so the caller gets the very folder the request used and
    // need not resolve it a second time. Callers use it only after a successful result.
    if (folder_out) *folder_out = *folder;
    auto client = co_await boundary::loops_client(services, ctx, *folder);
    if (!client) co_return std::unexpected(std::move(client.error()));
    co_return co_await boundary::call(*client, std::string(method), std::move(params));
}

// Turns a request's outcome into a tool's answer: an error passes through unchanged and a value
// becomes JSON text.
[[nodiscard]] ToolAnswer compact(const std::expected<Json, ToolError>& result) {
    if (!result) return std::unexpected(result.error());
    return json::to_compact(*result);
}

// Shared answer of the edit, close and settle tools, which drop the server's own result once it
// has succeeded.
const std::string kOk = R"({"ok":true})";

// The project's data changed under the tool: the view is read again, then every page and
// window is told which components to read again.
rt::Task<void> changed(const Ctx& ctx, const Services& services, const std::filesystem::path& folder,
                       std::vector<std::string> components) {
    // Refreshing has to finish before the event goes out, since a page that reacts to the event at
    // once would otherwise read the old view. The component list is taken by value so that this
    // coroutine still owns it after suspending here.
    co_await services.refreshed_view(ctx, folder);
    lock_watch::emit_lock_event(ctx, folder, components);
}

} // namespace

// Collects the components that list an issue, whether as active or as a fixed bug. For an issue
// active in b and fixed in a and b, the first loop gives b, the second adds a and skips b, and the
// sort returns a, b. An unknown issue gives an empty list.
std::vector<std::string> issue_owners(const loop_runner::LoopsView& view, std::string_view issue) {
    std::vector<std::string> out;
    for (const auto& [key, rows] : view.issues)
        for (const auto& row : rows)
            if (row.id == issue) {
                // Stops at the first match, so several matching rows in one component still add
                // its key once.
                out.push_back(key);
                break;
            }
    // Fixed bugs point to their issue through the issue field, not id. The find keeps out a
    // component the first loop already added.
    for (const auto& [key, rows] : view.fixed_bugs)
        for (const auto& row : rows)
            if (row.issue == issue && std::find(out.begin(), out.end(), key) == out.end()) {
                out.push_back(key);
                break;
            }
    // Makes the result independent of the order in which the view's containers are walked.
    std::sort(out.begin(), out.end());
    return out;
}

// Picks the byte budget of one page. The two clients named here get 16384 bytes, half of the 32768
// used for other names and for a caller with no client name. The match is exact, so a name in
// another spelling or case gets the larger page.
std::uint64_t page_bytes(const std::optional<std::string>& client) {
    if (client && (*client == "copilot-cli" || *client == "github-copilot-developer")) return 16'384;
    return 32'768;
}

// A relative path would depend on the working directory of whichever process opens it, and the
// request is handled by another one. The path is returned as given: it is not normalized, and the
// disk is not consulted.
std::expected<std::filesystem::path, ToolError> snapshot_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::unexpected(ToolError::rejected("path must be absolute"));
    return path;
}

// Leaves out a key that has nothing to say, so with no failed setup and no paused work the result
// is an empty object. With one failed setup, api, and nothing paused it is
// {"failedSetups":["api"]}.
Json dashboard_additions(const std::vector<std::string>& failed, const std::optional<Json>& paused) {
    Json out = Json::object();
    if (!failed.empty()) out["failedSetups"] = failed;
    if (paused) out["paused"] = *paused;
    return out;
}

// ---- read tools -------------------------------------------------------------------------

template <typename Record>
rt::Task<ToolAnswer> simple_read(std::string_view tool, std::string_view method, const Ctx& ctx, const Args& args,
                                 const Project& project, const McpCaller& caller, const Services& services) {
    // Parsing comes before the folder or client is looked up, so bad arguments are refused without
    // a request.
    auto record = parse_args<Record>(tool, args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    // Only the pipeline record needs a components member: for other records this branch is
    // discarded at compile time. Leaving components out passes, while an empty list is refused, so
    // a selection of nothing is not mistaken for the whole project.
    if constexpr (std::is_same_v<Record, PipelineStatusArgs>) {
        if (record->components && record->components->empty())
            co_return std::unexpected(
                ToolError::rejected("components must contain at least one component when provided"));
    }
    Json params = to_params(*record);
    // Set after the agent's arguments are converted, so the value chosen for the client is the one
    // sent.
    params["pageBytes"] = page_bytes(caller.mcp_client);
    co_return compact(co_await ask(ctx, services, project, method, std::move(params)));
}

// The arguments are taken by value and live in this coroutine's frame, which keeps the references
// given to simple_read valid until the await ends. The other read wrappers rely on the same thing.
rt::Task<ToolAnswer> read_project_summary(Ctx ctx, Args args, Project project, McpCaller caller, Svc services) {
    co_return co_await simple_read<ReadProjectSummaryArgs>("read_project_summary", "read.projectSummary", ctx, args,
                                                           project, caller, *services);
}

rt::Task<ToolAnswer> read_component_summary(Ctx ctx, Args args, Project project, McpCaller caller, Svc services) {
    co_return co_await simple_read<ReadComponentSummaryArgs>("read_component_summary", "read.componentSummary", ctx,
                                                             args, project, caller, *services);
}

rt::Task<ToolAnswer> read_component_entry(Ctx ctx, Args args, Project project, McpCaller caller, Svc services) {
    co_return co_await simple_read<ReadComponentEntryArgs>("read_component_entry", "read.componentEntry", ctx, args,
                                                           project, caller, *services);
}

rt::Task<ToolAnswer> read_pipeline_status(Ctx ctx, Args args, Project project, McpCaller caller, Svc services) {
    co_return co_await simple_read<PipelineStatusArgs>("read_pipeline_status", "read.pipelineStatus", ctx, args,
                                                       project, caller, *services);
}

rt::Task<ToolAnswer> read_project_dashboard(Ctx ctx, Args args, Project project, McpCaller caller, Svc services) {
    auto record = parse_args<ReadProjectDashboardArgs>("read_project_dashboard", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    std::vector<std::string> failed;
    // Collects only setups whose state is Failed; other unfinished setups are passed over here.
    for (const auto& [name, state] : store::setup_record::read(ctx->host(), *folder))
        if (state.kind == store::setup_record::Unfinished::Kind::Failed) failed.push_back(name);
    // Built before the request, because the request has to state its size.
    Json additions = dashboard_additions(failed, PausedWork::of(ctx, *folder).value());
    Json params = to_params(*record);
    params["pageBytes"] = page_bytes(caller.mcp_client);
    // Tells the server how much of the page this handler will fill itself. For
    // {"failedSetups":["api"]}, written without spaces, that is 24 bytes. Whatever is merged below
    // must be counted here, or the final answer can outgrow the page.
    params["reservedBytes"] = json::to_compact(additions).size();
    auto result = co_await ask(ctx, *services, project, "read.projectDashboard", std::move(params));
    if (!result) co_return std::unexpected(std::move(result.error()));
    // On a shared key, the local value replaces the server's. A result that is not an object has
    // no place for keys and is returned as it came.
    if (result->is_object())
        for (auto it = additions.begin(); it != additions.end(); ++it) (*result)[it.key()] = it.value();
    co_return json::to_compact(*result);
}

// ---- questions ----------------------------------------------------------------------------

rt::Task<ToolAnswer> read_questions(Ctx ctx, Args args, Project project, McpCaller, Svc) {
    // The record is not used further: parsing serves only to refuse arguments the tool does not
    // accept.
    auto record = parse_args<ReadQuestionsArgs>("read_questions", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    Json answer{{"questions", ctx->agent_asking().of_project(*folder)}};
    co_return json::to_compact(answer);
}

rt::Task<ToolAnswer> answer_question(Ctx ctx, Args args, Project project, McpCaller caller, Svc) {
    auto record = parse_args<AnswerQuestionArgs>("answer_question", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    // The decision rests on the caller's client, not on anything in the arguments, and comes
    // before the project is resolved or the question is touched.
    if (!interface_client(caller.mcp_client))
        co_return std::unexpected(ToolError::rejected("Only the person answers a run's question, in Tavix Studio's "
                                                      "window or in the Claude Code, Pi or OpenCode Tavix pane."));
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // The folder goes along with the request id, so the answer is given in the context of this
    // project.
    auto answered = ctx->agent_asking().answer(ctx, record->request_id, word_of(record->answer), *folder);
    // Only a failure to deliver the answer is an error. A false value inside a successful result
    // goes on to the agent as answered: false.
    if (!answered) co_return std::unexpected(ToolError{answered.error(), hint::kBroke, std::nullopt});
    Json answer{{"answered", *answered}};
    co_return json::to_compact(answer);
}

// ---- component edits -----------------------------------------------------------------------

rt::Task<ToolAnswer> edit_component(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    auto record = parse_args<EditComponentArgs>("edit_component", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    std::string method;
    Json params;
    // The record holds one of several edit types, and the visitor turns it into a method name and
    // its parameters. Every branch has to set component, because it is read back below to say
    // whose data changed.
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, edit::AddProperty>) {
                method = "component.addProperty";
                params = Json{{"component", v.component}, {"name", v.name}, {"code", v.code}};
            } else if constexpr (std::is_same_v<V, edit::RemoveProperty>) {
                method = "component.removeProperty";
                params = Json{{"component", v.component}, {"name", v.name}};
            } else if constexpr (std::is_same_v<V, edit::AddTestFile>) {
                method = "component.addTestFile";
                params = Json{{"component", v.component}, {"path", v.path}};
            } else {
                // This last branch takes any type not matched above, so a new edit type needs its
                // own branch before it, or it would be sent as this method.
                method = "component.forgetTestRequests";
                params = Json{{"component", v.component}};
            }
        },
        *record);
    // Named outside the co_await: g++ 12 cannot take a braced list into a coroutine's call.
    std::vector<std::string> synced{params["component"].get<std::string>()};
    // Filled in by ask. The next call also moves params away, which is why the component's name
    // had to be copied out first.
    std::filesystem::path folder;
    auto result = co_await ask(ctx, *services, project, method, std::move(params), &folder);
    // A refused edit returns here, so there is no refresh and no event for a change that did not
    // happen.
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_await changed(ctx, *services, folder, std::move(synced));
    co_return kOk;
}

rt::Task<ToolAnswer> delete_component_model(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    auto record = parse_args<DeleteComponentModelArgs>("delete_component_model", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // Opens the client directly, not through ask, so that the status check and the deletion share
    // one client.
    auto client = co_await boundary::loops_client(*services, ctx, *folder);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto status = co_await boundary::call(*client, "status", Json::object());
    if (!status) co_return std::unexpected(std::move(status.error()));
    // Stays null when the status is not an object or has no runs. Otherwise it points into status,
    // which must outlive the loop below.
    const Json* runs = nullptr;
    if (status->is_object()) {
        auto found = status->find("runs");
        if (found != status->end()) runs = &*found;
    }
    // Without a readable list, nothing shows that the component is idle, so the tool fails instead
    // of going on to delete. An empty array is valid and means no run stands in the way.
    if (!runs || !runs->is_array())
        co_return std::unexpected(ToolError{std::string("Studio's background process returned an invalid status "
                                                        "result: missing field `runs`"),
                                            hint::kBroke, FailureClass::Malformed});
    for (const auto& run : *runs) {
        if (!run.is_object()) continue;
        auto scope = run.find("scope");
        // A run without a scope, or with a null one, is taken to cover the whole project. When api
        // is to be deleted, runs with scope null or api block it, while a run with scope web does
        // not.
        bool blocks = scope == run.end() || scope->is_null() || (scope->is_string() && *scope == record->component);
        if (blocks) {
            std::string name;
            // The name serves only the message: a run that lacks one still blocks the deletion.
            if (run.contains("name") && run["name"].is_string()) name = run["name"].get<std::string>();
            co_return std::unexpected(ToolError::rejected(
                fmt::format("cannot delete {}'s model while the {} run is active", record->component, name)));
        }
    }
    Json delete_params{{"component", record->component}};
    auto deleted = co_await boundary::call(*client, "component.delete", std::move(delete_params));
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    std::vector<std::string> synced{record->component};
    co_await changed(ctx, *services, *folder, std::move(synced));
    // modeled is false because the component itself remains and only its model is gone.
    Json deleted_answer{{"component", record->component}, {"modeled", false}, {"ok", true}};
    co_return json::to_compact(deleted_answer);
}

rt::Task<ToolAnswer> close_fixed_bug(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    auto record = parse_args<CloseFixedBugArgs>("close_fixed_bug", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    Json params{{"issue", record->issue}};
    std::filesystem::path folder;
    auto result = co_await ask(ctx, *services, project, "issue.close", std::move(params), &folder);
    if (!result) co_return std::unexpected(std::move(result.error()));
    // Named from the view before the change: a closed bug may leave it.
    auto owners = issue_owners(ctx->loop_runner().view(folder), record->issue);
    // If no component in the view lists the issue, owners is empty, and the view is still
    // refreshed.
    co_await changed(ctx, *services, folder, std::move(owners));
    co_return kOk;
}

rt::Task<ToolAnswer> settle_dispute(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    auto record = parse_args<SettleDisputeArgs>("settle_dispute", args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    std::filesystem::path folder;
    // Sends the choice as its word, copied into a string that the JSON value can own.
    Json params{{"issue", record->issue}, {"keep", std::string(word_of(record->keep))}};
    auto result = co_await ask(ctx, *services, project, "issue.settleDispute", std::move(params), &folder);
    if (!result) co_return std::unexpected(std::move(result.error()));
    // Looked up before the refresh for the same reason as in close_fixed_bug: settling can take
    // the issue out of the view.
    auto owners = issue_owners(ctx->loop_runner().view(folder), record->issue);
    co_await changed(ctx, *services, folder, std::move(owners));
    co_return kOk;
}

// ---- snapshots ----------------------------------------------------------------------------

namespace {
// Shared body of export and import. The tool name is used to parse the arguments, the method for
// the request and its error text, and the import flag decides only whether this side reloads
// afterwards.
rt::Task<ToolAnswer> snapshot(std::string_view tool, std::string_view method, bool import, Ctx ctx, Args args,
                              Project project, Svc services) {
    auto record = parse_args<ProjectSnapshotArgs>(tool, args);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto path = snapshot_path(record->path);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // A POSIX path may hold any bytes except null, but JSON text has to be valid UTF-8, so such a
    // path is refused here with a clear message before the request is built.
    if (!is_valid_utf8(path->native()))
        co_return std::unexpected(ToolError::of(
            FailureClass::Malformed, "the snapshot path cannot be sent: path contains invalid UTF-8 characters"));
    std::filesystem::path folder;
    // ownerPid is the id of this process, not of the agent that called the tool.
    Json params{{"path", path->native()}, {"ownerPid", proc::self_pid()}};
    auto result = co_await ask(ctx, *services, project, method, std::move(params), &folder);
    if (!result) co_return std::unexpected(std::move(result.error()));
    // The answer repeats the path the server reports, not the one requested, so a result without a
    // string there cannot be used.
    if (!result->is_object() || !result->contains("path") || !(*result)["path"].is_string())
        co_return std::unexpected(ToolError{fmt::format("Studio's background process returned an invalid {} result: "
                                                        "missing field `path`",
                                                        method),
                                            hint::kBroke, FailureClass::Malformed});
    // An import can change any component, so the whole project is refreshed and no list of
    // components is named. As with the edits, the view comes first. An export leaves the project's
    // state as it was and skips this.
    if (import) {
        co_await services->refreshed_view(ctx, folder);
        lock_watch::refresh_project(ctx, folder);
    }
    Json answer{{"path", (*result)["path"]}};
    co_return json::to_compact(answer);
}
} // namespace

// Passes false, so a successful export returns the path with no refresh.
rt::Task<ToolAnswer> export_project(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    co_return co_await snapshot("export_project", "snapshot.export", false, ctx, args, project, services);
}

// Passes true, so the answer is given only after the view has been read again and the project
// refreshed.
rt::Task<ToolAnswer> import_project(Ctx ctx, Args args, Project project, McpCaller, Svc services) {
    co_return co_await snapshot("import_project", "snapshot.import", true, ctx, args, project, services);
}

} // namespace tavix::studio::mcp::catalog::handlers
