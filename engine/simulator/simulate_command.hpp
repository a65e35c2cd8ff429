#pragma once
// The simulate command between its request and its result: one simulation run on the calling
// thread, or one per worker thread with the results merged, then the shrinking of violating
// traces when asked for. Progress lines and "minimizing" events go to standard error.
#include "engine/io/parsed_tavix.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/ktf/output.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/simulator/simulation_run.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tavix::engine::simulator {

// Where the command's lines go; standard error unless a test says otherwise.
struct SimulateStreams {
    ktf::Output* progress = nullptr;
    ktf::Output* events = nullptr;
};

// Never fails: every failure of a run, including one raised outside a sample or in a worker
// thread, becomes an "error" result with its TVX500 error.
io::SimOutput simulate_input(io::SimulateInput input, const SimulateStreams& streams = {});

// The multi-worker part: min(nthreads, nruns) workers, results merged as they arrive. Once a
// worker's result is an "error", the others drop their samples at the next step and end, so
// the answer does not wait for long samples nobody wants.
io::SimOutput simulate_in_parallel(const io::SimulateInput& input, const std::shared_ptr<const std::string>& source,
                                   const std::shared_ptr<std::atomic<bool>>& stop, const SimulateStreams& streams);

// One worker's run of its share (samples, trace slots, the stop and abandon flags in `share`),
// made on the calling thread and run on the worker's.
using WorkerRun = std::function<io::SimOutput(const SimulationConfig& share, const SimulationHooks& hooks)>;

// The same with each worker's run made by `make_run(i)` (the one above runs the request's
// specification on a fresh environment); tests give workers different specifications.
io::SimOutput simulate_in_parallel(const io::SimulateInput& input, const std::shared_ptr<std::atomic<bool>>& stop,
                                   const SimulateStreams& streams,
                                   const std::function<WorkerRun(std::size_t worker)>& make_run);

io::SimOutput to_sim_output(const std::string& source, std::expected<SimulationResult, SimulationError> outcome);

io::SimulationTrace to_simulation_trace(runtime::Trace kept, const std::string& source);

// The statistics of several runs together: the smallest minimum and the largest maximum of
// the runs that drew samples, and their averages weighted by their sample counts.
struct RunStatistics {
    trace::TraceStatistics statistics;
    std::size_t samples = 0;
};
trace::TraceStatistics merge_trace_statistics(const std::vector<RunStatistics>& runs);

// Shrinks every violating best trace of a "violation" result (see simulate_input).
struct MinimizeSettings {
    std::size_t nsteps = 0;
    std::size_t budget = 200;
    trace::Verbosity verbosity;
    bool mbt = false;
};
io::SimOutput minimize_violations(io::SimOutput output, const io::ParsedTavix& spec, const MinimizeSettings& settings,
                                  const std::string& source, ktf::Output* events = nullptr);

} // namespace tavix::engine::simulator
