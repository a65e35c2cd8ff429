/*
 * Builds the errors of the built-in operators, each function pairing one code with one text. The
 * functions keep no state and raise nothing themselves: the caller gets a TavixError to return or
 * extend. Texts with values are filled by fmt, and the signed or unsigned parameter types decide
 * which values can be shown.
 */
#include "engine/ir/operator_errors.hpp"

#include "common/check.hpp"
#include "engine/ir/error_codes.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir::errors {

TavixError builtin_unsupported() {
    return TavixError::make(code::kUnsupported, "Runtime does not support this built-in operator");
}
TavixError all_lists_unsupported() {
    return TavixError::make(code::kUnsupported, "Runtime does not support allLists. Use `allListsUpTo` instead");
}

TavixError division_by_zero() {
    return TavixError::make(code::kArithmetic, "Division by zero");
}
TavixError zero_to_the_zero() {
    return TavixError::make(code::kArithmetic, "0^0 is undefined");
}
TavixError negative_exponent() {
    return TavixError::make(code::kArithmetic, "i^j is undefined for j < 0");
}

TavixError head_of_empty_list() {
    return TavixError::make(code::kEmptyOrNoMatch, "Called 'head' on an empty list");
}
TavixError tail_of_empty_list() {
    return TavixError::make(code::kEmptyOrNoMatch, "Called 'tail' on an empty list");
}
// Covers both too few and too many: a size of 0 or 3 is printed in the same sentence.
TavixError not_one_element(std::uint64_t size) {
    // No blank after the full stop: the text is compared as it has always been.
    return TavixError::make(
        code::kEmptyOrNoMatch,
        fmt::format("Called 'getOnlyElement' on a set with {} elements.Make sure the set has exactly one element.",
                    size));
}
TavixError no_variant_match(std::string_view label) {
    return TavixError::make(code::kEmptyOrNoMatch, fmt::format("No match for variant {}", label));
}

// The bounds are signed so that negative ones print as they were given: -1, 2 and 3 give
// "slice(..., -1, 2) applied to a list of size 3".
TavixError slice_out_of_range(std::int64_t start, std::int64_t end, std::uint64_t length) {
    return TavixError::make(code::kSlice,
                            fmt::format("slice(..., {}, {}) applied to a list of size {}", start, end, length));
}

// Both arguments arrive already rendered, so nothing here depends on how values are printed. With
// "3" and "1, 2" the text ends "Key is 3. Map has keys: 1, 2".
TavixError get_missing_key(std::string_view key, std::string_view keys) {
    return TavixError::make(
        code::kMissingKey, fmt::format("Called 'get' with a non-existing key. Key is {}. Map has keys: {}", key, keys));
}
TavixError set_missing_key() {
    return TavixError::make(code::kMissingKey, "Called 'set' with a non-existing key");
}
TavixError set_by_missing_key(std::string_view key) {
    // "non- existing" with its blank, as peers know it.
    return TavixError::make(code::kMissingKey, fmt::format("Called 'setBy' with a non- existing key {}", key));
}

TavixError assertion_failed() {
    return TavixError::make(code::kAssertion, "Assertion failed");
}
TavixError cannot_continue_to_expect() {
    return TavixError::make(code::kAssertion, "Cannot continue to \"expect\"");
}
TavixError expect_does_not_hold() {
    return TavixError::make(code::kAssertion, "Expect condition does not hold true");
}

TavixError one_of_empty_set() {
    return TavixError::make(code::kEmptyChoice, "Applied oneOf on an empty set");
}

// A negative index is shown with its sign: -1 gives "Out of bounds, nth(-1)".
TavixError nth_out_of_bounds(std::int64_t index) {
    return TavixError::make(code::kOutOfBounds, fmt::format("Out of bounds, nth({})", index));
}
TavixError replace_at_out_of_bounds(std::int64_t index) {
    return TavixError::make(code::kOutOfBounds, fmt::format("Out of bounds, replaceAt({})", index));
}
TavixError replace_at_out_of_bounds_unfilled() {
    return TavixError::make(code::kOutOfBounds, "Out of bounds, replaceAt(${index})");
}

TavixError then_step_false(std::optional<IrId> step_id) {
    TavixError e = TavixError::make(code::kCannotContinue,
                                    "Cannot continue in `then` because the highlighted expression evaluated to false");
    if (step_id) e.with_reference(*step_id);
    return e;
}
// The number is printed as passed, so the caller decides whether iterations count from 0 or 1.
TavixError reps_iteration_false(std::uint64_t iteration) {
    return TavixError::make(
        code::kCannotContinue,
        fmt::format("Reps loop could not continue after iteration #{} evaluated to false", iteration));
}

// Shows the operands, since the result has no 64-bit value to print: 9223372036854775807 + 1 ends
// the text with exactly that sum.
TavixError overflow_arithmetic(std::int64_t a, char op, std::int64_t b) {
    TAVIX_CHECK(op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '^');
    return TavixError::make(code::kOverflow,
                            fmt::format("Integer overflow in arithmetic operations: {} {} {}", a, op, b));
}
// The format adds its own minus sign before the number's, so the smallest 64-bit integer, whose
// negation doesn't fit, prints as "--9223372036854775808".
TavixError overflow_negation(std::int64_t a) {
    return TavixError::make(code::kOverflow, fmt::format("Integer overflow in arithmetic operations: -{}", a));
}
// `amount` is unsigned because the counts reported here lie above the signed maximum, such as
// 9223372036854775808.
TavixError overflow_conversion(std::string_view what, std::uint64_t amount) {
    // `what` becomes part of a compared text, so a new word has to be added here as well as at the
    // call.
    TAVIX_CHECK(what == "size" || what == "length" || what == "indices size");
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in type conversion: {} {} exceeds the maximum supported integer", what, amount));
}

} // namespace tavix::engine::ir::errors
