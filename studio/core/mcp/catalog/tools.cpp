/*
 * Holds the table of operator tools and turns it into the tools/list answer. Each row ties an
 * argument record to a route, a time limit, an answer size and an expectation about the answer;
 * the record type supplies the input schema and, for routes that are not direct handlers, the
 * argument check stored in the route. For a listing, the client's name is read out of the
 * initialize text, then the table is built anew, rendered row by row, sorted by name and filtered
 * for that client, so no listing state is kept here between calls.
 */
#include "studio/core/mcp/catalog/tools.hpp"

#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/catalog/descriptions.hpp"
#include "studio/core/mcp/catalog/handlers.hpp"
#include "studio/core/mcp/catalog/schema.hpp"

#include <algorithm>

namespace tavix::studio::mcp::catalog {
using json::Json;
using namespace std::chrono_literals;

namespace {

// The lambda holds the two views, not copies of the text, so the characters behind them must
// outlive every Tool made from them. The schema is produced from Args each time the function is
// called, not when the row is built.
template <typename Args> std::function<Json()> spec(std::string_view name, std::string_view description) {
    return [name, description] {
        return Json{{"name", std::string(name)},
                    {"description", std::string(description)},
                    {"inputSchema", input_schema<Args>()}};
    };
}

// Keeps only the verdict of parse_args: nullopt when the arguments fit Args, otherwise the error,
// moved out. The parsed record is dropped, so code that needs its fields parses the JSON again, as
// run_command does.
template <typename Args> ArgsCheck check(std::string_view name) {
    return [name](const Json& arguments) -> std::optional<ToolError> {
        auto read = parse_args<Args>(name, arguments);
        if (read) return std::nullopt;
        return std::move(read.error());
    };
}

// Args cannot be deduced from the parameters, so each row has to spell it out. The single name
// given here feeds both Tool::name and the spec, which keeps those two equal; a row whose route
// carries a check repeats the record type and the name there, and those must be kept in step by
// hand.
template <typename Args>
Tool row(Route route, std::chrono::seconds limit, std::uint64_t bytes, Expect expect, std::string_view name,
         std::string_view description) {
    return Tool{std::move(route), limit, bytes, expect, name, spec<Args>(name, description)};
}

} // namespace

std::vector<Tool> tools(RunStoreHandlers run_store) {
    namespace h = handlers;
    // With an empty RunStoreHandlers, the resume_paused and retry_with_folders rows hold a
    // HandlerFn without a target: calling it would throw std::bad_function_call, but name, limit
    // and schema remain usable. export_project and import_project share one argument record and so
    // list the same input schema.
    return {
        row<ReadProjectSummaryArgs>(HandlerFn(h::read_project_summary), 120s, kReadAnswerBytes, Expect::Nothing,
                                    "read_project_summary", text::kReadProjectSummary),
        row<ReadProjectDashboardArgs>(HandlerFn(h::read_project_dashboard), 120s, kReadAnswerBytes, Expect::Nothing,
                                      "read_project_dashboard", text::kReadProjectDashboard),
        row<ReadComponentSummaryArgs>(HandlerFn(h::read_component_summary), 120s, kReadAnswerBytes, Expect::Nothing,
                                      "read_component_summary", text::kReadComponentSummary),
        row<ReadComponentEntryArgs>(HandlerFn(h::read_component_entry), 120s, kReadAnswerBytes, Expect::Nothing,
                                    "read_component_entry", text::kReadComponentEntry),
        row<PipelineStatusArgs>(HandlerFn(h::read_pipeline_status), 120s, kReadAnswerBytes, Expect::Nothing,
                                "read_pipeline_status", text::kReadPipelineStatus),
        row<ReadRunArgs>(ReadRun{check<ReadRunArgs>("read_run")}, 30s, kReadAnswerBytes, Expect::Nothing, "read_run",
                         text::kReadRun),
        row<ReadProjectRunsArgs>(ReadProjectRuns{check<ReadProjectRunsArgs>("read_project_runs")}, 30s,
                                 kReadAnswerBytes, Expect::Nothing, "read_project_runs", text::kReadProjectRuns),
        row<SetupProjectArgs>(StartRun{check<SetupProjectArgs>("setup_project")}, 120s, kAnswerBytes,
                              Expect::StartedRun, "setup_project", text::kSetupProject),
        row<DefineComponentArgs>(StartRun{check<DefineComponentArgs>("define_component")}, 120s, kAnswerBytes,
                                 Expect::StartedRun, "define_component", text::kDefineComponent),
        row<RunWorkflowArgs>(StartRun{check<RunWorkflowArgs>("run_workflow")}, 120s, kAnswerBytes, Expect::StartedRun,
                             "run_workflow", text::kRunWorkflow),
        row<RunStageArgs>(StartRun{check<RunStageArgs>("run_stage")}, 120s, kAnswerBytes, Expect::StartedRun,
                          "run_stage", text::kRunStage),
        row<RunStateAtArgs>(StartRun{check<RunStateAtArgs>("run_state_at")}, 300s, kAnswerBytes, Expect::StartedRun,
                            "run_state_at", text::kRunStateAt),
        row<CancelRunArgs>(CancelRun{check<CancelRunArgs>("cancel_run")}, 120s, kAnswerBytes, Expect::Nothing,
                           "cancel_run", text::kCancelRun),
        row<ResumePausedArgs>(std::move(run_store.resume_paused), 300s, kReadAnswerBytes, Expect::Nothing,
                              "resume_paused", text::kResumePaused),
        row<ReadQuestionsArgs>(HandlerFn(h::read_questions), 30s, kReadAnswerBytes, Expect::Nothing, "read_questions",
                               text::kReadQuestions),
        row<AnswerQuestionArgs>(HandlerFn(h::answer_question), 30s, kAnswerBytes, Expect::Answered, "answer_question",
                                text::kAnswerQuestion),
        row<RetryWithFoldersArgs>(std::move(run_store.retry_with_folders), 120s, kAnswerBytes, Expect::RetriedRun,
                                  "retry_with_folders", text::kRetryWithFolders),
        row<EditComponentArgs>(HandlerFn(h::edit_component), 120s, kAnswerBytes, Expect::Nothing, "edit_component",
                               text::kEditComponent),
        row<DeleteComponentModelArgs>(HandlerFn(h::delete_component_model), 120s, kAnswerBytes, Expect::Nothing,
                                      "delete_component_model", text::kDeleteComponentModel),
        row<CloseFixedBugArgs>(HandlerFn(h::close_fixed_bug), 120s, kAnswerBytes, Expect::Nothing, "close_fixed_bug",
                               text::kCloseFixedBug),
        row<SettleDisputeArgs>(HandlerFn(h::settle_dispute), 120s, kAnswerBytes, Expect::Nothing, "settle_dispute",
                               text::kSettleDispute),
        row<ProjectSnapshotArgs>(HandlerFn(h::export_project), 1800s, kAnswerBytes, Expect::SamePath, "export_project",
                                 text::kExportProject),
        row<ProjectSnapshotArgs>(HandlerFn(h::import_project), 1800s, kAnswerBytes, Expect::SamePath, "import_project",
                                 text::kImportProject),
    };
}

Json Tool::listed() const {
    Json s = spec();
    Json out = Json::object();
    out["name"] = std::string(name);
    // The key is tested before it is read, and a missing or non-string description becomes an
    // empty string, so a listed tool has a string here in every case.
    out["description"] = s.contains("description") && s["description"].is_string() ? s["description"] : Json("");
    // Anything other than a non-empty object is replaced by {}, so inputSchema is an object
    // whatever the spec returned.
    out["inputSchema"] = s.contains("inputSchema") && s["inputSchema"].is_object() && !s["inputSchema"].empty()
                             ? s["inputSchema"]
                             : Json::object();
    // The limit is stored in seconds but published in milliseconds: 120s is listed as 120000 and
    // the 1800s of export_project as 1800000.
    out["_meta"] =
        Json{{"tavix.studio/timeLimitMs", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()}};
    return out;
}

// Derives the names from the same schema that clients see, so a field added to an argument record
// needs no second list here. A spec without inputSchema passes a null Json to the collector.
std::set<std::string> Tool::reads() const {
    std::set<std::string> names;
    Json s = spec();
    expectations::collect_names(s.contains("inputSchema") ? s["inputSchema"] : Json(), names);
    return names;
}

// The match is exact and case-sensitive, and a client that gave no name counts as not being one of
// these.
bool interface_client(const std::optional<std::string>& client) {
    return client &&
           (*client == "claude-code" || *client == "tavix-studio-pi" || *client == "tavix-studio-opencode-tui");
}

std::vector<Json> listed_for(const std::optional<std::string>& client) {
    std::vector<Json> out;
    // Rendering a row calls its spec but never its route, which is why empty run-store handlers
    // are enough here.
    for (const auto& tool : tools({})) out.push_back(tool.listed());
    // The reference access requires name to be a string, which listed() guarantees. Names compare
    // by character value, so answer_question comes before cancel_run whatever their table order.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
    });
    // The filter removes rows from the listing only; tools() still returns them. Other clients see
    // 21 of the 23 tools.
    if (!interface_client(client))
        std::erase_if(
            out, [](const Json& t) { return t["name"] == "answer_question" || t["name"] == "retry_with_folders"; });
    return out;
}

// Text that does not parse, is not an object or lacks a string at params.clientInfo.name is not an
// error: client stays empty, and the caller gets the shorter listing.
Json tool_listing_for(std::string_view initialize_text) {
    std::optional<std::string> client;
    if (auto parsed = json::parse(initialize_text); parsed && parsed->is_object()) {
        const Json& m = *parsed;
        // The order of these tests matters: each level must be known to exist and to be an object
        // before the next key is looked up in it, because m is const and a lookup cannot add a
        // missing key.
        if (m.contains("params") && m["params"].is_object() && m["params"].contains("clientInfo") &&
            m["params"]["clientInfo"].is_object() && m["params"]["clientInfo"].contains("name") &&
            m["params"]["clientInfo"]["name"].is_string())
            client = m["params"]["clientInfo"]["name"].get<std::string>();
    }
    return Json{{"tools", listed_for(client)}};
}

} // namespace tavix::studio::mcp::catalog
