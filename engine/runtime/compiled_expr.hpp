#pragma once
// What values need of the evaluator: the environment type (only passed through), a compiled
// expression as a shared callable, and the parameter registers of lambdas. The evaluator
// owns the real definitions; values only hold, share and call them.
#include "engine/ir/tavix_error.hpp"

#include <expected>
#include <functional>
#include <memory>

namespace tavix::engine::evaluator {
class Env;
}

namespace tavix::engine::runtime {

class Value;
using Env = evaluator::Env;
using EvalResult = std::expected<Value, ir::TavixError>;

// A compiled expression: called with the evaluation environment, yields a value or an error.
using CompiledExprFn = std::function<EvalResult(Env&)>;
using CompiledExpr = std::shared_ptr<const CompiledExprFn>;

// One lambda parameter's register, shared by the lambda value and by every compiled reference
// to that parameter; defined in lambda.hpp.
struct ParamRegister;
using ParamRegisterRef = std::shared_ptr<ParamRegister>;

} // namespace tavix::engine::runtime
