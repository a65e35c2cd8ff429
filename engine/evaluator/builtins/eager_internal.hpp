#pragma once
// Shared pieces of the eager operators: argument access, error results, lambda application,
// and the operator functions the name table in eager.cpp points at.
#include "engine/evaluator/builtins/builtins.hpp"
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

// Applies a lambda argument to fresh arguments in the caller's environment, each straight into
// its parameter's register (no argument vector per call); its error comes back unchanged.
[[nodiscard]] inline EvalResult apply(Env& env, const Closure& f, Value arg) {
    return f.call_one(env, std::move(arg));
}
[[nodiscard]] inline EvalResult apply(Env& env, const Closure& f, Value first, Value second) {
    return f.call_two(env, std::move(first), std::move(second));
}

// A predicate's answer; a result that is not a Bool is a fault.
[[nodiscard]] Outcome<bool> apply_predicate(Env& env, const Closure& p, Value element);

// The element at a 0-based position; any other index, negative ones included, is TVX510
// "Out of bounds, nth({})" naming the index received. Shared by `nth` and `item`.
[[nodiscard]] EvalResult at_index(const ValueVector& items, std::int64_t index);

// Integers and Booleans, assertions, diagnostics and the rejected operators.
[[nodiscard]] EvalResult op_eq(Env&, Args&&);
[[nodiscard]] EvalResult op_neq(Env&, Args&&);
[[nodiscard]] EvalResult op_not(Env&, Args&&);
[[nodiscard]] EvalResult op_iff(Env&, Args&&);
[[nodiscard]] EvalResult op_iadd(Env&, Args&&);
[[nodiscard]] EvalResult op_isub(Env&, Args&&);
[[nodiscard]] EvalResult op_imul(Env&, Args&&);
[[nodiscard]] EvalResult op_idiv(Env&, Args&&);
[[nodiscard]] EvalResult op_imod(Env&, Args&&);
[[nodiscard]] EvalResult op_ipow(Env&, Args&&);
[[nodiscard]] EvalResult op_iuminus(Env&, Args&&);
[[nodiscard]] EvalResult op_ilt(Env&, Args&&);
[[nodiscard]] EvalResult op_ilte(Env&, Args&&);
[[nodiscard]] EvalResult op_igt(Env&, Args&&);
[[nodiscard]] EvalResult op_igte(Env&, Args&&);
[[nodiscard]] EvalResult op_assert(Env&, Args&&);
[[nodiscard]] EvalResult op_fail(Env&, Args&&);
[[nodiscard]] EvalResult op_debug(Env&, Args&&);
[[nodiscard]] EvalResult op_unsupported(Env&, Args&&);

// Sets.
[[nodiscard]] EvalResult op_set(Env&, Args&&);
[[nodiscard]] EvalResult op_in(Env&, Args&&);
[[nodiscard]] EvalResult op_contains(Env&, Args&&);
[[nodiscard]] EvalResult op_subseteq(Env&, Args&&);
[[nodiscard]] EvalResult op_union(Env&, Args&&);
[[nodiscard]] EvalResult op_intersect(Env&, Args&&);
[[nodiscard]] EvalResult op_exclude(Env&, Args&&);
[[nodiscard]] EvalResult op_size(Env&, Args&&);
[[nodiscard]] EvalResult op_is_finite(Env&, Args&&);
[[nodiscard]] EvalResult op_to(Env&, Args&&);
[[nodiscard]] EvalResult op_powerset(Env&, Args&&);
[[nodiscard]] EvalResult op_permutations(Env&, Args&&);
[[nodiscard]] EvalResult op_tuples(Env&, Args&&);
[[nodiscard]] EvalResult op_set_of_maps(Env&, Args&&);
[[nodiscard]] EvalResult op_flatten(Env&, Args&&);
[[nodiscard]] EvalResult op_fold(Env&, Args&&);
[[nodiscard]] EvalResult op_exists(Env&, Args&&);
[[nodiscard]] EvalResult op_forall(Env&, Args&&);
[[nodiscard]] EvalResult op_map(Env&, Args&&);
[[nodiscard]] EvalResult op_filter(Env&, Args&&);
[[nodiscard]] EvalResult op_get_only_element(Env&, Args&&);
[[nodiscard]] EvalResult op_all_lists_up_to(Env&, Args&&);
[[nodiscard]] EvalResult op_all_lists(Env&, Args&&);

// Maps, records and variants.
[[nodiscard]] EvalResult op_map_of(Env&, Args&&);
[[nodiscard]] EvalResult op_set_to_map(Env&, Args&&);
[[nodiscard]] EvalResult op_map_by(Env&, Args&&);
[[nodiscard]] EvalResult op_get(Env&, Args&&);
[[nodiscard]] EvalResult op_map_set(Env&, Args&&);
[[nodiscard]] EvalResult op_put(Env&, Args&&);
[[nodiscard]] EvalResult op_set_by(Env&, Args&&);
[[nodiscard]] EvalResult op_keys(Env&, Args&&);
[[nodiscard]] EvalResult op_rec(Env&, Args&&);
[[nodiscard]] EvalResult op_field(Env&, Args&&);
[[nodiscard]] EvalResult op_field_names(Env&, Args&&);
[[nodiscard]] EvalResult op_with(Env&, Args&&);
[[nodiscard]] EvalResult op_variant(Env&, Args&&);

// Lists and tuples.
[[nodiscard]] EvalResult op_list(Env&, Args&&);
[[nodiscard]] EvalResult op_tup(Env&, Args&&);
[[nodiscard]] EvalResult op_item(Env&, Args&&);
[[nodiscard]] EvalResult op_nth(Env&, Args&&);
[[nodiscard]] EvalResult op_replace_at(Env&, Args&&);
[[nodiscard]] EvalResult op_head(Env&, Args&&);
[[nodiscard]] EvalResult op_tail(Env&, Args&&);
[[nodiscard]] EvalResult op_slice(Env&, Args&&);
[[nodiscard]] EvalResult op_length(Env&, Args&&);
[[nodiscard]] EvalResult op_append(Env&, Args&&);
[[nodiscard]] EvalResult op_concat(Env&, Args&&);
[[nodiscard]] EvalResult op_indices(Env&, Args&&);
[[nodiscard]] EvalResult op_range(Env&, Args&&);
[[nodiscard]] EvalResult op_foldl(Env&, Args&&);
[[nodiscard]] EvalResult op_foldr(Env&, Args&&);
[[nodiscard]] EvalResult op_select(Env&, Args&&);

} // namespace tavix::engine::evaluator::eager
