/*
 * Runs one seeded sample again, either in full while recording the random state before each step,
 * or with a chosen list of those states. make compiles the specification once; record and replay
 * then share the env and the compiled sample. Both begin with start, which resets the env, so one
 * replayer can serve many runs in a row, and both pass a violating run to violation, which takes
 * the trace out of the env.
 */
#include "engine/simulator/minimizer.hpp"

#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/storage.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tavix::engine::simulator::minimizer {

Replayer Replayer::make(const ParsedTavix& spec, std::uint64_t seed, const ReplayerOptions& options) {
    auto storage = std::make_shared<evaluator::Storage>();
    storage->store_metadata = options.mbt;
    storage->guard_branch_ids = spec.guard_branch_ids();

    Env env(storage, options.verbosity);
    env.picker = evaluator::Picker::random(seed);

    // The interpreter goes with this scope: the compiled expressions hold what they need.
    Interpreter interpreter = Interpreter::with_var_storage(spec.table, storage);
    CompiledSample sample = CompiledSample::make(spec, interpreter);
    if (options.mbt) storage->initialize_nondet_picks(interpreter.nondet_names);
    return Replayer(std::move(env), std::move(sample), seed);
}

std::optional<bool> Replayer::holds(const CompiledExpr& expr) {
    runtime::EvalResult r = evaluator::call(expr, env);
    if (!r) return std::nullopt; // the error itself is of no use to a shortening
    return r->as_bool();
}

bool Replayer::start() {
    // The replay before may have ended on a step that wrote and could not fire.
    evaluator::start_sample(env);
    // The run before may have left the picker at one of its picks, so the seed is installed again
    // to draw the same initial state.
    env.picker = evaluator::Picker::random(seed);
    return holds(sample.initial_action).value_or(false);
}

std::optional<Replay> Replayer::violation(std::vector<Pick> picks) {
    Replay out;
    out.violated = sample.violated_invariants(env);
    out.states = std::exchange(env.trace, {});
    out.picks = std::move(picks);
    return out;
}

std::optional<Replay> Replayer::record(std::size_t step_limit) {
    if (!start()) return std::nullopt;
    std::vector<Pick> picks;
    for (std::size_t i = 1;; ++i) {
        env.shift();
        std::optional<bool> ok = holds(sample.invariant);
        if (!ok) return std::nullopt;
        if (!*ok) return violation(std::move(picks));
        // With step_limit = 2, i reaches 3: three states are checked and two steps run. A
        // violation in the third state still counts, because the invariant is tested first.
        if (i > step_limit) return std::nullopt;
        // Panics "Cannot get state of a backtracking picker" if anything swapped the picker.
        picks.push_back(env.picker.get_state());
        if (!holds(sample.step_action).value_or(false)) return std::nullopt;
    }
}

std::optional<Replay> Replayer::replay(const std::vector<Pick>& picks, const std::vector<std::size_t>& targets) {
    if (!start()) return std::nullopt;
    std::size_t used = 0;
    for (;; ++used) {
        env.shift();
        std::optional<bool> ok = holds(sample.invariant);
        if (!ok) return std::nullopt;
        if (!*ok) break;
        if (used == picks.size()) return std::nullopt;
        env.picker = evaluator::Picker::random(picks[used]);
        if (!holds(sample.step_action).value_or(false)) return std::nullopt;
    }
    // Picks beyond the violating state are dropped: given three picks and a violation after the
    // second step, used is 2 and the first two are returned.
    std::optional<Replay> out =
        violation(std::vector<Pick>(picks.begin(), picks.begin() + static_cast<std::ptrdiff_t>(used)));
    // Extra violations are accepted: target 1 is met by violated {0, 1} but not by {0}. The binary
    // search relies on violated being in ascending order.
    for (std::size_t target : targets)
        if (!std::binary_search(out->violated.begin(), out->violated.end(), target)) return std::nullopt;
    return out;
}

} // namespace tavix::engine::simulator::minimizer
