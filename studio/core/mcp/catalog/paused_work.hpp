#pragma once
// The paused work of a project: its paused agent runs and setups, as the dashboard shows them
// and resume_paused continues them.
#include "common/json/json.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/store/pause_cause.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::mcp {

// One paused agent run.
struct PausedRun {
    std::string run_id;
    std::vector<std::string> components; // byte order
    std::optional<json::Json> paused_by;
    std::optional<json::Json> continue_with;
    std::optional<std::string> sentence;
    bool whole_run = false; // the run's own scope is paused, or it has none

    // {"components", "continueWith", "pausedBy", "runId"}, absent values as null.
    json::Json value() const;
};

PausedRun paused_run(const std::string& run_id, const runs::RunRecord& record);

// The pause cause of a setup in words.
std::string_view setup_sentence(store::setup_record::PauseCause cause);
// The pause cause of a run's scope in words; none for a person's, an agent's or a client's stop.
std::optional<std::string> run_sentence(const runs::ScopeRecord& scope);

// The paused work of one project: its paused agent runs (oldest first, ties by run id) and its
// paused setups (by component name).
struct PausedWork {
    std::vector<PausedRun> runs;
    std::vector<std::pair<std::string, store::setup_record::PauseCause>> setups;

    static PausedWork of(const Ctx& ctx, const std::filesystem::path& project);
    // From the store's records alone (the setups left empty).
    static PausedWork of_runs(runs::RunStore& store, const std::filesystem::path& project);
    // Keeps only the work of one component.
    void narrowed(const std::string& component);
    // The causes it summarises: sorted (none first), each once.
    std::vector<std::optional<std::string>> sentence() const;
    // The dashboard's "paused" member; none when nothing is paused.
    std::optional<json::Json> value() const;
};

} // namespace tavix::studio::mcp
