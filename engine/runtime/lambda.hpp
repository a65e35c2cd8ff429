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

// A view of a lambda value: it must not outlive the value it was made from. Operators that
// apply a lambda argument hold the argument for the whole operation, and a view copies no
// handle, so making one costs nothing per operation.
class Closure {
public:
    explicit Closure(const LambdaPayload& lambda) noexcept : lambda_(&lambda) {}

    // Overwrites the register of each parameter in order with its argument (registers are not
    // restored afterwards), then runs the body. More arguments than parameters panics.
    [[nodiscard]] EvalResult call(Env& env, std::vector<Value> args) const;
    // `call` with the one argument `arg`, without an argument vector.
    [[nodiscard]] EvalResult call_one(Env& env, Value arg) const;
    // `call` with the two arguments `first` and `second`, without an argument vector.
    [[nodiscard]] EvalResult call_two(Env& env, Value first, Value second) const;

    const std::vector<ParamRegisterRef>& params() const noexcept { return lambda_->params; }

private:
    const LambdaPayload* lambda_;
};

} // namespace tavix::engine::runtime
