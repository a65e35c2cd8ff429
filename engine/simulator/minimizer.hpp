#pragma once
// The replay behind the shortening of a violating sample. A `Replayer` compiles the
// specification once for the sample's seed, records the random picker's state before every
// step of the violating run (the picks), and runs any sequence of those picks again: each
// step draws its choices from its own recorded state, so a step that stays in a shorter run
// behaves as it did in the recorded one as far as the changed earlier states allow.
//
// Which steps to leave out, and how often to try, is the caller's business. Everything here
// belongs to the thread that built the replayer.
#include "engine/evaluator/env.hpp"
#include "engine/simulator/sampling.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavix::engine::simulator::minimizer {

// The whole state of a random picker, taken immediately before a step's action runs.
using Pick = std::uint64_t;

// A run that ended in a violation.
struct Replay {
    // The initial state and one state per executed step; the last one is the first state in
    // which the invariant conjunction is false.
    std::vector<State> states;
    // Ascending positions of the invariants that are false in the last state.
    std::vector<std::size_t> violated;
    // One per executed step, in step order.
    std::vector<Pick> picks;
};

// What the replayer reads of the caller's run options.
struct ReplayerOptions {
    std::uint8_t verbosity = 0;
    // Record step metadata (nondeterministic picks, action taken, rule id) in every state.
    bool mbt = false;
};

class Replayer {
public:
    // Compiles `spec` over a storage of its own, as sampling does but without observations,
    // with a random picker that starts at `seed` (`Replayer::new`).
    static Replayer make(const ParsedTavix& spec, std::uint64_t seed, const ReplayerOptions& options);

    Replayer(Replayer&&) = default;
    Replayer& operator=(Replayer&&) = default;

    // The sample run from its seed until the invariant conjunction fails, at most
    // `step_limit` steps and `step_limit` + 1 checked states, with the pick of every step.
    // Nothing when the run ends in any other way: an evaluation error, an initial or step
    // action that is false, or the limit reached.
    std::optional<Replay> record(std::size_t step_limit);

    // The sample run from its seed with `picks[i]` installed before step i. A result only
    // when some state makes the conjunction fail and every index of `targets` is among the
    // invariants violated there; its picks are those consumed up to that state. Nothing
    // when the picks run out first, a step is false or an evaluation fails.
    std::optional<Replay> replay(const std::vector<Pick>& picks, const std::vector<std::size_t>& targets);

    // Both calls panic "Expected boolean" when an action or the conjunction yields a value
    // that is not a Boolean; the caller reports it through `panic_error`.

    Env env;
    CompiledSample sample;
    std::uint64_t seed = 0;

private:
    Replayer(Env env, CompiledSample sample, std::uint64_t seed)
        : env(std::move(env)), sample(std::move(sample)), seed(seed) {}

    // Empties the trace and the pending diagnostics, installs the seed, runs the initial
    // action: whether the run may go on.
    bool start();
    // Runs a compiled Boolean: nothing on an evaluation error.
    std::optional<bool> holds(const CompiledExpr& expr);
    std::optional<Replay> violation(std::vector<Pick> picks);
};

} // namespace tavix::engine::simulator::minimizer
