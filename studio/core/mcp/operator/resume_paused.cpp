/*
 * Continues the paused work of one project and answers with a compact JSON account of what was
 * started and what could not be. The paused setups and runs are collected first, narrowed if the
 * caller named a component, and the start gate is asked before anything is started. Setups then go
 * to the commands layer, while each paused run has its stored call sent through start_run as a new
 * run. One item's failure does not stop the others: it is collected, and at the end any failure
 * turns the answer into a ToolError that still carries the whole account.
 */
#include "studio/core/mcp/operator/resume_paused.hpp"

#include "studio/core/commands/interrupted.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/start_gate/start_gate.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp {

using json::Json;

namespace {

// One item that could not be resumed. The entry goes into the answer's "failed" list as it is;
// klass is kept beside it to work out a class common to all failures, and is empty when the
// failure has none.
struct Failure {
    Json entry;
    std::optional<FailureClass> klass;
};

// continue_run fills exactly one of the two.
struct Continued {
    std::optional<Json> entry; // of "runs"
    std::optional<Failure> failure;
};

// Failures come back as values, not as an error of the task, so the caller's loop can go on to the
// next paused run. The text starts with the class word in brackets, or with "[tool_failed]" when
// there is no class.
rt::Task<Continued> continue_run(const RunContext& run, const PausedRun& paused,
                                 const std::optional<std::string>& component,
                                 const std::optional<std::string>& project) {
    auto failed = [&](std::string message, std::optional<FailureClass> klass) {
        const std::string_view word = klass ? class_word(*klass) : "tool_failed";
        return Continued{
            std::nullopt,
            Failure{Json{{"error", fmt::format("[{}] {}", word, message)}, {"runId", paused.run_id}}, klass}};
    };
    if (!paused.continue_with) co_return failed("it has no call that continues it", std::nullopt);
    const Json& call = *paused.continue_with;
    std::string tool;
    if (auto t = call.find("tool"); t != call.end() && t->is_string()) tool = t->get<std::string>();
    Json arguments = nullptr;
    if (auto a = call.find("arguments"); a != call.end()) arguments = *a;
    // A requested component replaces the stored list: a call for ["a","b"] resumed with component
    // "b" starts with ["b"]. A run marked whole_run keeps its stored arguments untouched.
    if (component && !paused.whole_run) {
        if (!arguments.is_object()) arguments = Json::object();
        arguments["components"] = Json::array({*component});
    }
    auto started = co_await start_run(run, tool, std::move(arguments), project);
    if (!started) co_return failed(started.error().message, started.error().failure);
    auto answer = json::parse(*started);
    if (!answer) co_return failed(answer.error().to_string(), std::nullopt);
    // The run has already been started here, so an answer without a runId still counts as
    // continued and is listed with a null id.
    Json run_id = nullptr;
    if (answer->is_object())
        if (auto id = answer->find("runId"); id != answer->end()) run_id = *id;
    co_return Continued{Json{{"resumes", paused.run_id}, {"runId", run_id}, {"tool", tool}}, std::nullopt};
}

} // namespace

rt::Task<ToolAnswer> resume_paused(RunContext run, Json arguments, std::optional<std::string> project) {
    auto args = catalog::parse_args<catalog::ResumePausedArgs>("resume_paused", arguments);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto folder = project_dir(run.ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    PausedWork work = PausedWork::of(run.ctx, *folder);
    if (args->component) work.narrowed(*args->component);
    if (work.runs.empty() && work.setups.empty())
        co_return std::string(R"({"message":"Nothing is paused in this project","setups":[]})");

    // Three results are possible: an error when the gate could not be asked, a refusal with its
    // own sentence and class, or an empty value that lets the work go on. Both early returns come
    // before the first start, so "Nothing was resumed" holds.
    auto gate = co_await start_gate::refusal(run.ctx, *run.services, *folder);
    if (!gate)
        co_return std::unexpected(ToolError{std::move(gate.error()), hint::kNothingReached, FailureClass::Unavailable});
    if (*gate)
        co_return std::unexpected(ToolError{
            fmt::format("{} Nothing was resumed; call resume_paused again once that is done.", (*gate)->sentence),
            std::nullopt, (*gate)->klass});

    Json setups = Json::array();
    Json continued = Json::array();
    std::vector<Failure> failures;
    for (const auto& [name, cause] : work.setups) {
        auto resumed = commands::resume_paused_setups(run.ctx, folder->string(), name);
        if (!resumed) {
            failures.push_back(Failure{Json{{"component", name}, {"error", resumed.error()}}, std::nullopt});
            continue;
        }
        for (const auto& [component, task] : *resumed)
            setups.push_back(Json{{"component", component}, {"taskId", task}});
    }
    // Runs are started one after another; the next call goes out after start_run has answered for
    // the one before.
    for (const auto& paused : work.runs) {
        auto done = co_await continue_run(run, paused, args->component, project);
        if (done.entry) continued.push_back(std::move(*done.entry));
        if (done.failure) failures.push_back(std::move(*done.failure));
    }

    std::vector<std::string> parts;
    if (!setups.empty())
        parts.emplace_back("Studio runs each setup in setups as its own task, which read_project_dashboard and "
                           "read_pipeline_status show");
    if (!continued.empty())
        parts.emplace_back("each run in runs was started to resume the paused run it names; follow each with read_run");
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "; ") + p;
    std::string message;
    if (parts.empty())
        message = "Nothing was resumed; failed says why";
    else if (!failures.empty())
        message = fmt::format(
            "Only part was resumed. Resumed: {}. Read failed; what failed is still paused. Call resume_paused again "
            "at most once, and only when a failure's class is unavailable, timed_out or lost_race, which a second "
            "try can clear. For any other class, do not retry: tell the person what failed and why. The runs listed "
            "under runs are already continuing: follow them with read_run and do not resume them again",
            joined);
    else
        message = "Resumed: " + joined;

    // The lists are moved out only now, because the message above depends on whether they are
    // empty.
    Json answer{{"setups", std::move(setups)}, {"message", std::move(message)}};
    if (!continued.empty()) answer["runs"] = std::move(continued);
    if (failures.empty()) co_return json::to_compact(answer);
    Json failed = Json::array();
    for (const auto& f : failures) failed.push_back(f.entry);
    answer["failed"] = std::move(failed);
    // The error gets a class only if all failures agree. Two failures of class unavailable give
    // unavailable; timed_out followed by lost_race gives none, and it stays none even if a later
    // failure matches the first.
    std::optional<FailureClass> shared = failures.front().klass;
    for (const auto& f : failures)
        if (f.klass != shared) shared = std::nullopt;
    co_return std::unexpected(ToolError{json::to_compact(answer), std::nullopt, shared});
}

} // namespace tavix::studio::mcp
