/*
 * Draws random samples one after another from a compiled specification and gathers them into one
 * SimulationResult, or ends at the first sample that returns an error or panics. run_simulation
 * compiles, installs the seed, empties the environment and hands over to SampleRun::draw, which
 * has sample walk through the states and then acts on the SampleEnd it gets back. The environment
 * carries the current sample's states, while SampleRun's members carry what outlives a sample,
 * such as best traces, lengths and counts. Every result leaves through finish, which moves those
 * members out, so a SampleRun serves a single draw.
 */
#include "engine/simulator/simulation_run.hpp"

#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/trace/trace_quality.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tavix::engine::simulator {

namespace {

using evaluator::Env;
using runtime::EvalResult;
using runtime::Outcome;

enum class SampleEnd {
    NoState,   // the init action could not fire
    Violation, // the invariant was false in the last state
    Observed,  // a stopping observation held
    Passed,    // the step limit was reached or no step could fire
    Abandoned, // the run's result is no longer wanted
};

// Holds `config` by reference, so the configuration must outlive the object. `limit_` is both the
// number of traces kept and the number of violating samples that ends the run: with `traces` 0 it
// is 1, and the first violation is the last sample.
class SampleRun {
public:
    SampleRun(const SimulationConfig& config, SampleCompilation compiled)
        : config_(config), compiled_(std::move(compiled)), seen_(compiled_.observations.size(), false),
          counts_(compiled_.observations.size(), 0), limit_(config.traces == 0 ? 1 : config.traces) {}

    [[nodiscard]] std::expected<SimulationResult, SimulationError> draw(Env& env, const SimulationHooks& hooks) {
        hooks_ = &hooks;
        for (std::size_t i = 1; i <= config_.samples; ++i) {
            // The stop flag is read between samples, so a sample already under way is not cut
            // short by it. Seen before sample 4, it ends the run with 3 samples reported.
            if (config_.stopping.stop && config_.stopping.stop->load()) return finish_used_up(i - 1);
            if (hooks.sample_started) hooks.sample_started();
            // Read before the sample draws anything, so a picker put back into this state starts
            // where the sample did. It goes into the kept trace or into the error.
            const std::uint64_t seed = env.picker.get_state();
            std::fill(seen_.begin(), seen_.end(), false);
            seen_count_ = 0;
            // A sample that ended on a step that could not fire leaves that step's writes.
            evaluator::start_sample(env);

            std::optional<std::vector<std::size_t>> violated;
            auto end = catching_panics([&] { return sample(env, violated); });
            if (!end) {
                return std::unexpected(SimulationError{std::move(env.trace), std::move(end).error(),
                                                       std::move(env.pending_diagnostics), seed});
            }

            if (*end == SampleEnd::Abandoned) return finish_used_up(i - 1);
            // An init that cannot fire ends the whole run, not just the sample: the result is
            // false with no violated invariants, the sample counts with length 0, and traces kept
            // from earlier samples are still returned.
            if (*end == SampleEnd::NoState) {
                lengths_.push_back(0);
                return finish(i, false, {}, {});
            }
            // The length has to be taken before the trace is moved into `best_`; the clear after
            // the move puts the moved-from trace back into a known empty state.
            lengths_.push_back(env.trace.size());
            // Leaves the stopping sample as the one trace returned. No violating trace is lost
            // here, because a sample ends as Observed only while the run has no violation.
            if (*end == SampleEnd::Observed) best_.clear();
            trace::insert_sorted_by_quality(best_,
                                            runtime::Trace{std::move(env.trace), seed, *end == SampleEnd::Violation},
                                            limit_, config_.verbosity);
            env.trace.clear();

            if (*end == SampleEnd::Observed) {
                if (config_.stopping.stop) config_.stopping.stop->store(true);
                std::vector<std::size_t> stopped_by;
                for (std::size_t k : config_.stopping.indexes)
                    if (seen_[k]) stopped_by.push_back(k);
                return finish(i, true, {}, std::move(stopped_by));
            }
            if (*end == SampleEnd::Violation) {
                // The list of the first violating sample is the one reported. With `traces` 2 and
                // violations in samples 3 and 7, the run ends at sample 7 with the list from
                // sample 3.
                if (!stored_violations_) stored_violations_ = std::move(violated);
                if (++violating_samples_ >= limit_)
                    return finish(i, false, stored_violations_.value_or(std::vector<std::size_t>{}), {});
            }
        }
        return finish_used_up(config_.samples);
    }

private:
    // One sample; its states stay in the environment's trace. `violated` receives the
    // invariants false in the violating state of the run's first violation.
    [[nodiscard]] Outcome<SampleEnd> sample(Env& env, std::optional<std::vector<std::size_t>>& violated) {
        const CompiledSample& cs = compiled_.sample;
        const bool fired = TAVIX_TRY(evaluator::evaluate_bool(env, cs.initial_action));
        if (!fired) return SampleEnd::NoState;

        // State j is reached after j steps, and the limit is tested after the checks, so `nsteps`
        // 3 allows 3 steps and checks up to 4 states, the last one included.
        for (std::size_t j = 0;; ++j) {
            env.shift();
            watch_observations(env);

            bool observed = false;
            // Once a sample has violated the invariant, stopping observations no longer end
            // samples, and the run goes on collecting violations.
            if (violating_samples_ == 0) {
                for (std::size_t k : config_.stopping.indexes) {
                    if (k >= seen_.size())
                        runtime::panic(fmt::format("Stopping observation index {} is out of range: the specification "
                                                   "has {} observations",
                                                   k, seen_.size()));
                    if (seen_[k]) {
                        observed = true;
                        break;
                    }
                }
            }

            const bool holds = TAVIX_TRY(evaluator::evaluate_bool(env, cs.invariant));
            // Tested before `observed` is acted on, so a state that both breaks the invariant and
            // meets a stopping observation ends as a violation.
            if (!holds) {
                // Has to run while the environment is still in the violating state. Later
                // violations skip it, since their list would be dropped.
                if (!stored_violations_) violated = cs.violated_invariants(env);
                return SampleEnd::Violation;
            }
            if (observed) return SampleEnd::Observed;
            if (j == config_.nsteps) return SampleEnd::Passed;
            // Relaxed order is enough because no other data is read on the strength of this flag.
            // Coming after the limit test, it does not discard a sample that is already complete.
            if (config_.abandon && config_.abandon->load(std::memory_order_relaxed)) return SampleEnd::Abandoned;

            const bool stepped = TAVIX_TRY(evaluator::evaluate_bool(env, cs.step_action));
            if (!stepped) return SampleEnd::Passed;
        }
    }

    // Each observation not yet seen in this sample, in order; a failing one does not hold.
    void watch_observations(Env& env) {
        if (seen_count_ == seen_.size()) return;
        for (std::size_t k = 0; k < compiled_.observations.size(); ++k) {
            if (seen_[k]) continue;
            // An observation that returns an error stays unseen, so the next state evaluates it
            // again.
            EvalResult r = (*compiled_.observations[k])(env);
            if (!r || !r->as_bool()) continue;
            seen_[k] = true;
            ++seen_count_;
            ++counts_[k];
            if (hooks_->observation_held) hooks_->observation_held(k);
        }
    }

    SimulationResult finish(std::size_t samples, bool result, std::vector<std::size_t> violated,
                            std::vector<std::size_t> stopped_by) {
        SimulationResult out;
        out.best_traces = std::move(best_);
        out.observation_counts = std::move(counts_);
        out.violated_invariants = std::move(violated);
        out.stopped_by_observations = std::move(stopped_by);
        out.trace_statistics = get_trace_statistics(lengths_);
        out.samples = samples;
        out.result = result;
        return out;
    }

    // The result can be false with an empty violation list: that is a run that had violations but
    // fewer than `limit_`.
    SimulationResult finish_used_up(std::size_t samples) { return finish(samples, violating_samples_ == 0, {}, {}); }

    const SimulationConfig& config_;
    const SimulationHooks* hooks_ = nullptr;
    SampleCompilation compiled_;
    std::vector<bool> seen_;
    std::size_t seen_count_ = 0;
    std::vector<std::uint64_t> counts_;
    std::size_t limit_;
    std::vector<runtime::Trace> best_;
    std::vector<std::uint64_t> lengths_;
    std::size_t violating_samples_ = 0;
    std::optional<std::vector<std::size_t>> stored_violations_;
};

} // namespace

std::expected<SimulationResult, SimulationError>
run_simulation(const ParsedTavix& spec, Env& env, const SimulationConfig& config, const SampleProgress& progress) {
    return run_simulation(spec, env, config, SimulationHooks{progress, {}});
}

std::expected<SimulationResult, SimulationError>
run_simulation(const ParsedTavix& spec, Env& env, const SimulationConfig& config, const SimulationHooks& hooks) {
    SampleCompilation compiled = compile_sampling(spec, env, config.mbt);
    if (config.seed) env.picker = evaluator::Picker::random(*config.seed);
    // Leftovers of an earlier use of the environment would otherwise end up in the first sample's
    // trace or in the diagnostics of an error.
    env.trace.clear();
    env.pending_diagnostics.clear();
    SampleRun run(config, std::move(compiled));
    return run.draw(env, hooks);
}

} // namespace tavix::engine::simulator
