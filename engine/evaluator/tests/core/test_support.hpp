#pragma once
// A small evaluation context over IR made with the IR builder.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <string>
#include <utility>

namespace tavix::engine::evaluator::testing {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

struct Context {
    Interpreter interp;
    Env env;

    explicit Context(const LookupTable& table, std::uint8_t verbosity = 0)
        : interp(table), env(interp.var_storage, verbosity) {}

    Storage& storage() { return *interp.var_storage; }
    [[nodiscard]] EvalResult eval(const TavixEx& e) { return call(interp.compile(e), env); }
    Value value(const TavixEx& e) {
        EvalResult r = eval(e);
        if (!r) return Value::str(Name("error: " + r.error().text()));
        return std::move(*r);
    }
};

// The text of the panic that `f` raises, or "<no panic>".
template <typename F> std::string panic_text(F&& f) {
    try {
        f();
    } catch (const runtime::Panic& p) {
        return p.text();
    }
    return "<no panic>";
}

inline Value integer(std::int64_t v) {
    return Value::integer(v);
}

} // namespace tavix::engine::evaluator::testing
