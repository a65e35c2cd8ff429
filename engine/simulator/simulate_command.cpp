/*
 * Answers a simulate request: it runs the samples on the calling thread or on several workers,
 * converts what each run yields into a SimOutput and, on request, minimises violations. In
 * parallel mode each worker converts its own result and sends it through a mailbox, and the
 * calling thread merges in order of arrival. Two shared flags go the other way: stop ends a run at
 * its next sample, abandon drops the sample being drawn. Errors and panics of a run arrive as an
 * output with error status.
 */
#include "engine/simulator/simulate_command.hpp"

#include "common/thread/name.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/io/progress.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/worker_threads.hpp"
#include "engine/trace/trace_quality.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace tavix::engine::simulator {

namespace {

using io::SimOutput;
using io::SimStatus;

// Takes over the request's totals. simulate_in_parallel then replaces the samples and traces with
// a worker's share, clears the seed and adds abandon.
SimulationConfig run_config(const io::SimulateInput& input, const std::shared_ptr<std::atomic<bool>>& stop) {
    SimulationConfig c;
    c.seed = input.seed;
    c.stopping.indexes = input.stopping_observations;
    c.stopping.stop = stop;
    c.nsteps = input.nsteps;
    c.samples = input.nruns;
    c.traces = input.ntraces;
    c.mbt = input.mbt;
    c.verbosity = input.verbosity;
    return c;
}

SimOutput error_output(ir::TavixError error) {
    SimOutput out;
    out.status = SimStatus::Error;
    out.errors.push_back(std::move(error));
    return out;
}

SimOutput or_error_output(std::expected<SimOutput, ir::TavixError> out) {
    return out ? std::move(*out) : error_output(std::move(out).error());
}

// A run together with the conversion of its outcome; whatever either raises (compilation,
// trace conversion) becomes the run's TVX500 error instead of ending the process.
SimOutput run_and_convert(const io::ParsedTavix& spec, evaluator::Env& env, const SimulationConfig& config,
                          const SimulationHooks& hooks, const std::string& source) {
    // A SimulationError is an ordinary return value, which to_sim_output converts together with
    // the failing sample's states and seed; a panic leaves only its error.
    return or_error_output(
        catching_panics([&] { return to_sim_output(source, run_simulation(spec, env, config, hooks)); }));
}

// Results of the workers in arrival order.
class Mailbox {
public:
    // The lock is released before the notification, so the woken receiver does not run into a
    // mutex still held here.
    void send(SimOutput out) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(out));
        }
        cv_.notify_one();
    }
    SimOutput receive() {
        std::unique_lock lock(m_);
        // The predicate covers a result that arrived before the wait as well as a spurious
        // wake-up. There is no timeout.
        cv_.wait(lock, [&] { return !queue_.empty(); });
        SimOutput out = std::move(queue_.front());
        queue_.pop_front();
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<SimOutput> queue_;
};

bool any_state_diagnostics(const std::vector<runtime::State>& states) {
    return std::any_of(states.begin(), states.end(), [](const runtime::State& s) { return !s.diagnostics.empty(); });
}

} // namespace

io::SimulationTrace to_simulation_trace(runtime::Trace kept, const std::string& source) {
    io::SimulationTrace out;
    out.seed = kept.seed;
    out.result = !kept.violation;
    // Has to be looked up before the conversion below takes the states out of the trace.
    out.carries_diagnostics = any_state_diagnostics(kept.states);
    out.states = std::move(kept).to_ktf_with_pending_diagnostics(source, {});
    return out;
}

SimOutput to_sim_output(const std::string& source, std::expected<SimulationResult, SimulationError> outcome) {
    SimOutput out;
    if (!outcome) {
        SimulationError& e = outcome.error();
        out.status = SimStatus::Error;
        io::SimulationTrace t;
        t.seed = e.seed;
        t.result = false;
        // Pending messages count as well as those attached to states; both are checked before the
        // next statement moves them away.
        t.carries_diagnostics = any_state_diagnostics(e.trace) || !e.debug_messages.empty();
        t.states = runtime::Trace{std::move(e.trace), e.seed, true}.to_ktf_with_pending_diagnostics(
            source, std::move(e.debug_messages));
        out.errors.push_back(std::move(e.error));
        out.best_traces.push_back(std::move(t));
        return out;
    }
    SimulationResult& r = *outcome;
    // A violation outranks a stop by observations. The status is settled before
    // stopped_by_observations is moved into the output below.
    if (!r.result)
        out.status = SimStatus::Violation;
    else
        out.status = r.stopped_by_observations.empty() ? SimStatus::Ok : SimStatus::Observed;
    for (runtime::Trace& t : r.best_traces) out.best_traces.push_back(to_simulation_trace(std::move(t), source));
    out.observing_traces = std::move(r.observation_counts);
    out.stopped_by_observations = std::move(r.stopped_by_observations);
    out.violated_invariants = std::move(r.violated_invariants);
    out.trace_statistics = r.trace_statistics;
    out.samples = r.samples;
    return out;
}

// The average is weighted by samples: 3 samples averaging 10 and 1 averaging 2 give 32 / 4 = 8,
// where a plain mean would give 6. Without any samples the defaults stay, and nothing is divided
// by zero.
trace::TraceStatistics merge_trace_statistics(const std::vector<RunStatistics>& runs) {
    trace::TraceStatistics out;
    double weighted = 0.0;
    double total = 0.0;
    bool first = true;
    for (const RunStatistics& r : runs) {
        if (r.samples == 0) continue; // a run without samples has no lengths to speak of
        // The extremes start from the first run with samples, so a default value in the output
        // cannot win the minimum.
        if (first) {
            out.min_trace_length = r.statistics.min_trace_length;
            out.max_trace_length = r.statistics.max_trace_length;
            first = false;
        } else {
            out.min_trace_length = std::min(out.min_trace_length, r.statistics.min_trace_length);
            out.max_trace_length = std::max(out.max_trace_length, r.statistics.max_trace_length);
        }
        weighted += r.statistics.average_trace_length * static_cast<double>(r.samples);
        total += static_cast<double>(r.samples);
    }
    if (total > 0) out.average_trace_length = weighted / total;
    return out;
}

SimOutput simulate_in_parallel(const io::SimulateInput& input, const std::shared_ptr<const std::string>& source,
                               const std::shared_ptr<std::atomic<bool>>& stop, const SimulateStreams& streams) {
    return simulate_in_parallel(input, stop, streams, [&](std::size_t) -> WorkerRun {
        // Compiled expressions hold single-threaded state: each worker compiles its own copy.
        return [spec = input.parsed.deep_copy(), verbosity = input.verbosity, source](const SimulationConfig& config,
                                                                                      const SimulationHooks& hooks) {
            // Created when the worker runs, so its storage belongs to that thread; the
            // specification was already copied on the calling thread.
            evaluator::Env env(std::make_shared<evaluator::Storage>(), verbosity.level());
            return run_and_convert(spec, env, config, hooks, *source);
        };
    });
}

SimOutput simulate_in_parallel(const io::SimulateInput& input, const std::shared_ptr<std::atomic<bool>>& stop,
                               const SimulateStreams& streams, const std::function<WorkerRun(std::size_t)>& make_run) {
    SimOutput merged;
    // No more workers than runs, so each gets at least one: 10 runs on 4 threads split into 4, 2,
    // 2, 2. With no runs or no threads, the default output goes back before any thread is started.
    const std::size_t workers = std::min(input.nthreads, input.nruns);
    if (workers == 0) return merged;

    const std::size_t observations = input.parsed.observations.size();
    io::progress::ReporterThread reporter =
        io::progress::spawn_reporter_thread(input.nruns, observations, nullptr, streams.progress);
    const std::shared_ptr<io::progress::SharedReporter> shared = reporter.reporter();

    auto mailbox = std::make_shared<Mailbox>();
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    std::vector<RunStatistics> statistics;
    std::optional<SimOutput> observed;
    {
        // Declared after what the workers share, so the workers are joined before it goes.
        WorkerGroup threads;
        for (std::size_t i = 0; i < workers; ++i) {
            io::SimulateInput share_of;
            share_of.nruns = input.nruns / workers + (i == 0 ? input.nruns % workers : 0);
            // A quota may be 0: 3 traces over 4 workers give 3, 0, 0, 0.
            share_of.ntraces = input.ntraces / workers + (i == 0 ? input.ntraces % workers : 0);
            SimulationConfig config = run_config(input, stop);
            config.seed.reset();
            config.samples = share_of.nruns;
            config.traces = share_of.ntraces;
            config.abandon = abandon;
            const std::string name = fmt::format("simulator-thread-{}", i);
            // make_run is called here, on the calling thread, so the specification is not copied
            // by several threads at once. The captures are by value because the loop's locals end
            // while the worker runs.
            auto spawned = threads.start([name, config, run = make_run(i), shared, mailbox] {
                thread::name_this_thread(name);
                SimulationHooks hooks;
                hooks.sample_started = [&] { shared->sample_finished(); };
                hooks.observation_held = [&](std::size_t k) {
                    if (k < shared->observations.size()) shared->observation_held(k);
                };
                // Making the worker's environment can raise too.
                mailbox->send(or_error_output(catching_panics([&] { return run(config, hooks); })));
            });
            if (!spawned) io::stop_program("failed to spawn simulator thread", spawned.error());
        }

        merged.status = SimStatus::Ok;
        // Relies on each worker sending one output even after a panic; a worker that sent none
        // would leave receive waiting forever.
        for (std::size_t received = 0; received < workers; ++received) {
            SimOutput r = mailbox->receive();
            merged.samples += r.samples;
            statistics.push_back(RunStatistics{r.trace_statistics, r.samples});
            // The first non-empty list is taken over and later ones are added by position: [2, 0]
            // and then [1, 3] give [3, 3].
            if (merged.observing_traces.empty()) {
                merged.observing_traces = std::move(r.observing_traces);
            } else {
                const std::size_t n = std::min(merged.observing_traces.size(), r.observing_traces.size());
                for (std::size_t k = 0; k < n; ++k) merged.observing_traces[k] += r.observing_traces[k];
            }
            // Set once the output has been moved into observed, so that the loop below does not
            // walk a moved-from value.
            bool set_aside = false;
            // Error outranks violation, violation outranks observed, and observed outranks ok.
            // Observed is accepted only from Ok, so it cannot hide a violation already seen, while
            // a later violation replaces it.
            switch (r.status) {
            case SimStatus::Ok:
                break;
            case SimStatus::Violation:
                merged.status = SimStatus::Violation;
                break;
            case SimStatus::Observed:
                if (merged.status == SimStatus::Ok) {
                    merged.status = SimStatus::Observed;
                    observed = std::move(r);
                    set_aside = true;
                }
                break;
            case SimStatus::Error:
                merged.errors = std::move(r.errors);
                merged.status = SimStatus::Error;
                break;
            }
            if (!set_aside)
                for (io::SimulationTrace& t : r.best_traces)
                    trace::insert_sorted_by_quality(merged.best_traces, std::move(t), input.ntraces, input.verbosity);
            // An error ends the merge after its own trace has been added; outputs that arrive
            // later stay unread in the mailbox.
            if (merged.status == SimStatus::Error) break;
        }
        // The others stop at their next sample; after an error their results are not wanted at
        // all, so they drop the sample they are drawing at its next step instead of finishing it
        // while the answer waits for them to be joined.
        if (merged.status == SimStatus::Error) abandon->store(true);
        // Must come before the closing brace, where the workers are joined: after an early break
        // some may still be sampling, and the join would wait for their whole share.
        stop->store(true);
    }
    // The workers are joined by now, so their hooks no longer call the reporter.
    reporter.stop();

    merged.trace_statistics = merge_trace_statistics(statistics);
    // The traces of the first worker that reported an observation stop replace those gathered from
    // the others, so traces and listed observations belong to the same run. If a violation came in
    // too, the set-aside output is dropped.
    if (merged.status == SimStatus::Observed && observed) {
        merged.best_traces = std::move(observed->best_traces);
        merged.stopped_by_observations = std::move(observed->stopped_by_observations);
    }
    return merged;
}

SimOutput simulate_input(io::SimulateInput input, const SimulateStreams& streams) {
    auto source = std::make_shared<const std::string>(input.source);
    auto stop = std::make_shared<std::atomic<bool>>(false);

    SimOutput out;
    // A seed selects the single-threaded path even when several threads are asked for, so one
    // picker makes the draws.
    if (input.nthreads >= 2 && !input.seed) {
        out = simulate_in_parallel(input, source, stop, streams);
    } else {
        evaluator::Env env(std::make_shared<evaluator::Storage>(), input.verbosity.level());
        if (input.seed) env.picker = evaluator::Picker::random(*input.seed);
        io::progress::JsonStdErr progress(input.nruns, streams.progress);
        SimulationHooks hooks;
        hooks.sample_started = [&] { progress.next_sample(); };
        out = run_and_convert(input.parsed, env, run_config(input, stop), hooks, *source);
    }

    // Only violations are minimised; ok, observed and error outputs go back unchanged.
    if (!input.minimize || out.status != SimStatus::Violation) return out;
    MinimizeSettings settings{input.nsteps, input.minimize_budget, input.verbosity, input.mbt};
    // The output is moved into the minimisation, so if that panics the answer is a new output with
    // just the error.
    return or_error_output(catching_panics(
        [&] { return minimize_violations(std::move(out), input.parsed, settings, *source, streams.events); }));
}

} // namespace tavix::engine::simulator
