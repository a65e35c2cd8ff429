// The lazy built-in operators: they get their arguments compiled, not evaluated, and decide
// themselves whether, when, how often and in which state to evaluate them.
#include "engine/evaluator/builtins/builtins.hpp"

#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/nondet_choice.hpp"
#include "engine/ir/operator_errors.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/panic.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

namespace tavix::engine::evaluator {
namespace {

using Args = std::vector<CompiledExpr>;
using ir::TavixError;

// The language's typing fixes each operator's arity: a missing argument is a fault of the IR.
const CompiledExpr& arg(const Args& args, std::size_t i) {
    // Stops here on a bad index, before the vector would be read out of range.
    if (i >= args.size()) detail::index_out_of_bounds(args.size(), i);
    return args[i];
}

std::unexpected<TavixError> error(TavixError e) {
    return std::unexpected(std::move(e));
}

// Evaluates from left to right and stops at the first false or error, so an early conjunct can
// guard a later one that would fail. No arguments give true.
[[nodiscard]] EvalResult op_and(Env& env, const Args& args) {
    for (const CompiledExpr& a : args) {
        auto b = evaluate_bool(env, a);
        if (!b) return std::unexpected(std::move(b).error());
        if (!*b) return Value::boolean(false);
    }
    return Value::boolean(true);
}

// Stops at the first true or error: an error in an earlier argument wins over a true in a later
// one. No arguments give false.
[[nodiscard]] EvalResult op_or(Env& env, const Args& args) {
    for (const CompiledExpr& a : args) {
        auto b = evaluate_bool(env, a);
        if (!b) return std::unexpected(std::move(b).error());
        if (*b) return Value::boolean(true);
    }
    return Value::boolean(false);
}

// A false premise answers true without evaluating the conclusion, whose errors then cannot
// surface. Otherwise the conclusion's result is passed on unchanged.
[[nodiscard]] EvalResult op_implies(Env& env, const Args& args) {
    auto premise = evaluate_bool(env, arg(args, 0));
    if (!premise) return std::unexpected(std::move(premise).error());
    if (!*premise) return Value::boolean(true);
    return call(arg(args, 1), env);
}

// Evaluates just the chosen branch, argument 1 for true and 2 for false, so the other one's writes
// and errors never happen.
[[nodiscard]] EvalResult op_ite(Env& env, const Args& args) {
    auto condition = evaluate_bool(env, arg(args, 0));
    if (!condition) return std::unexpected(std::move(condition).error());
    return call(arg(args, *condition ? 1 : 2), env);
}

[[nodiscard]] EvalResult op_then(Env& env, const Args& args) {
    auto done = evaluate_bool(env, arg(args, 0));
    if (!done) return std::unexpected(std::move(done).error());
    // A first step that is false is an error here, not a false result as in op_and.
    if (!*done) return error(ir::errors::then_step_false());
    // Must stand between the two evaluations: it ends the first step, so that the second starts
    // from the state the first led to.
    env.shift();
    return call(arg(args, 1), env);
}

// The count is evaluated once, up front. A count of zero or less runs nothing and gives true.
[[nodiscard]] EvalResult op_reps(Env& env, const Args& args) {
    EvalResult count = call(arg(args, 0), env);
    if (!count) return count;
    const std::int64_t n = count->as_int();
    const CompiledExpr& body = arg(args, 1);
    for (std::int64_t i = 0; i < n; ++i) {
        // The body is evaluated anew in each round, in that round's state, and yields the closure
        // that is then called with the index.
        EvalResult f = call(body, env);
        if (!f) return f;
        EvalResult r = f->as_closure().call_one(env, Value::integer(i));
        if (!r) return r;
        // The closure sees indexes from 0 while the error counts from 1: a failure at i = 0 is
        // reported as iteration 1.
        if (!r->as_bool()) return error(ir::errors::reps_iteration_false(static_cast<std::uint64_t>(i + 1)));
        // Shifts only between rounds. With n = 3 it shifts after i = 0 and i = 1; the last round's
        // step is left for the caller to end.
        if (i < n - 1) env.shift();
    }
    return Value::boolean(true);
}

[[nodiscard]] EvalResult op_one_of(Env& env, const Args& args) {
    EvalResult set = call(arg(args, 0), env);
    if (!set) return set;
    auto picked = env.picker.pick(*set);
    // Two layers are unwrapped: the outer one is a failure of the pick itself, the inner one is
    // empty when the set offers nothing to choose, which is an error too.
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return error(ir::errors::one_of_empty_set());
    return set->at_indexes((*picked)->indexes());
}

[[nodiscard]] EvalResult op_expect(Env& env, const Args& args) {
    const CompiledExpr& action = arg(args, 0);
    const CompiledExpr& condition = arg(args, 1);
    auto done = evaluate_bool(env, action);
    if (!done) return std::unexpected(std::move(done).error());
    if (!*done) return error(ir::errors::cannot_continue_to_expect());

    // The condition is judged in the state the action leads to, but that state stays the
    // caller's to end: the shift is undone in the trace and in the step metadata.
    Snapshot snapshot = env.storage->take_snapshot();
    env.shift();
    // The shift has appended a state to the trace. It is removed again, and its diagnostics go
    // back to the pending ones so that they aren't lost with it.
    State appended = std::move(env.trace.back());
    env.trace.pop_back();
    for (DebugMessage& m : appended.diagnostics) env.pending_diagnostics.push_back(std::move(m));

    // Has to run after the shift and before the restore, since only in between is the action's
    // resulting state the current one.
    EvalResult holds = call(condition, env);
    if (!holds) return holds;
    env.storage->restore(snapshot);
    if (!holds->as_bool()) return error(ir::errors::expect_does_not_hold());
    return Value::boolean(true);
}

// Earlier conjuncts may already have written when a later one turns out false, so the snapshot
// puts their writes back: if the first assigns and the second is false, the assignment is undone.
// conjuncts_from gives the same answer with a later snapshot.
[[nodiscard]] EvalResult op_action_all(Env& env, const Args& args) {
    Snapshot snapshot = env.storage->take_snapshot();
    for (const CompiledExpr& a : args) {
        auto done = evaluate_bool(env, a);
        if (!done) return std::unexpected(std::move(done).error());
        if (!*done) {
            env.storage->restore(snapshot);
            return Value::boolean(false);
        }
    }
    return Value::boolean(true);
}

[[nodiscard]] EvalResult op_action_any(Env& env, const Args& args) {
    return choose_action(env, args, nullptr);
}

// After the subject come pairs of label and handler; with five arguments the pairs start at i = 1
// and i = 3.
[[nodiscard]] EvalResult op_match_variant(Env& env, const Args& args) {
    EvalResult subject = call(arg(args, 0), env);
    if (!subject) return subject;
    // Refers into `subject`, which therefore has to stay alive until the handler has been called
    // with the payload.
    const runtime::VariantPayload& variant = subject->as_variant();
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        EvalResult label = call(args[i], env);
        if (!label) return label;
        const Name& text = label->as_str();
        // The first match wins and "_" matches every tag, so pairs placed after a "_" are never
        // reached. Handlers of skipped labels aren't evaluated.
        if (text != variant.tag && text != "_") continue;
        EvalResult handler = call(args[i + 1], env);
        if (!handler) return handler;
        return handler->as_closure().call_one(env, variant.payload);
    }
    return error(ir::errors::no_variant_match(variant.tag.view()));
}

struct Entry {
    std::string_view name;
    EvalResult (*fn)(Env&, const Args&);
};

// Told apart by length first, then by text.
constexpr std::array<Entry, 11> kTable = {{
    {"or", op_or},
    {"and", op_and},
    {"ite", op_ite},
    {"then", op_then},
    {"reps", op_reps},
    {"oneOf", op_one_of},
    {"expect", op_expect},
    {"implies", op_implies},
    {"actionAll", op_action_all},
    {"actionAny", op_action_any},
    {"matchVariant", op_match_variant},
}};

// Built once, on first use, in the order of kTable, so an index found in that table is valid here
// as well.
const std::array<LazyOp, kTable.size()>& lazy_ops() {
    static const std::array<LazyOp, kTable.size()> ops = [] {
        std::array<LazyOp, kTable.size()> out;
        for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = std::make_shared<const LazyOpFn>(kTable[i].fn);
        return out;
    }();
    return ops;
}

} // namespace

// Each use of an operator shares the one function object from lazy_ops. An unknown name panics, so
// names are to be checked with is_lazy_op beforehand.
LazyOp compile_lazy_op(std::string_view name) {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (kTable[i].name.size() == name.size() && kTable[i].name == name) return lazy_ops()[i];
    runtime::panic(fmt::format("Unknown lazy op: {}", name));
}

LazyOpPtr lazy_op_function(std::string_view name) {
    for (const Entry& e : kTable)
        if (e.name == name) return e.fn;
    runtime::panic(fmt::format("Unknown lazy op: {}", name));
}

namespace {

// The snapshot of `actionAll` is taken just before the first conjunct that may write what it
// keeps: until then nothing was written, so a conjunction whose leading guards fail has
// nothing to put back, and one taken later holds what one taken first would. `from`: the
// conjuncts before it held already, with nothing written.
[[gnu::always_inline]] inline runtime::Truth conjuncts_from(Env& env, const std::vector<CompiledExpr>& args,
                                                            std::size_t before, std::size_t before_collecting,
                                                            EvalResult& out, std::size_t from) {
    const std::size_t n = args.size();
    // Picks the index of the first conjunct that needs the snapshot; metadata collection has its
    // own limit. With a limit of 2 and four conjuncts, 0 and 1 run without a snapshot and it is
    // taken before 2.
    const std::size_t first_write = env.storage->collects_metadata() ? before_collecting : before;
    const CompiledExpr* conjunct = args.data();
    std::size_t i = from;
    for (; i < first_write; ++i) {
        Truth done = evaluate_truth(conjunct[i], env, out);
        // `Other` stands for either an error or a plain value left in `out`. An error is returned
        // as `Other`; a value is converted and judged like a direct answer.
        if (done == Truth::Other) {
            if (!out) return done;
            done = truth_of_value(*out);
        }
        if (done == Truth::False) {
            TAVIX_PATH_SERVED(lazy_snapshot);
            return done;
        }
    }
    // Every conjunct lay before the first write, so no snapshot was needed at all.
    if (i == n) {
        TAVIX_PATH_SERVED(lazy_snapshot);
        return Truth::True;
    }
    TAVIX_PATH_FELL_BACK(lazy_snapshot);
    Snapshot snapshot = env.storage->take_snapshot();
    for (; i < n; ++i) {
        Truth done = evaluate_truth(conjunct[i], env, out);
        if (done == Truth::Other) {
            if (!out) return done;
            done = truth_of_value(*out);
        }
        if (done == Truth::False) {
            // Undoes what the conjuncts since the snapshot wrote; the ones before it had nothing
            // to undo.
            env.storage->restore(snapshot);
            return done;
        }
    }
    return Truth::True;
}

} // namespace

// When the answer is `Other`, `out` holds the error.
runtime::Truth action_all_with_late_snapshot(Env& env, const std::vector<CompiledExpr>& args, std::size_t before,
                                             std::size_t before_collecting, EvalResult& out) {
    return conjuncts_from(env, args, before, before_collecting, out, 0);
}

// For a caller that has already found the first conjunct true; evaluating it again here would
// repeat its work.
runtime::Truth action_all_after_first(Env& env, const std::vector<CompiledExpr>& args, std::size_t before,
                                      std::size_t before_collecting, EvalResult& out) {
    return conjuncts_from(env, args, before, before_collecting, out, 1);
}

bool is_lazy_op(std::string_view name) {
    for (const Entry& e : kTable)
        if (e.name == name) return true;
    return false;
}

} // namespace tavix::engine::evaluator
