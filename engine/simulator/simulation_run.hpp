#pragma once
// The engine's sample loop on one thread: random runs of a specification's init action
// followed by step actions, the invariant checked in every state and the observations
// watched. The run keeps the best samples, counts in how many samples each observation held,
// stops early on violations or on a stopping observation, and ends with a result or with the
// error of the sample that failed.
//
// Progress leaves the loop through hooks: one call when a sample starts and one when an
// observation first holds in a sample, so a single run can write its own lines and parallel
// runs can feed counters they share.
#include "engine/evaluator/env.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/simulator/sampling.hpp"
#include "engine/trace/trace_statistics.hpp"
#include "engine/trace/verbosity.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::simulator {

// Observations that end every run of one command as soon as one of them holds in a sample
// (while no sample of the run has violated the invariant), and the flag that tells the
// other runs to stop. The flag is set by a run that stops this way and never cleared.
struct StoppingObservations {
    std::vector<std::size_t> indexes;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

struct SimulationConfig {
    // Installed as the picker's state after compilation, so the first sample starts there.
    std::optional<std::uint64_t> seed;
    StoppingObservations stopping;
    std::size_t nsteps = 0;  // most step actions per sample
    std::size_t samples = 0; // samples this run may draw
    std::size_t traces = 0;  // trace slots (0 counts as 1)
    bool mbt = false;        // state records carry the step metadata
    trace::Verbosity verbosity;
    // Set when no one wants the run's result any more (another run of the command failed).
    // Unlike the stop flag it is read between steps, so a long sample does not hold the
    // command's answer back: the sample is dropped and the run ends with the samples before it.
    std::shared_ptr<std::atomic<bool>> abandon;
};

struct SimulationResult {
    std::vector<runtime::Trace> best_traces; // best first
    // Per observation: the number of samples in which it held in at least one state.
    std::vector<std::uint64_t> observation_counts;
    // Stored at the first violating sample; reported only by a run that ends at its
    // violation limit.
    std::vector<std::size_t> violated_invariants;
    std::vector<std::size_t> stopped_by_observations;
    TraceStatistics trace_statistics;
    std::size_t samples = 0;
    bool result = true; // no sample violated the invariant (and every init could fire)
};

// Called once at the start of every sample drawn.
using SampleProgress = std::function<void()>;

struct SimulationHooks {
    SampleProgress sample_started;
    // The observation's index, when it first holds in a sample.
    std::function<void(std::size_t)> observation_held;
};

// Compiles `spec` over the storage of `env` (which must hold a random picker) and draws the
// samples. An error returned by the init, step or invariant evaluation, a panic raised while
// a sample runs, and a stopping index beyond the observations end the run with a
// SimulationError (a panic as TVX500 with its text).
[[nodiscard]] std::expected<SimulationResult, SimulationError> run_simulation(const ParsedTavix& spec,
                                                                              evaluator::Env& env,
                                                                              const SimulationConfig& config,
                                                                              const SampleProgress& progress = {});
[[nodiscard]] std::expected<SimulationResult, SimulationError> run_simulation(const ParsedTavix& spec,
                                                                              evaluator::Env& env,
                                                                              const SimulationConfig& config,
                                                                              const SimulationHooks& hooks);

} // namespace tavix::engine::simulator
