#pragma once
// The built-in operators of the language as the expression compiler sees them. An eager
// operator gets its arguments' values; a lazy one gets the compiled arguments and evaluates
// them itself. Both tables are consulted once, when an application is compiled.
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/value.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator {

using runtime::CompiledExpr;
using runtime::EvalResult;
using runtime::Value;

// A plain function without captured state; it may take the arguments over (the caller
// reuses the vector afterwards).
using EagerOpFn = EvalResult (*)(Env& env, std::vector<Value>&& args);

// The function for an eager operator name. An unknown name panics with "Unknown eager op: {}".
EagerOpFn compile_eager_op(std::string_view name);

// True when `name` is in the eager table (the compiler asks before it decides how to compile).
bool is_eager_op(std::string_view name);

// Every name of the eager table, in its byte order (the tests hold it to the operator list).
std::vector<std::string_view> eager_op_names();

// The position of the argument an eager operator applies as a lambda (`forall`'s predicate,
// `fold`'s function), for the operators that apply one.
std::optional<std::size_t> eager_op_lambda_position(std::string_view name);

using LazyOpFn = std::function<EvalResult(Env& env, const std::vector<CompiledExpr>& args)>;
using LazyOp = std::shared_ptr<const LazyOpFn>;

// The function object for a lazy operator name. An unknown name panics with
// "Unknown lazy op: {}".
LazyOp compile_lazy_op(std::string_view name);

bool is_lazy_op(std::string_view name);

// `actionAll` with its snapshot taken just before the first conjunct that may write: the
// first `before` conjuncts run before it (`before_collecting` while the storage collects
// step metadata, when a conjunct that writes only metadata counts as writing). The same
// results, errors and storage as the table's `actionAll`, which takes it before the first
// conjunct; the Boolean as a `Truth` (an error in `out`).
[[nodiscard]] runtime::Truth action_all_with_late_snapshot(Env& env, const std::vector<CompiledExpr>& args,
                                                           std::size_t before, std::size_t before_collecting,
                                                           EvalResult& out);
// The same once the first conjunct held, having written nothing.
[[nodiscard]] runtime::Truth action_all_after_first(Env& env, const std::vector<CompiledExpr>& args, std::size_t before,
                                                    std::size_t before_collecting, EvalResult& out);

// The plain function behind `compile_lazy_op`'s object, for callers that call it directly
// (one indirection less per evaluation). Panics as `compile_lazy_op` does.
using LazyOpPtr = EvalResult (*)(Env& env, const std::vector<CompiledExpr>& args);
LazyOpPtr lazy_op_function(std::string_view name);

} // namespace tavix::engine::evaluator
