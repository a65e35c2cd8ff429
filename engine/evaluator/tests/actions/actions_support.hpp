#pragma once
// Test support: compiled expressions made by hand (constants, counters, failures, writes to
// a next-state register), environments over a storage with a few variables, and specs built
// with the IR builder and compiled by the interpreter.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::evaluator::actions_test {

using runtime::Kind;
using runtime::Value;
using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

inline Value I(std::int64_t v) {
    return Value::integer(v);
}
inline Value T(bool b) {
    return Value::boolean(b);
}
inline Value S(std::string_view s) {
    return Value::str(Name(s));
}

inline CompiledExpr konst(Value v) {
    return constant_expr(std::move(v));
}

// Counts its evaluations and gives `v`.
inline CompiledExpr counted(Value v, std::shared_ptr<int> calls) {
    return make_compiled([v = std::move(v), calls](Env&) -> EvalResult {
        ++*calls;
        return v;
    });
}

inline CompiledExpr failing(std::string_view code, std::string_view message) {
    return make_compiled([code = std::string(code), message = std::string(message)](Env&) -> EvalResult {
        return std::unexpected(ir::TavixError::make(code, message));
    });
}

inline CompiledExpr from(std::function<EvalResult(Env&)> fn) {
    return make_compiled(std::move(fn));
}

// The text of the panic `f` raises, or "no panic".
template <typename F> std::string panic_text(F&& f) {
    try {
        f();
    } catch (const runtime::Panic& p) {
        return p.text();
    }
    return "no panic";
}

inline std::string error_text(const EvalResult& r) {
    if (r) return "value " + runtime::display_text(*r);
    return r.error().code() + ": " + r.error().message();
}

// An environment over a storage with the variables x and y (keys "1" and "2").
class HandMadeEnv : public ::testing::Test {
protected:
    HandMadeEnv() {
        for (auto [key, name] : {std::pair{"1", "x"}, std::pair{"2", "y"}}) {
            storage->vars.insert_or_assign(key,
                                           std::make_shared<VariableRegister>(VariableRegister{std::nullopt, name}));
            storage->next_vars.insert_or_assign(
                key, std::make_shared<VariableRegister>(VariableRegister{std::nullopt, name}));
        }
        env.picker = Picker::random(7);
    }

    VariableRegister& current(const char* key) { return *storage->vars.at(key); }
    VariableRegister& next(const char* key) { return *storage->next_vars.at(key); }

    // Writes `v` into the next-state register and gives `result`.
    CompiledExpr assign(const char* key, Value v, bool result = true) {
        VariableRegisterRef reg = storage->next_vars.at(key);
        return make_compiled([reg, v = std::move(v), result](Env&) -> EvalResult {
            reg->value = v;
            return Value::boolean(result);
        });
    }

    StorageRef storage = std::make_shared<Storage>();
    Env env{storage, 0};
};

// A specification built with the IR builder, compiled by an interpreter over its own storage.
struct Compiled {
    explicit Compiled(const B& b, Picker picker = Picker::random(1))
        : interpreter(b.table()), env(interpreter.var_storage, 0) {
        env.picker = std::move(picker);
    }
    CompiledExpr compile(const ir::TavixEx& e) { return interpreter.compile(e); }
    [[nodiscard]] EvalResult run(const ir::TavixEx& e) { return call(compile(e), env); }
    // The current-state value of the variable with that name, if set.
    std::optional<Value> current(std::string_view name) const {
        for (const auto& [key, reg] : interpreter.var_storage->vars)
            if (reg->name == name) return reg->value;
        return std::nullopt;
    }
    void set_current(std::string_view name, Value v) {
        for (const auto& [key, reg] : interpreter.var_storage->vars)
            if (reg->name == name) reg->value = v;
    }
    std::optional<Value> next(std::string_view name) const {
        for (const auto& [key, reg] : interpreter.var_storage->next_vars)
            if (reg->name == name) return reg->value;
        return std::nullopt;
    }

    Storage& storage() { return *interpreter.var_storage; }

    Interpreter interpreter;
    Env env;
};

} // namespace tavix::engine::evaluator::actions_test
