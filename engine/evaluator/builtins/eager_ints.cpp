// Eager operators on integers and Booleans, the assertions, `tv::debug` and the operators the
// evaluator rejects. Integer arithmetic is signed 64-bit and never wraps.
#include "engine/evaluator/builtins/eager_internal.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/ir/operator_errors.hpp"

#include <limits>

namespace tavix::engine::evaluator::eager {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::unexpected<TavixError> overflow(std::int64_t a, char op, std::int64_t b) {
    return error(ir::errors::overflow_arithmetic(a, op, b));
}

std::pair<std::int64_t, std::int64_t> two_ints(const Args& args) {
    return {arg(args, 0).as_int(), arg(args, 1).as_int()};
}

// Square-and-multiply that squares only while higher exponent bits remain, so an overflow of
// any step means the true power is outside the 64-bit range.
std::optional<std::int64_t> checked_power(std::int64_t base, std::int64_t exponent) {
    std::int64_t acc = 1;
    for (;;) {
        if (exponent & 1) {
            if (__builtin_mul_overflow(acc, base, &acc)) return std::nullopt;
        }
        exponent >>= 1;
        if (exponent == 0) return acc;
        if (__builtin_mul_overflow(base, base, &base)) return std::nullopt;
    }
}

} // namespace

EvalResult op_eq(Env&, Args&& args) {
    return Value::boolean(arg(args, 0) == arg(args, 1));
}

EvalResult op_neq(Env&, Args&& args) {
    return Value::boolean(!(arg(args, 0) == arg(args, 1)));
}

EvalResult op_not(Env&, Args&& args) {
    return Value::boolean(!arg(args, 0).as_bool());
}

EvalResult op_iff(Env&, Args&& args) {
    return Value::boolean(arg(args, 0).as_bool() == arg(args, 1).as_bool());
}

EvalResult op_iadd(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return overflow(a, '+', b);
    return Value::integer(r);
}

EvalResult op_isub(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return overflow(a, '-', b);
    return Value::integer(r);
}

EvalResult op_imul(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return overflow(a, '*', b);
    return Value::integer(r);
}

EvalResult op_idiv(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    if (b == 0) return error(ir::errors::division_by_zero());
    if (a == kMin && b == -1) return overflow(a, '/', b);
    return Value::integer(a / b);
}

// The remainder has no "Division by zero" case of its own: a zero divisor is reported as an
// overflow of the remainder, like the one pair whose quotient does not fit.
EvalResult op_imod(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    if (b == 0 || (a == kMin && b == -1)) return overflow(a, '%', b);
    return Value::integer(a % b);
}

EvalResult op_ipow(Env&, Args&& args) {
    const auto [base, exponent] = two_ints(args);
    if (base == 0 && exponent == 0) return error(ir::errors::zero_to_the_zero());
    if (exponent < 0) return error(ir::errors::negative_exponent());
    if (exponent == 0) return Value::integer(1);
    const std::optional<std::int64_t> r = checked_power(base, exponent);
    if (!r) return overflow(base, '^', exponent);
    return Value::integer(*r);
}

EvalResult op_iuminus(Env&, Args&& args) {
    const std::int64_t a = arg(args, 0).as_int();
    if (a == kMin) return error(ir::errors::overflow_negation(a));
    return Value::integer(-a);
}

EvalResult op_ilt(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    return Value::boolean(a < b);
}

EvalResult op_ilte(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    return Value::boolean(a <= b);
}

EvalResult op_igt(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    return Value::boolean(a > b);
}

EvalResult op_igte(Env&, Args&& args) {
    const auto [a, b] = two_ints(args);
    return Value::boolean(a >= b);
}

EvalResult op_assert(Env&, Args&& args) {
    if (!arg(args, 0).as_bool()) return error(ir::errors::assertion_failed());
    return Value::boolean(true);
}

// `fail(b)` is the negation of its argument, never an error.
EvalResult op_fail(Env&, Args&& args) {
    return Value::boolean(!arg(args, 0).as_bool());
}

// Records the value for the state of the current step when the caller asked for verbose
// output (above 2); below that the label is not even read.
EvalResult op_debug(Env& env, Args&& args) {
    Value value = take(args, 1);
    if (env.verbosity > 2) {
        const Name& label = arg(args, 0).as_str();
        env.pending_diagnostics.push_back(runtime::DebugMessage{label.str(), value});
    }
    return value;
}

EvalResult op_unsupported(Env&, Args&&) {
    return error(ir::errors::builtin_unsupported());
}

} // namespace tavix::engine::evaluator::eager
