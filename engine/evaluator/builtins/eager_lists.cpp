// Eager operators on lists and tuples. Both are the same persistent vector; every operator
// reads either, and every operator that derives a new sequence gives a List.
#include "engine/evaluator/builtins/eager_internal.hpp"

#include "common/expected.hpp"
#include "engine/evaluator/builtins/refusals.hpp"
#include "engine/ir/operator_errors.hpp"

#include <limits>

namespace tavix::engine::evaluator::eager {
namespace {

// Takes the list argument over and drops the argument's handle, so that a vector nobody else
// holds is changed in place; otherwise the untouched parts are shared.
ValueVector take_list(Args& args, std::size_t i) {
    // The local handle dies on return, after the vector handle has been copied out of it, so the
    // argument itself no longer counts as a holder.
    const Value l = take(args, i);
    return l.as_list();
}

// Counts are unsigned, and one above kIntMax would not fit the signed result, so it becomes an
// error in which `what` names the quantity. An error from cardinality itself is passed on.
[[nodiscard]] Outcome<std::int64_t> count_as_int(const Value& v, std::string_view what) {
    const std::uint64_t n = TAVIX_TRY(v.cardinality());
    if (n > kIntMax) return error(ir::errors::overflow_conversion(what, n));
    return static_cast<std::int64_t>(n);
}

} // namespace

EvalResult at_index(const ValueVector& items, std::int64_t index) {
    // The sign is tested before the cast, so the unsigned comparison sees only non-negative
    // indices. For three items, 0 to 2 pass, while 3 and -1 are errors.
    if (index < 0 || static_cast<std::uint64_t>(index) >= items.size())
        return error(ir::errors::nth_out_of_bounds(index));
    return items[static_cast<std::size_t>(index)];
}

EvalResult op_list(Env&, Args&& args) {
    return Value::list_of(std::move(args));
}

EvalResult op_tup(Env&, Args&& args) {
    return Value::tuple_of(std::move(args));
}

EvalResult op_item(Env&, Args&& args) {
    const ValueVector& items = arg(args, 0).as_list();
    const std::int64_t i = arg(args, 1).as_int();
    // 1-based; the message names the 0-based position. i - 1 cannot wrap below the minimum
    // without being out of bounds, so the minimum itself stands for it.
    const std::int64_t position = i == std::numeric_limits<std::int64_t>::min() ? i : i - 1;
    return at_index(items, position);
}

EvalResult op_nth(Env&, Args&& args) {
    const ValueVector& items = arg(args, 0).as_list();
    return at_index(items, arg(args, 1).as_int());
}

EvalResult op_replace_at(Env&, Args&& args) {
    ValueVector items = take_list(args, 0);
    const std::int64_t i = arg(args, 1).as_int();
    // Checked before the new value is taken and before anything is written. Replacing never
    // extends the list: with three items, index 3 is already an error.
    if (i < 0 || static_cast<std::uint64_t>(i) >= items.size())
        return error(ir::errors::replace_at_out_of_bounds_unfilled());
    items.set(static_cast<std::size_t>(i), take(args, 2));
    return Value::list(std::move(items));
}

EvalResult op_head(Env&, Args&& args) {
    const ValueVector& items = arg(args, 0).as_list();
    if (items.empty()) return error(ir::errors::head_of_empty_list());
    return items.front();
}

EvalResult op_tail(Env&, Args&& args) {
    const ValueVector& items = arg(args, 0).as_list();
    if (items.empty()) return error(ir::errors::tail_of_empty_list());
    // A one-element list gives an empty List; only an empty one is an error.
    return Value::list(items.tail());
}

EvalResult op_slice(Env&, Args&& args) {
    const ValueVector& items = arg(args, 0).as_list();
    const std::int64_t s = arg(args, 1).as_int();
    const std::int64_t e = arg(args, 2).as_int();
    Refused refused;
    // The casts below rely on this check having accepted both bounds for the current size; on
    // refusal `refused` carries the error to return.
    if (!slice_allowed(s, e, items.size(), refused)) return refused.result();
    return Value::list(items.slice(static_cast<std::size_t>(s), static_cast<std::size_t>(e)));
}

EvalResult op_length(Env&, Args&& args) {
    return Value::integer(TAVIX_TRY(count_as_int(arg(args, 0), "length")));
}

EvalResult op_append(Env&, Args&& args) {
    ValueVector items = take_list(args, 0);
    items.push_back(take(args, 1));
    return Value::list(std::move(items));
}

EvalResult op_concat(Env&, Args&& args) {
    ValueVector a = take_list(args, 0);
    // Only the left operand is taken over and extended; the right one is read through its argument
    // and left as it is.
    a.append_all(arg(args, 1).as_list());
    return Value::list(std::move(a));
}

EvalResult op_indices(Env&, Args&& args) {
    const std::int64_t n = TAVIX_TRY(count_as_int(arg(args, 0), "indices size"));
    // The interval includes both ends, hence n - 1: three items give 0 to 2. For an empty list the
    // bounds are 0 and -1, the upper below the lower.
    return Value::interval(0, n - 1);
}

EvalResult op_range(Env&, Args&& args) {
    const std::int64_t a = arg(args, 0).as_int();
    const std::int64_t b = arg(args, 1).as_int();
    ValueVector out;
    // The end is exclusive: 2 and 5 give 2, 3, 4, and a start at or above the end gives an empty
    // list. Since i stays below b before each step, the increment cannot overflow.
    for (std::int64_t i = a; i < b; ++i) out.push_back(Value::integer(i));
    return Value::list(std::move(out));
}

EvalResult op_foldl(Env& env, Args&& args) {
    const Closure f = arg(args, 2).as_closure();
    const ValueVector items = take_list(args, 0);
    Value acc = take(args, 1);
    // The accumulator is moved into each call and replaced by its result, so no second handle to
    // it is kept here. The first error ends the fold; an empty list returns the start value.
    for (const Value& e : items) acc = TAVIX_TRY(apply(env, f, std::move(acc), e));
    return acc;
}

EvalResult op_foldr(Env& env, Args&& args) {
    const Closure f = arg(args, 2).as_closure();
    const ValueVector items = take_list(args, 0);
    Value acc = take(args, 1);
    // Runs from the last item to the first, and the lambda gets the element first and the
    // accumulator second, the reverse of `foldl`. Testing before decrementing lets the unsigned
    // index reach 0 and stop there; an empty list skips the loop.
    for (std::size_t i = items.size(); i-- > 0;) acc = TAVIX_TRY(apply(env, f, items[i], std::move(acc)));
    return acc;
}

EvalResult op_select(Env& env, Args&& args) {
    const Closure p = arg(args, 1).as_closure();
    const ValueVector items = take_list(args, 0);
    ValueVector out;
    // Keeps the order and any duplicates of the items that pass. An error from the predicate ends
    // the operator, and the partial result is dropped.
    for (const Value& e : items)
        if (TAVIX_TRY(apply_predicate(env, p, e))) out.push_back(e);
    return Value::list(std::move(out));
}

} // namespace tavix::engine::evaluator::eager
