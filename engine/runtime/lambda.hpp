#pragma once
// Lambda values as callables: arguments go into the lambda's parameter registers, then its
// compiled body runs with the caller's environment.
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/value.hpp"

#include <vector>

namespace tavix::engine::runtime {

struct ParamRegister {
    EvalResult slot;
};

inline ParamRegisterRef make_param_register() {
    return std::make_shared<ParamRegister>();
}

class Closure {
public:
    Closure(CompiledExpr body, std::vector<ParamRegisterRef> params)
        : body_(std::move(body)), params_(std::move(params)) {}

    // Overwrites the register of each parameter in order with its argument (registers are not
    // restored afterwards), then runs the body. More arguments than parameters panics.
    [[nodiscard]] EvalResult call(Env& env, std::vector<Value> args) const;
    // `call` with the one argument `arg`, without an argument vector.
    [[nodiscard]] EvalResult call_one(Env& env, Value arg) const;

    const std::vector<ParamRegisterRef>& params() const noexcept { return params_; }

private:
    CompiledExpr body_;
    std::vector<ParamRegisterRef> params_;
};

} // namespace tavix::engine::runtime
