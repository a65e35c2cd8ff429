#pragma once
// A compiled specification made ready for sampling, and the small services every step-by-step
// run of it shares: which invariants a state breaks, the error that reports a panic caught on
// a run's thread, and the error that ends a simulation run.
//
// Everything compiled here holds shared single-threaded state (the storage, the lookup table,
// cached values): it lives and is used only on the thread that compiled it. Parallel runs
// compile the specification once per thread, over their own storage and environment.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/records.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/trace/trace_statistics.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {

using evaluator::Env;
using evaluator::Interpreter;
using io::ParsedTavix;
using ir::TavixError;
using ir::TavixEx;
using runtime::CompiledExpr;
using runtime::DebugMessage;
using runtime::State;
using trace::get_trace_statistics;
using trace::TraceStatistics;

// The initial action, the step action and the invariants of a specification, compiled.
struct CompiledSample {
    CompiledExpr initial_action;
    CompiledExpr step_action;
    // All invariants at once, in the specification's order (true without any).
    CompiledExpr invariant;
    // Each invariant on its own, in the specification's order.
    std::vector<CompiledExpr> invariants;

    // Compiles "init", then "step", then the conjunction of the invariants, then each
    // invariant (the order in which the interpreter meets binding names and fills its cache).
    // The conjunction is a node made up here: it is compiled outside the id-keyed cache, so it
    // can neither be served a real node's function object nor hide one.
    // (`CompiledSample::new`; trace minimisation calls it with an interpreter of its own.)
    static CompiledSample make(const ParsedTavix& spec, Interpreter& interpreter);

    // Indices (ascending) of the invariants that are false in the environment's current
    // state. An invariant whose evaluation fails is not reported; one that gives a value
    // other than a Boolean panics "Expected boolean".
    std::vector<std::size_t> violated_invariants(Env& env) const;
};

// What sampling needs of a specification: the compiled sample and the observations, compiled
// in the specification's order.
struct SampleCompilation {
    CompiledSample sample;
    std::vector<CompiledExpr> observations;
};

// Compiles `spec` over the storage of `env` (`ParsedTavix::compile_sampling`). Changes the
// shared storage: `store_metadata` becomes `store_metadata`, `guard_branch_ids` is replaced
// by the specification's set and, with `store_metadata` on, every nondeterministic binding
// name becomes a key of `nondet_picks`. Variables, traces and everything else of the storage
// are left alone. Must not be called while an evaluation runs over that storage.
SampleCompilation compile_sampling(const ParsedTavix& spec, Env& env, bool store_metadata);

// The invariant conjunction as IR: and(and(and(true, I1), I2), I3) for [I1, I2, I3], every
// made-up node with the id 0; the literal true alone without invariants. (What the compiled
// `CompiledSample::invariant` evaluates; for callers that show or explain it. Never compile
// it with `Interpreter::compile`: its nodes share the id 0 with each other and possibly with a
// real node, and the cache would mix them up.)
TavixEx invariant_conjunction(const std::vector<TavixEx>& invariants);

// The TVX500 error that reports a panic: the text of a `runtime::Panic`, of any standard
// exception, of a thrown C string or std::string; "Unknown panic in thread" for anything
// else (and for an empty pointer). No trace ids. The payload is consumed.
[[nodiscard]] TavixError panic_error(std::exception_ptr payload);

namespace detail {
template <typename R>
concept TavixOutcome = requires {
    typename R::error_type;
}
&&std::is_same_v<typename R::error_type, TavixError>;
} // namespace detail

// Runs `work` and turns a panic it raises into `panic_error` of it. `work` returns a value
// or an expected whose error is a TavixError; the result is flattened into one expected.
template <typename F> [[nodiscard]] auto catching_panics(F&& work) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        using Out = std::expected<void, TavixError>;
        try {
            work();
            return Out{};
        } catch (...) {
            return Out(std::unexpect, panic_error(std::current_exception()));
        }
    } else if constexpr (detail::TavixOutcome<R>) {
        try {
            return R(work());
        } catch (...) {
            return R(std::unexpect, panic_error(std::current_exception()));
        }
    } else {
        using Out = std::expected<R, TavixError>;
        try {
            return Out(work());
        } catch (...) {
            return Out(std::unexpect, panic_error(std::current_exception()));
        }
    }
}

// The error that ends a simulation run: the states of the failing sample recorded up to the
// failure, the error, the pending diagnostics, and the sample's seed.
struct SimulationError {
    std::vector<State> trace;
    TavixError error;
    std::vector<DebugMessage> debug_messages;
    std::uint64_t seed = 0;

    // Exactly the error's display text ("[TVX501] ...").
    std::string text() const { return error.text(); }
};

} // namespace tavix::engine::simulator
