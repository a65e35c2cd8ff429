/*
 * Converts the state, compiles the expressions with an interpreter made for this call, loads the
 * state into the registers that compiling created, then calls the closures one after another on
 * one environment.
 */
#include "engine/evaluator/eval_at_state.hpp"

#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/panic.hpp"

namespace tavix::engine::evaluator {

std::vector<runtime::EvalResult> evaluate_at_state(const ktf::value::Value& state, const ir::LookupTable& table,
                                                   const std::vector<ir::TavixEx>& exprs) {
    std::optional<Value> record = runtime::try_from_ktf(state);
    // Checked before any compiling, since the record is dereferenced further down.
    if (!record) runtime::panic("cannot convert KTF value to Value");

    Interpreter interpreter(table);
    // Built on the interpreter's own storage, so the values loaded through `env` are those the
    // compiled closures read.
    Env env(interpreter.var_storage, 2);
    std::vector<CompiledExpr> compiled;
    compiled.reserve(exprs.size());
    // Compiling creates the registers of the variables the expressions mention, which the
    // state is then loaded into.
    for (const ir::TavixEx& e : exprs) compiled.push_back(interpreter.compile(e));
    env.storage->load_record(*record);

    std::vector<runtime::EvalResult> results;
    results.reserve(compiled.size());
    for (const CompiledExpr& f : compiled) results.push_back(call(f, env));
    return results;
}

} // namespace tavix::engine::evaluator
