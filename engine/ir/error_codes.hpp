#pragma once
// The engine's error vocabulary: every code and the messages filed under it. Evaluating
// code builds its errors here so that the texts, which peers and reports compare, exist once.
// No other codes exist.
#include "engine/ir/tavix_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::ir::errors {

namespace code {
inline constexpr std::string_view kInternal = "TVX500";
inline constexpr std::string_view kUnsupported = "TVX501";
inline constexpr std::string_view kVariableNotSet = "TVX502";
inline constexpr std::string_view kArithmetic = "TVX503";
inline constexpr std::string_view kEmptyOrNoMatch = "TVX505";
inline constexpr std::string_view kSlice = "TVX506";
inline constexpr std::string_view kMissingKey = "TVX507";
inline constexpr std::string_view kAssertion = "TVX508";
inline constexpr std::string_view kEmptyChoice = "TVX509";
inline constexpr std::string_view kOutOfBounds = "TVX510";
inline constexpr std::string_view kTestFalse = "TVX511";
inline constexpr std::string_view kDiffTooLarge = "TVX512";
inline constexpr std::string_view kCannotContinue = "TVX513";
inline constexpr std::string_view kSymmetry = "TVX518";
inline constexpr std::string_view kOverflow = "TVX601";
inline constexpr std::string_view kCheckerPanic = "TAVIX500";
} // namespace code

// TVX500
TavixError uninitialized_const(std::string_view name);
TavixError param_not_set(std::string_view name);
// A panic caught while evaluating (in a worker, a nested run or a command): its text, or the
// fallback when it has none.
TavixError worker_panic(std::optional<std::string_view> text);
// The test command's test that gave a value other than a Boolean.
TavixError test_not_boolean();

// TVX501
TavixError infinite_int();
TavixError infinite_nat();
TavixError all_lists_unsupported();
TavixError builtin_unsupported();

// TVX502
TavixError variable_not_set(std::string_view name);

// TVX503
TavixError division_by_zero();
TavixError zero_to_the_zero();
TavixError negative_exponent();

// TVX505
TavixError head_of_empty_list();
TavixError tail_of_empty_list();
TavixError not_one_element(std::uint64_t size);
TavixError no_variant_match(std::string_view label);

// TVX506
TavixError slice_out_of_range(std::int64_t start, std::int64_t end, std::uint64_t length);

// TVX507: `key` and `keys` are the value texts of the key and of the map's keys.
TavixError get_missing_key(std::string_view key, std::string_view keys);
TavixError set_missing_key();
TavixError set_by_missing_key(std::string_view key);

// TVX508
TavixError assertion_failed();
TavixError cannot_continue_to_expect();
TavixError expect_does_not_hold();

// TVX509
TavixError one_of_empty_set();

// TVX510
TavixError nth_out_of_bounds(std::int64_t index);
TavixError replace_at_out_of_bounds(std::int64_t index);
// The evaluator's `replaceAt` text: its placeholder stays unfilled, as peers compare it.
TavixError replace_at_out_of_bounds_unfilled();

// TVX511: the tester's, and the test command's (with the test definition's id attached).
TavixError test_returned_false();
TavixError named_test_returned_false(std::string_view name, std::optional<IrId> test_id);

// TVX512
TavixError diff_graph_too_large();

// TVX513: a failed `then` step (with the step's id attached), a failed repetition.
// Without an id, the caller attaches the step it blames.
TavixError then_step_false(std::optional<IrId> step_id = std::nullopt);
TavixError reps_iteration_false(std::uint64_t iteration);

// TVX518
TavixError symmetry_shape();
TavixError symmetry_element_not_flat(std::string_view element);

// TVX601: arithmetic; `op` is one of + - * / % ^.
TavixError overflow_arithmetic(std::int64_t a, char op, std::int64_t b);
TavixError overflow_negation(std::int64_t a);
// Set sizes.
TavixError overflow_interval();
TavixError overflow_cross_product();
TavixError overflow_powerset(std::uint64_t exponent);
TavixError overflow_domain_size(std::uint64_t size);
TavixError overflow_base_size(std::uint64_t size);
TavixError overflow_map_set(std::uint64_t base, std::uint64_t exponent);
TavixError overflow_factorial(std::uint64_t n);
TavixError overflow_map_set_enumeration();
// Conversions: what = "size", "length" or "indices size".
TavixError overflow_conversion(std::string_view what, std::uint64_t amount);

// TAVIX500: the model checker's caught panics.
TavixError boolean_expression_panic(std::optional<std::string_view> text);
TavixError simulator_worker_panicked();
// Guarded evaluation of a Boolean expression that gave another value.
TavixError expected_boolean();
// The symmetry reducer refused the declared classes; `text` says which limit.
TavixError symmetry_limit(std::string_view text);

} // namespace tavix::engine::ir::errors
