/*
 * Collects a project's paused agent runs and setups into one value and turns that value into JSON
 * with a summary sentence. Runs come from the run store, read under its lock and sorted once the
 * lock is released; setups come from the project's setup record. Both kinds of cause are put into
 * words here, so that equal causes fold together and the summary can name a single one. Narrowing
 * to a component belongs before the JSON is built, because the counts and the cause are taken from
 * what the lists hold at that moment.
 */
#include "studio/core/mcp/catalog/paused_work.hpp"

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

// These texts finish the clause "paused when ...", so they carry no full stop. Switch, Sleep and
// Limit use the exact words of run_sentence: PausedWork::sentence merges causes by equal text, and
// rewording one side alone would split one cause into two.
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
    // Reached only by a value outside the listed enumerators.
    return "Studio left the workspace";
}

std::optional<std::string> run_sentence(const runs::ScopeRecord& scope) {
    // The usage limit counts only while ended_by is empty; a scope that has both gets the answer
    // for ended_by.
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
    // A run without words keeps the cause out of the whole summary, even when the other paused
    // work agrees on one.
    default:
        return std::nullopt;
    }
}

// A paused project scope takes precedence. Otherwise the first paused component in map order
// supplies the cause for the run, even if later components were paused for another reason. With no
// paused scope, paused_by and sentence stay empty.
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
    // False only when a project scope exists and is not paused, so that the pause lies with single
    // components. The next line passes the flag on to choose the components.
    out.whole_run = !record.project_scope || record.project_scope->status == runs::ScopeStatus::Paused;
    out.components = record.paused_components(out.whole_run);
    out.continue_with = record.continue_with();
    return out;
}

PausedWork PausedWork::of_runs(runs::RunStore& store, const fs::path& project) {
    // The creation time travels beside each run because PausedRun does not carry it and the sort
    // needs it.
    std::vector<std::pair<std::uint64_t, PausedRun>> found;
    {
        // The inner block ends the lock before the sort. paused_run copies what it takes from a
        // record, so nothing in found points into the store afterwards.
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

// A run that covers several components stays whole, with its full component list, as long as the
// given one is among them. A run with an empty list is dropped.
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
    // unique removes only neighbouring duplicates, so the sort must come first. Two runs and a
    // setup stopped by sleep give one entry.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

} // namespace

// One setup and two runs, all stopped by sleep, give "1 setup and 2 agent runs were paused when
// the computer went to sleep."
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
    // The cause is named only if all the work shares one that has words. A run without words
    // beside a setup that quit makes two entries, and the sentence then ends after "paused".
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

} // namespace tavix::studio::mcp
