#pragma once
// The simulate command's request record (also the "simulation" member of the mutate
// command's request) and its result object with the kept traces.
#include "common/expected.hpp"
#include "common/json/codec.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/ktf/trace.hpp"
#include "engine/trace/trace_quality.hpp"
#include "engine/trace/trace_statistics.hpp"
#include "engine/trace/verbosity.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::io {

struct SimulateInput {
    ParsedTavix parsed;
    std::string source;
    std::size_t nruns = 0;   // samples in total
    std::size_t nsteps = 0;  // most step actions per sample
    std::size_t ntraces = 0; // best traces kept
    std::size_t nthreads = 0;
    std::optional<std::uint64_t> seed; // present: one reproducible run on the calling thread
    bool mbt = false;
    trace::Verbosity verbosity;
    bool minimize = false;
    std::size_t minimize_budget = 200; // replays tried per trace while shrinking
    // Observation indexes; a sample in which one holds ends the whole simulation.
    std::vector<std::size_t> stopping_observations;
};

enum class MinimizeStop { Done, Budget };

// What shrinking did to a trace.
struct Minimization {
    std::uint64_t elapsed_ms = 0;
    std::vector<std::size_t> violated; // of the shrunk trace; not written
    std::size_t original_steps = 0;
    std::size_t attempts = 0;
    MinimizeStop stopped = MinimizeStop::Done;
};

// One entry of "bestTraces".
struct SimulationTrace {
    std::uint64_t seed = 0;
    ktf::trace::Trace states;
    bool result = true; // false: the trace violates the invariant or ended in a failure
    std::optional<Minimization> minimization;
    bool carries_diagnostics = false; // not written; ranks the trace from verbosity 3 on
};

enum class SimStatus { Ok, Violation, Observed, Error };

std::string_view status_text(SimStatus status);

struct SimOutput {
    SimStatus status = SimStatus::Ok;
    std::vector<ir::TavixError> errors;
    std::vector<SimulationTrace> best_traces; // best first
    trace::TraceStatistics trace_statistics;
    std::vector<std::uint64_t> observing_traces;
    std::vector<std::size_t> stopped_by_observations;
    std::size_t samples = 0;
    std::vector<std::size_t> violated_invariants;
};

// The compact result object, members in the record's order, with no line end after it.
// Fails only when a trace document cannot be written.
[[nodiscard]] Result<std::string> sim_output_json(const SimOutput& output);

// {"type":"minimizing","originalSteps":S,"steps":n,"attempts":a,"budget":B}
std::string minimizing_event_json(std::size_t original_steps, std::size_t steps, std::size_t attempts,
                                  std::size_t budget);

// How a simulation trace ranks in a best-N list (engine/trace/trace_quality.hpp).
inline bool trace_violation(const SimulationTrace& t) {
    return !t.result;
}
inline std::size_t trace_length(const SimulationTrace& t) {
    return t.states.states.size();
}
inline bool trace_has_diagnostics(const SimulationTrace& t) {
    return t.carries_diagnostics;
}

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::SimulateInput> {
    using T = engine::io::SimulateInput;
    static constexpr std::string_view name = "SimulateInput";
    static constexpr auto fields = entries(
        field<&T::parsed>("parsed"), field<&T::source>("source"), field<&T::nruns>("nruns"),
        field<&T::nsteps>("nsteps"), field<&T::ntraces>("ntraces"), field<&T::nthreads>("nthreads", Absent::Default),
        field<&T::seed>("seed", Absent::Default), field<&T::mbt>("mbt", Absent::Default),
        field<&T::verbosity>("verbosity"), field<&T::minimize>("minimize", Absent::Default),
        field<&T::minimize_budget>("minimize_budget", Absent::Default),
        field<&T::stopping_observations>("stopping_observations", Absent::Default));
};

} // namespace tavix::json
