/*
 * Turns failures of evaluation, checking and test runs into TavixError values: each function fills
 * its arguments into a fixed sentence and attaches a code through the local make. Some sentences
 * occur under two codes, so the code is needed to tell those failures apart. A few functions also
 * attach the id of an IR node or check their arguments before formatting.
 */
#include "engine/ir/error_codes.hpp"

#include "common/check.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir::errors {

namespace {
TavixError make(std::string_view c, std::string_view message) {
    return TavixError::make(c, message);
}
} // namespace

TavixError uninitialized_const(std::string_view name) {
    return make(code::kInternal,
                fmt::format("Uninitialized const {}. Use: import <moduleName>({}=<value>).*", name, name));
}
TavixError param_not_set(std::string_view name) {
    return make(code::kInternal, fmt::format("Param {} not set", name));
}
// The fallback stands in for an absent text. A text that is present but empty is kept as an empty
// message.
TavixError worker_panic(std::optional<std::string_view> text) {
    return make(code::kInternal, text ? *text : "Unknown panic in thread");
}

// Has the same words as expected_boolean but the internal code, so the two differ by code alone.
TavixError test_not_boolean() {
    return make(code::kInternal, "Expected boolean");
}

TavixError infinite_int() {
    return make(code::kUnsupported, "Infinite set Int is non-enumerable");
}
TavixError infinite_nat() {
    return make(code::kUnsupported, "Infinite set Nat is non-enumerable");
}
TavixError all_lists_unsupported() {
    return make(code::kUnsupported, "Runtime does not support allLists. Use `allListsUpTo` instead");
}
TavixError builtin_unsupported() {
    return make(code::kUnsupported, "Runtime does not support this built-in operator");
}

TavixError variable_not_set(std::string_view name) {
    return make(code::kVariableNotSet, fmt::format("Variable {} not set", name));
}

TavixError division_by_zero() {
    return make(code::kArithmetic, "Division by zero");
}
TavixError zero_to_the_zero() {
    return make(code::kArithmetic, "0^0 is undefined");
}
// The letters i and j are part of the sentence; the actual operands are not reported.
TavixError negative_exponent() {
    return make(code::kArithmetic, "i^j is undefined for j < 0");
}

TavixError head_of_empty_list() {
    return make(code::kEmptyOrNoMatch, "Called 'head' on an empty list");
}
TavixError tail_of_empty_list() {
    return make(code::kEmptyOrNoMatch, "Called 'tail' on an empty list");
}
// The size is printed as given, so an empty set reads "with 0 elements" and a set of three "with 3
// elements".
TavixError not_one_element(std::uint64_t size) {
    // No blank after the full stop: the text is compared as it has always been.
    return make(
        code::kEmptyOrNoMatch,
        fmt::format("Called 'getOnlyElement' on a set with {} elements.Make sure the set has exactly one element.",
                    size));
}
TavixError no_variant_match(std::string_view label) {
    return make(code::kEmptyOrNoMatch, fmt::format("No match for variant {}", label));
}

// The bounds are signed, so a negative one is printed as such, while the length cannot be
// negative. Bounds 2 and 5 on a list of three give "slice(..., 2, 5) applied to a list of size 3".
TavixError slice_out_of_range(std::int64_t start, std::int64_t end, std::uint64_t length) {
    return make(code::kSlice, fmt::format("slice(..., {}, {}) applied to a list of size {}", start, end, length));
}

// Both arguments arrive as finished text: the caller renders the key and the list of the map's
// keys.
TavixError get_missing_key(std::string_view key, std::string_view keys) {
    return make(code::kMissingKey,
                fmt::format("Called 'get' with a non-existing key. Key is {}. Map has keys: {}", key, keys));
}
TavixError set_missing_key() {
    return make(code::kMissingKey, "Called 'set' with a non-existing key");
}
TavixError set_by_missing_key(std::string_view key) {
    // "non- existing" with its blank, as peers know it.
    return make(code::kMissingKey, fmt::format("Called 'setBy' with a non- existing key {}", key));
}

TavixError assertion_failed() {
    return make(code::kAssertion, "Assertion failed");
}
TavixError cannot_continue_to_expect() {
    return make(code::kAssertion, "Cannot continue to \"expect\"");
}
TavixError expect_does_not_hold() {
    return make(code::kAssertion, "Expect condition does not hold true");
}

TavixError one_of_empty_set() {
    return make(code::kEmptyChoice, "Applied oneOf on an empty set");
}

// The index is signed so that a negative one can be shown, as in "Out of bounds, nth(-1)".
TavixError nth_out_of_bounds(std::int64_t index) {
    return make(code::kOutOfBounds, fmt::format("Out of bounds, nth({})", index));
}
TavixError replace_at_out_of_bounds(std::int64_t index) {
    return make(code::kOutOfBounds, fmt::format("Out of bounds, replaceAt({})", index));
}

// This is a plain literal that does not pass through fmt, so "${index}" appears in the message
// exactly as written. Passing it to fmt::format would make {index} a named argument.
TavixError replace_at_out_of_bounds_unfilled() {
    return make(code::kOutOfBounds, "Out of bounds, replaceAt(${index})");
}

TavixError test_returned_false() {
    return make(code::kTestFalse, "Test returned false");
}
TavixError named_test_returned_false(std::string_view name, std::optional<IrId> test_id) {
    TavixError e = make(code::kTestFalse, fmt::format("Test {} returned false", name));
    // The reference is attached only when the caller has an id; without one the error still
    // carries the test's name.
    if (test_id) e.with_reference(*test_id);
    return e;
}

TavixError diff_graph_too_large() {
    return make(code::kDiffTooLarge, "behavior diff state graph is too large; lower --max-depth");
}

TavixError then_step_false(std::optional<IrId> step_id) {
    TavixError e =
        make(code::kCannotContinue, "Cannot continue in `then` because the highlighted expression evaluated to false");
    // The message speaks of a highlighted expression, and this id is what points to it. Without an
    // id the sentence stays the same.
    if (step_id) e.with_reference(*step_id);
    return e;
}
// The iteration number is printed as the caller counts it, with nothing added: 3 gives "#3".
TavixError reps_iteration_false(std::uint64_t iteration) {
    return make(code::kCannotContinue,
                fmt::format("Reps loop could not continue after iteration #{} evaluated to false", iteration));
}

TavixError symmetry_shape() {
    return make(code::kSymmetry, "Symmetry declaration must be a tree of permutations(...) and union(...)");
}
TavixError symmetry_element_not_flat(std::string_view element) {
    return make(code::kSymmetry, fmt::format("Symmetry set element is not of flat sum type: {}", element));
}

TavixError overflow_arithmetic(std::int64_t a, char op, std::int64_t b) {
    // The operator goes straight into the message, so one outside these six stops here before any
    // text is built.
    TAVIX_CHECK(op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '^');
    return make(code::kOverflow, fmt::format("Integer overflow in arithmetic operations: {} {} {}", a, op, b));
}
// The minus sign is put before the signed value. For the smallest 64-bit integer, whose negation
// does not fit, the text ends in "--9223372036854775808".
TavixError overflow_negation(std::int64_t a) {
    return make(code::kOverflow, fmt::format("Integer overflow in arithmetic operations: -{}", a));
}
TavixError overflow_interval() {
    return make(code::kOverflow,
                "Integer overflow in cardinality computation: interval exceeds the maximum supported size");
}
TavixError overflow_cross_product() {
    return make(code::kOverflow,
                "Integer overflow in cardinality computation: cross product exceeds the maximum supported size");
}
// Takes the exponent and not the size, because the size is the number that does not fit: 2^64 is
// already one more than a 64-bit unsigned integer holds.
TavixError overflow_powerset(std::uint64_t exponent) {
    return make(code::kOverflow,
                fmt::format("Integer overflow in cardinality computation: powerset size 2^{} exceeds the maximum "
                            "supported size",
                            exponent));
}
// Names the domain set, while overflow_base_size names the base set; the rest of the two sentences
// is the same.
TavixError overflow_domain_size(std::uint64_t size) {
    return make(code::kOverflow,
                fmt::format("Integer overflow in cardinality computation: domain set size {} exceeds the maximum "
                            "supported exponent size",
                            size));
}
TavixError overflow_base_size(std::uint64_t size) {
    return make(code::kOverflow,
                fmt::format("Integer overflow in cardinality computation: base set size {} exceeds the maximum "
                            "supported exponent size",
                            size));
}
// Base and exponent stay apart in the message, as in "10^20", since their power may be too large
// for any integer type here.
TavixError overflow_map_set(std::uint64_t base, std::uint64_t exponent) {
    return make(code::kOverflow,
                fmt::format("Integer overflow in cardinality computation: map set size {}^{} exceeds the maximum "
                            "supported size",
                            base, exponent));
}
// Prints n itself and not the product. For scale, 20! fits in 64 bits and 21! does not.
TavixError overflow_factorial(std::uint64_t n) {
    return make(code::kOverflow,
                fmt::format("Integer overflow in cardinality computation: {}! exceeds the maximum supported size", n));
}
// Speaks of set enumeration, where overflow_map_set speaks of cardinality computation, so the
// message shows which step gave up.
TavixError overflow_map_set_enumeration() {
    return make(code::kOverflow, "Integer overflow in set enumeration: map set exceeds the maximum supported size");
}
TavixError overflow_conversion(std::string_view what, std::uint64_t amount) {
    // The noun becomes part of the sentence, so it is held to these three wordings; a new one has
    // to be added here first.
    TAVIX_CHECK(what == "size" || what == "length" || what == "indices size");
    // The amount is unsigned, so it can show a value just past the signed 64-bit range, such as
    // 9223372036854775808.
    return make(
        code::kOverflow,
        fmt::format("Integer overflow in type conversion: {} {} exceeds the maximum supported integer", what, amount));
}

// Works like worker_panic, with a fallback for an absent text, but under the checker's panic code
// and with its own wording.
TavixError boolean_expression_panic(std::optional<std::string_view> text) {
    return make(code::kCheckerPanic, text ? *text : "Unknown panic when processing boolean expression");
}
TavixError simulator_worker_panicked() {
    return make(code::kCheckerPanic, "simulator worker panicked");
}
TavixError expected_boolean() {
    return make(code::kCheckerPanic, "Expected boolean");
}
// Passes the caller's sentence on unchanged, so its wording is settled where the limit is found.
TavixError symmetry_limit(std::string_view text) {
    return make(code::kCheckerPanic, text);
}

} // namespace tavix::engine::ir::errors
