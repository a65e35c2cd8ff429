#pragma once
// Shared pieces of the eager operators: argument access, error results, lambda application,
// and the operator functions the name table in eager.cpp points at.
#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/ir/error_codes.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/runtime/values.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::eager {

// The largest count an integer can hold.
inline constexpr std::uint64_t kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

using runtime::Closure;
using runtime::Kind;
using runtime::Name;
using runtime::Outcome;
using runtime::RecordMap;
using runtime::TavixError;
using runtime::ValueMap;
using runtime::ValueSet;
using runtime::ValueVector;

using Args = std::vector<Value>;

// The argument at a position. The language's typing fixes every operator's arity, so a
// missing argument is a fault of the IR, never a specification error.
const Value& arg(const Args& args, std::size_t i);
// The same, for an operator that takes the argument over (the vector is owned by the operator).
Value take(Args& args, std::size_t i);

inline std::unexpected<TavixError> error(TavixError e) {
    return std::unexpected(std::move(e));
}

// An argument vector built by moving each value in (a braced list would copy every element,
// and a value held twice can no longer be updated in place).
template <typename... Vs> std::vector<Value> values(Vs&&... vs) {
    std::vector<Value> out;
    out.reserve(sizeof...(Vs));
    (out.push_back(std::forward<Vs>(vs)), ...);
    return out;
}

// Applies a lambda argument to fresh arguments in the caller's environment; its error comes
// back unchanged.
inline EvalResult apply(Env& env, const Closure& f, std::vector<Value> call_args) {
    return f.call(env, std::move(call_args));
}

// A predicate's answer; a result that is not a Bool is a fault.
Outcome<bool> apply_predicate(Env& env, const Closure& p, Value element);

// The element at a 0-based position; any other index, negative ones included, is TVX510
// "Out of bounds, nth({})" naming the index received. Shared by `nth` and `item`.
EvalResult at_index(const ValueVector& items, std::int64_t index);

// Integers and Booleans, assertions, diagnostics and the rejected operators.
EvalResult op_eq(Env&, Args);
EvalResult op_neq(Env&, Args);
EvalResult op_not(Env&, Args);
EvalResult op_iff(Env&, Args);
EvalResult op_iadd(Env&, Args);
EvalResult op_isub(Env&, Args);
EvalResult op_imul(Env&, Args);
EvalResult op_idiv(Env&, Args);
EvalResult op_imod(Env&, Args);
EvalResult op_ipow(Env&, Args);
EvalResult op_iuminus(Env&, Args);
EvalResult op_ilt(Env&, Args);
EvalResult op_ilte(Env&, Args);
EvalResult op_igt(Env&, Args);
EvalResult op_igte(Env&, Args);
EvalResult op_assert(Env&, Args);
EvalResult op_fail(Env&, Args);
EvalResult op_debug(Env&, Args);
EvalResult op_unsupported(Env&, Args);

// Sets.
EvalResult op_set(Env&, Args);
EvalResult op_in(Env&, Args);
EvalResult op_contains(Env&, Args);
EvalResult op_subseteq(Env&, Args);
EvalResult op_union(Env&, Args);
EvalResult op_intersect(Env&, Args);
EvalResult op_exclude(Env&, Args);
EvalResult op_size(Env&, Args);
EvalResult op_is_finite(Env&, Args);
EvalResult op_to(Env&, Args);
EvalResult op_powerset(Env&, Args);
EvalResult op_permutations(Env&, Args);
EvalResult op_tuples(Env&, Args);
EvalResult op_set_of_maps(Env&, Args);
EvalResult op_flatten(Env&, Args);
EvalResult op_fold(Env&, Args);
EvalResult op_exists(Env&, Args);
EvalResult op_forall(Env&, Args);
EvalResult op_map(Env&, Args);
EvalResult op_filter(Env&, Args);
EvalResult op_get_only_element(Env&, Args);
EvalResult op_all_lists_up_to(Env&, Args);
EvalResult op_all_lists(Env&, Args);

// Maps, records and variants.
EvalResult op_map_of(Env&, Args);
EvalResult op_set_to_map(Env&, Args);
EvalResult op_map_by(Env&, Args);
EvalResult op_get(Env&, Args);
EvalResult op_map_set(Env&, Args);
EvalResult op_put(Env&, Args);
EvalResult op_set_by(Env&, Args);
EvalResult op_keys(Env&, Args);
EvalResult op_rec(Env&, Args);
EvalResult op_field(Env&, Args);
EvalResult op_field_names(Env&, Args);
EvalResult op_with(Env&, Args);
EvalResult op_variant(Env&, Args);

// Lists and tuples.
EvalResult op_list(Env&, Args);
EvalResult op_tup(Env&, Args);
EvalResult op_item(Env&, Args);
EvalResult op_nth(Env&, Args);
EvalResult op_replace_at(Env&, Args);
EvalResult op_head(Env&, Args);
EvalResult op_tail(Env&, Args);
EvalResult op_slice(Env&, Args);
EvalResult op_length(Env&, Args);
EvalResult op_append(Env&, Args);
EvalResult op_concat(Env&, Args);
EvalResult op_indices(Env&, Args);
EvalResult op_range(Env&, Args);
EvalResult op_foldl(Env&, Args);
EvalResult op_foldr(Env&, Args);
EvalResult op_select(Env&, Args);

} // namespace tavix::engine::evaluator::eager
