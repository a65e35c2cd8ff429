#pragma once
// What values need of the evaluator: the environment type (only passed through), a compiled
// expression as a shared callable, and the parameter registers of lambdas. The evaluator
// owns the real definitions; values only hold, share and call them.
#include "engine/ir/ir_id.hpp"
#include "engine/ir/tavix_error.hpp"

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavix::engine::evaluator {
class Env;
}

namespace tavix::engine::runtime {

class Value;
using Env = evaluator::Env;
using EvalResult = std::expected<Value, ir::TavixError>;

// A compiled expression: called with the evaluation environment, yields a value or an error.
//
// The closure sits in the same allocation as the handle's object and is reached through one
// plain function pointer (no `std::function` in between: the model checker makes tens of
// such calls per state). An expression may carry the id it names as the origin of an error
// that leaves it with an empty trace; that check is the same as a wrapping closure's, made
// without a second call.
class CompiledExprFn {
public:
    CompiledExprFn(const CompiledExprFn&) = delete;
    CompiledExprFn& operator=(const CompiledExprFn&) = delete;

    // Defined in value.hpp, where the result type is complete.
    EvalResult operator()(Env& env) const;

    bool has_origin() const noexcept { return has_origin_; }
    // Only for an object no one else holds yet: compiling owns it until it is shared.
    void set_origin(ir::IrId id) noexcept {
        origin_ = id;
        has_origin_ = true;
    }

protected:
    using Run = EvalResult (*)(const CompiledExprFn& self, Env& env);
    explicit CompiledExprFn(Run run) noexcept : run_(run) {}
    ~CompiledExprFn() = default;

private:
    void stamp_origin(EvalResult& r) const;

    Run run_;
    ir::IrId origin_ = 0;
    bool has_origin_ = false;
};

// The object of a compiled expression around the closure `F` (`EvalResult(Env&)`).
template <typename F> class CompiledExprOf final : public CompiledExprFn {
public:
    explicit CompiledExprOf(F f) : CompiledExprFn(&CompiledExprOf::run), f_(std::move(f)) {}

private:
    // Defined in value.hpp, where the result type is complete.
    static EvalResult run(const CompiledExprFn& self, Env& env);
    F f_;
};

using CompiledExpr = std::shared_ptr<const CompiledExprFn>;

// A compiled expression around the closure `fn`.
template <typename F> CompiledExpr compiled_closure(F&& fn) {
    return std::make_shared<const CompiledExprOf<std::decay_t<F>>>(std::forward<F>(fn));
}

// One lambda parameter's register, shared by the lambda value and by every compiled reference
// to that parameter; defined in lambda.hpp.
struct ParamRegister;
using ParamRegisterRef = std::shared_ptr<ParamRegister>;

} // namespace tavix::engine::runtime
