#include "studio/core/mcp/operator/resume_paused.hpp"

#include "studio/core/commands/interrupted.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/operator/project_dir.hpp"
#include "studio/core/mcp/operator/start_gate.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/setup_record.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::mcp {

using json::Json;
using store::setup_record::PauseCause;
namespace fs = std::filesystem;

Json PausedRun::value() const {
    return Json{{"runId", run_id},
                {"components", components},
                {"pausedBy", paused_by.value_or(Json(nullptr))},
                {"continueWith", continue_with.value_or(Json(nullptr))}};
}

std::string_view setup_sentence(PauseCause cause) {
    switch (cause) {
    case PauseCause::Switch:
        return "Studio left the workspace";
    case PauseCause::Quit:
        return "Studio quit";
    case PauseCause::Crash:
        return "Studio closed unexpectedly";
    case PauseCause::Sleep:
        return "the computer went to sleep";
    case PauseCause::Limit:
        return "the account reached its usage limit";
    }
    return "Studio left the workspace";
}

std::optional<std::string> run_sentence(const runs::ScopeRecord& scope) {
    if (!scope.ended_by) {
        if (scope.usage_limit) return std::string("the account reached its usage limit");
        return std::nullopt;
    }
    switch (*scope.ended_by) {
    case runs::CancelledBy::Suspended:
        return std::string("Studio left the workspace");
    case runs::CancelledBy::Slept:
        return std::string("the computer went to sleep");
    case runs::CancelledBy::Disconnected:
        return std::string("the connection to Loops closed");
    case runs::CancelledBy::Shutdown:
        return std::string("Studio's background process shut down");
    default:
        return std::nullopt;
    }
}

PausedRun paused_run(const std::string& run_id, const runs::RunRecord& record) {
    const runs::ScopeRecord* pause = nullptr;
    if (record.project_scope && record.project_scope->status == runs::ScopeStatus::Paused) {
        pause = &*record.project_scope;
    } else {
        for (const auto& [name, scope] : record.components)
            if (scope.status == runs::ScopeStatus::Paused) {
                pause = &scope;
                break;
            }
    }
    PausedRun out;
    out.run_id = run_id;
    if (pause) {
        if (auto key = pause->ended_by_key()) out.paused_by = key->second;
        out.sentence = run_sentence(*pause);
    }
    out.whole_run = !record.project_scope || record.project_scope->status == runs::ScopeStatus::Paused;
    out.components = record.paused_components(out.whole_run);
    out.continue_with = record.continue_with();
    return out;
}

PausedWork PausedWork::of_runs(runs::RunStore& store, const fs::path& project) {
    std::vector<std::pair<std::uint64_t, PausedRun>> found;
    {
        auto held = store.lock();
        for (const auto& [id, record] : *held)
            if (paths::same_path(record.project, project) && record.status() == runs::RunStatus::Paused)
                found.emplace_back(record.created_at, paused_run(id, record));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.run_id < b.second.run_id;
    });
    PausedWork out;
    for (auto& [at, run] : found) out.runs.push_back(std::move(run));
    return out;
}

PausedWork PausedWork::of(const Ctx& ctx, const fs::path& project) {
    PausedWork out = of_runs(*ctx->run_store(), project);
    // The record's map is in component order already.
    for (const auto& [name, state] : store::setup_record::read(ctx->host(), project))
        if (state.kind == store::setup_record::Unfinished::Kind::Paused) out.setups.emplace_back(name, state.cause);
    return out;
}

void PausedWork::narrowed(const std::string& component) {
    std::erase_if(runs, [&](const PausedRun& r) {
        return std::find(r.components.begin(), r.components.end(), component) == r.components.end();
    });
    std::erase_if(setups, [&](const auto& s) { return s.first != component; });
}

std::vector<std::optional<std::string>> PausedWork::sentence() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& [name, cause] : setups) out.emplace_back(std::string(setup_sentence(cause)));
    for (const auto& r : runs) out.push_back(r.sentence);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

} // namespace

std::optional<Json> PausedWork::value() const {
    if (runs.empty() && setups.empty()) return std::nullopt;
    std::vector<std::string> parts;
    if (!setups.empty()) parts.push_back(counted(setups.size(), "setup", "setups"));
    if (!runs.empty()) parts.push_back(counted(runs.size(), "agent run", "agent runs"));
    std::string joined = parts.front();
    if (parts.size() == 2) joined += " and " + parts.back();
    const std::string_view verb = setups.size() + runs.size() == 1 ? "was" : "were";
    const auto causes = sentence();
    std::string cause;
    if (causes.size() == 1 && causes.front()) cause = " when " + *causes.front();

    Json run_list = Json::array();
    for (const auto& r : runs) run_list.push_back(r.value());
    Json setup_list = Json::array();
    for (const auto& [name, c] : setups)
        setup_list.push_back(Json{{"cause", std::string(to_string(c))}, {"component", name}});
    return Json{{"runs", std::move(run_list)},
                {"setups", std::move(setup_list)},
                {"summary", fmt::format("{} {} paused{}. When the person says to continue, call resume_paused.", joined,
                                        verb, cause)}};
}

namespace {

struct Failure {
    Json entry;
    std::optional<FailureClass> klass;
};

struct Continued {
    std::optional<Json> entry; // of "runs"
    std::optional<Failure> failure;
};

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
    if (component && !paused.whole_run) {
        if (!arguments.is_object()) arguments = Json::object();
        arguments["components"] = Json::array({*component});
    }
    auto started = co_await start_run(run, tool, std::move(arguments), project);
    if (!started) co_return failed(started.error().message, started.error().failure);
    auto answer = json::parse(*started);
    if (!answer) co_return failed(answer.error().to_string(), std::nullopt);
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

    Json answer{{"setups", std::move(setups)}, {"message", std::move(message)}};
    if (!continued.empty()) answer["runs"] = std::move(continued);
    if (failures.empty()) co_return json::to_compact(answer);
    Json failed = Json::array();
    for (const auto& f : failures) failed.push_back(f.entry);
    answer["failed"] = std::move(failed);
    std::optional<FailureClass> shared = failures.front().klass;
    for (const auto& f : failures)
        if (f.klass != shared) shared = std::nullopt;
    co_return std::unexpected(ToolError{json::to_compact(answer), std::nullopt, shared});
}

} // namespace tavix::studio::mcp
