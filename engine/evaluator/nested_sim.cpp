/*
 * Runs random simulations of a small specification from inside an evaluation and answers
 * "violation" or "ok". The simulation closure evaluates its counts, compiles the three expressions
 * over the environment's storage, then makes the runs in turn with a random picker. The
 * environment's trace is the shared state: a run leaves its states there, they are moved into a
 * best-first list, and the best run's states are put back at the end. The closure for the last
 * trace reads them from there, so it must be evaluated after the simulation, in the same
 * environment.
 */
#include "engine/evaluator/nested_sim.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/hooks.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"
#include "engine/trace/trace_quality.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

namespace tavix::engine::evaluator {

bool trace_violation(const KeptTrace& t) {
    return t.violation;
}
// Counts states, not steps: a run whose step fired n times has length n + 1.
std::size_t trace_length(const KeptTrace& t) {
    return t.states.size();
}
bool trace_has_diagnostics(const KeptTrace& t) {
    for (const auto& s : t.states)
        if (!s.diagnostics.empty()) return true;
    return false;
}

namespace {

using runtime::Outcome;

// The simulated specification: the one invariant and a copy of the table of the expression
// that asked for it; no observations, constraints or transition rules.
struct SimulatedSpec {
    TavixEx init;
    TavixEx step;
    TavixEx invariant;
    LookupTable table;
};

struct CompiledSim {
    CompiledExpr init;
    CompiledExpr step;
    CompiledExpr invariant;
};

// Compiles the simulated specification over the environment's storage, without step
// metadata, as sampling does.
CompiledSim compile_sample(const SimulatedSpec& spec, Env& env) {
    Storage& storage = *env.storage;
    storage.store_metadata = false;
    storage.guard_branch_ids.clear();
    // Sharing the environment's storage lets the invariant and the step read the variables that
    // the initial action wrote.
    Interpreter interpreter = Interpreter::with_var_storage(spec.table, env.storage);
    CompiledSim sim;
    sim.init = interpreter.compile(spec.init);
    sim.step = interpreter.compile(spec.step);
    sim.invariant = interpreter.compile(spec.invariant);
    return sim;
}

// Does no range check: callers deal with zero and negative counts themselves.
[[nodiscard]] Outcome<std::int64_t> eval_count(Env& env, const CompiledExpr& e) {
    EvalResult r = call(e, env);
    if (!r) return std::unexpected(std::move(r).error());
    return r->as_int();
}

// One run; true when it violated the invariant. The states stay in the environment's trace.
// A run holds at most `steps` + 1 states (a negative count is taken as 0).
[[nodiscard]] Outcome<bool> run_once(Env& env, const CompiledSim& sim, std::int64_t steps) {
    try {
        // The run before may have ended on a step that wrote and could not fire.
        forget_next_state(*env.storage);
        auto started = evaluate_bool(env, sim.init);
        if (!started) return std::unexpected(std::move(started).error());
        // Nothing has been shifted yet, so the trace stays empty, which is how the caller tells
        // this case from a finished run.
        if (!*started) return false;
        // With `steps` = 2 the invariant is checked at s = 1, 2 and 3 and the step is evaluated
        // twice, so the state after the last step is checked too.
        for (std::int64_t s = 1;; ++s) {
            env.shift();
            auto holds = evaluate_bool(env, sim.invariant);
            if (!holds) return std::unexpected(std::move(holds).error());
            // The shift came first, so the violating state is already the last one in the trace.
            if (!*holds) return true;
            if (s > steps) return false;
            auto stepped = evaluate_bool(env, sim.step);
            if (!stepped) return std::unexpected(std::move(stepped).error());
            // A step that cannot fire ends the run early without counting as a violation.
            if (!*stepped) return false;
        }
    } catch (const runtime::Panic& p) {
        return std::unexpected(ir::errors::worker_panic(p.text()));
    }
}

[[nodiscard]] EvalResult simulate(Env& env, const SimulatedSpec& spec, const std::optional<CompiledExpr>& runs_expr,
                                  const CompiledExpr& steps_expr, const CompiledExpr& traces_expr) {
    // The counts are evaluated before the picker is replaced and the trace emptied, so they still
    // see the environment of the surrounding evaluation.
    auto steps = eval_count(env, steps_expr);
    if (!steps) return std::unexpected(std::move(steps).error());
    auto traces = eval_count(env, traces_expr);
    if (!traces) return std::unexpected(std::move(traces).error());
    std::int64_t runs = 1;
    if (runs_expr) {
        auto n = eval_count(env, *runs_expr);
        if (!n) return std::unexpected(std::move(n).error());
        runs = *n;
    }
    // Clamped before the cast, since a negative count would become a huge unsigned one.
    const std::size_t wanted = *traces < 1 ? 1 : static_cast<std::size_t>(*traces);

    // Must be read before the picker is replaced below: the random picker starts from the state of
    // the surrounding one.
    const std::uint64_t seed = env.picker.get_state();
    const CompiledSim sim = compile_sample(spec, env);
    env.picker = Picker::random(seed);
    env.trace.clear();
    env.pending_diagnostics.clear();

    std::vector<KeptTrace> kept;
    std::size_t violations = 0;
    bool stopped_by_violation = false;
    // With a run count of zero or less no run is made, and the result is "ok" with an empty trace.
    for (std::int64_t run = 0; run < runs; ++run) {
        const std::uint64_t run_seed = env.picker.get_state();
        Outcome<bool> violated = run_once(env, sim, *steps);
        if (!violated) {
            env.pending_diagnostics.clear();
            return std::unexpected(std::move(violated).error());
        }
        // An initial action that cannot start is reported as a violation of the whole test.
        if (env.trace.empty()) {
            stopped_by_violation = true;
            break;
        }
        // The exchange also empties the trace for the next run, on which the emptiness test above
        // relies.
        insert_kept_trace(kept, KeptTrace{std::exchange(env.trace, {}), run_seed, *violated}, env.verbosity, wanted);
        // Only violating runs are counted: with `wanted` = 2 the first violation lets the loop go
        // on and the second ends it.
        if (*violated && ++violations >= wanted) break;
    }

    const bool violation = stopped_by_violation || violations > 0;
    // The list is ordered best first, so its front is a violating run whenever one was kept.
    env.trace = kept.empty() ? std::vector<State>{} : std::move(kept.front().states);
    return Value::str(Name(violation ? "violation" : "ok"));
}

} // namespace

// `kept` must already be in this order for the same verbosity, as it is when filled only through
// this function.
void insert_kept_trace(std::vector<KeptTrace>& kept, KeptTrace run, std::uint8_t verbosity, std::size_t limit) {
    trace::insert_sorted_by_quality(kept, std::move(run), limit, trace::Verbosity(verbosity));
}

CompiledExpr Interpreter::compile_simulation(const TavixEx& init, const TavixEx& step, const TavixEx& invariant,
                                             std::optional<CompiledExpr> runs, CompiledExpr steps,
                                             CompiledExpr traces) {
    // The closure owns copies of the expressions and the table, and copies of the closure share
    // them; compiling waits until each evaluation, when the storage is known.
    auto spec = std::make_shared<const SimulatedSpec>(SimulatedSpec{init, step, invariant, table});
    return make_compiled(
        [spec = std::move(spec), runs = std::move(runs), steps = std::move(steps),
         traces = std::move(traces)](Env& env) -> EvalResult { return simulate(env, *spec, runs, steps, traces); });
}

CompiledExpr builtin_value(std::string_view name) {
    // The name is checked when the closure is built, not when it is evaluated.
    if (name != "tv::lastTrace") runtime::panic(fmt::format("not implemented: Unknown builtin name: {}", name));
    return make_compiled([](Env& env) -> EvalResult {
        runtime::ValueVector records;
        for (const State& s : env.trace) records.push_back(s.value);
        return Value::list(std::move(records));
    });
}

} // namespace tavix::engine::evaluator
