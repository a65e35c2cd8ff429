// Eager operators on sets. Constructors of potentially huge sets stay lazy; tests and counts
// work on the lazy form; everything that visits elements enumerates first and visits them in
// the explicit set's own order.
#include "engine/evaluator/builtins/eager_internal.hpp"

#include "common/expected.hpp"
#include "engine/evaluator/builtins/refusals.hpp"
#include "engine/ir/operator_errors.hpp"

#include <limits>

namespace tavix::engine::evaluator::eager {
namespace {

// Enumerates an argument and drops the argument's own handle, so that a set nobody else holds
// is changed in place instead of path-copied.
[[nodiscard]] Outcome<ValueSet> take_set(Args& args, std::size_t i) {
    const Value v = take(args, i);
    return v.as_set();
}

[[nodiscard]] EvalResult membership(const Value& set, const Value& element) {
    const std::optional<bool> answer = TAVIX_TRY(set.try_contains(element));
    if (!answer) runtime::panic("contains not implemented for " + runtime::debug_text(set));
    return Value::boolean(*answer);
}

} // namespace

EvalResult op_set(Env&, Args&& args) {
    Refused refused;
    for (const Value& v : args)
        if (!set_element_allowed(v, refused)) return refused.result();
    ValueSet out;
    for (Value& v : args) out.insert(std::move(v));
    return Value::set(std::move(out));
}

EvalResult op_in(Env&, Args&& args) {
    return membership(arg(args, 1), arg(args, 0));
}

EvalResult op_contains(Env&, Args&& args) {
    return membership(arg(args, 0), arg(args, 1));
}

EvalResult op_subseteq(Env&, Args&& args) {
    return Value::boolean(TAVIX_TRY(arg(args, 0).subseteq(arg(args, 1))));
}

EvalResult op_union(Env&, Args&& args) {
    ValueSet a = TAVIX_TRY(take_set(args, 0));
    ValueSet b = TAVIX_TRY(take_set(args, 1));
    // The larger set is the base; only the smaller one's elements are inserted.
    if (a.size() < b.size()) std::swap(a, b);
    // Each entry keeps the hash it was stored with: no element is hashed again.
    for (auto e = b.entries_begin(); e != b.entries_end(); ++e) a.insert(*e);
    return Value::set(std::move(a));
}

EvalResult op_intersect(Env&, Args&& args) {
    const ValueSet a = TAVIX_TRY(take_set(args, 0));
    const ValueSet b = TAVIX_TRY(take_set(args, 1));
    ValueSet out;
    for (const Value& e : b)
        if (a.contains(e)) out.insert(e);
    return Value::set(std::move(out));
}

EvalResult op_exclude(Env&, Args&& args) {
    ValueSet a = TAVIX_TRY(take_set(args, 0));
    const ValueSet b = TAVIX_TRY(take_set(args, 1));
    for (auto e = b.entries_begin(); e != b.entries_end(); ++e) a.erase(*e);
    return Value::set(std::move(a));
}

EvalResult op_size(Env&, Args&& args) {
    const std::uint64_t n = TAVIX_TRY(arg(args, 0).cardinality());
    if (n > kIntMax) return error(ir::errors::overflow_conversion("size", n));
    return Value::integer(static_cast<std::int64_t>(n));
}

// Deliberately true for every argument, `Int` and `Nat` included, and without looking at it
// (there may be none): specifications use it as a typing assertion, not as a test.
EvalResult op_is_finite(Env&, Args&&) {
    return Value::boolean(true);
}

EvalResult op_to(Env&, Args&& args) {
    const std::int64_t a = arg(args, 0).as_int();
    const std::int64_t b = arg(args, 1).as_int();
    if (b < a) return Value::set(ValueSet());
    return Value::interval(a, b);
}

EvalResult op_powerset(Env&, Args&& args) {
    return Value::power_set(take(args, 0));
}

EvalResult op_permutations(Env&, Args&& args) {
    return Value::permutations(take(args, 0));
}

EvalResult op_tuples(Env&, Args&& args) {
    return Value::cross_product(std::move(args));
}

EvalResult op_set_of_maps(Env&, Args&& args) {
    Value domain = take(args, 0);
    Value codomain = take(args, 1);
    return Value::map_set(std::move(domain), std::move(codomain));
}

// An element that cannot be enumerated (such as `Nat` inside a set of sets) counts as empty:
// its error is dropped, while an error enumerating the argument itself is the result.
EvalResult op_flatten(Env&, Args&& args) {
    const ValueSet outer = TAVIX_TRY(take_set(args, 0));
    ValueSet out;
    for (const Value& element : outer) {
        Outcome<ValueSet> inner = element.as_set();
        if (!inner) continue;
        if (out.size() < inner->size()) std::swap(out, *inner);
        for (const Value& e : *inner) out.insert(e);
    }
    return Value::set(std::move(out));
}

EvalResult op_fold(Env& env, Args&& args) {
    const Closure f = arg(args, 2).as_closure();
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    Value acc = take(args, 1);
    for (const Value& e : elements) acc = TAVIX_TRY(apply(env, f, std::move(acc), e));
    return acc;
}

EvalResult op_exists(Env& env, Args&& args) {
    const Closure p = arg(args, 1).as_closure();
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    for (const Value& e : elements)
        if (TAVIX_TRY(apply_predicate(env, p, e))) return Value::boolean(true);
    return Value::boolean(false);
}

EvalResult op_forall(Env& env, Args&& args) {
    const Closure p = arg(args, 1).as_closure();
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    for (const Value& e : elements)
        if (!TAVIX_TRY(apply_predicate(env, p, e))) return Value::boolean(false);
    return Value::boolean(true);
}

EvalResult op_map(Env& env, Args&& args) {
    const Closure f = arg(args, 1).as_closure();
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    ValueSet out;
    for (const Value& e : elements) out.insert(TAVIX_TRY(apply(env, f, e)));
    return Value::set(std::move(out));
}

EvalResult op_filter(Env& env, Args&& args) {
    const Closure p = arg(args, 1).as_closure();
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    ValueSet out;
    for (const Value& e : elements)
        if (TAVIX_TRY(apply_predicate(env, p, e))) out.insert(e);
    return Value::set(std::move(out));
}

EvalResult op_get_only_element(Env&, Args&& args) {
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    if (elements.size() != 1) return error(ir::errors::not_one_element(elements.size()));
    return *elements.begin();
}

EvalResult op_all_lists_up_to(Env&, Args&& args) {
    const ValueSet elements = TAVIX_TRY(take_set(args, 0));
    const std::int64_t n = arg(args, 1).as_int();
    std::vector<ValueVector> level{ValueVector()};
    ValueSet all;
    all.insert(Value::list(ValueVector()));
    for (std::int64_t round = 0; round < n; ++round) {
        std::vector<ValueVector> next;
        next.reserve(level.size() * elements.size());
        for (const Value& e : elements) {
            for (const ValueVector& l : level) {
                ValueVector longer = l;
                longer.push_back(e);
                all.insert(Value::list(longer));
                next.push_back(std::move(longer));
            }
        }
        level = std::move(next);
        if (level.empty()) break; // an empty S adds nothing in later rounds either
    }
    return Value::set(std::move(all));
}

EvalResult op_all_lists(Env&, Args&&) {
    return error(ir::errors::all_lists_unsupported());
}

} // namespace tavix::engine::evaluator::eager
