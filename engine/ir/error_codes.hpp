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
[[nodiscard]] TavixError uninitialized_const(std::string_view name);
[[nodiscard]] TavixError param_not_set(std::string_view name);
// A panic caught while evaluating (in a worker, a nested run or a command): its text, or the
// fallback when it has none.
[[nodiscard]] TavixError worker_panic(std::optional<std::string_view> text);
// The test command's test that gave a value other than a Boolean.
[[nodiscard]] TavixError test_not_boolean();

// TVX501
[[nodiscard]] TavixError infinite_int();
[[nodiscard]] TavixError infinite_nat();
[[nodiscard]] TavixError all_lists_unsupported();
[[nodiscard]] TavixError builtin_unsupported();

// TVX502
[[nodiscard]] TavixError variable_not_set(std::string_view name);

// TVX503
[[nodiscard]] TavixError division_by_zero();
[[nodiscard]] TavixError zero_to_the_zero();
[[nodiscard]] TavixError negative_exponent();

// TVX505
[[nodiscard]] TavixError head_of_empty_list();
[[nodiscard]] TavixError tail_of_empty_list();
[[nodiscard]] TavixError not_one_element(std::uint64_t size);
[[nodiscard]] TavixError no_variant_match(std::string_view label);

// TVX506
[[nodiscard]] TavixError slice_out_of_range(std::int64_t start, std::int64_t end, std::uint64_t length);

// TVX507: `key` and `keys` are the value texts of the key and of the map's keys.
[[nodiscard]] TavixError get_missing_key(std::string_view key, std::string_view keys);
[[nodiscard]] TavixError set_missing_key();
[[nodiscard]] TavixError set_by_missing_key(std::string_view key);

// TVX508
[[nodiscard]] TavixError assertion_failed();
[[nodiscard]] TavixError cannot_continue_to_expect();
[[nodiscard]] TavixError expect_does_not_hold();

// TVX509
[[nodiscard]] TavixError one_of_empty_set();

// TVX510
[[nodiscard]] TavixError nth_out_of_bounds(std::int64_t index);
[[nodiscard]] TavixError replace_at_out_of_bounds(std::int64_t index);
// The evaluator's `replaceAt` text: its placeholder stays unfilled, as peers compare it.
[[nodiscard]] TavixError replace_at_out_of_bounds_unfilled();

// TVX511: the tester's, and the test command's (with the test definition's id attached).
[[nodiscard]] TavixError test_returned_false();
[[nodiscard]] TavixError named_test_returned_false(std::string_view name, std::optional<IrId> test_id);

// TVX512
[[nodiscard]] TavixError diff_graph_too_large();

// TVX513: a failed `then` step (with the step's id attached), a failed repetition.
// Without an id, the caller attaches the step it blames.
[[nodiscard]] TavixError then_step_false(std::optional<IrId> step_id = std::nullopt);
[[nodiscard]] TavixError reps_iteration_false(std::uint64_t iteration);

// TVX518
[[nodiscard]] TavixError symmetry_shape();
[[nodiscard]] TavixError symmetry_element_not_flat(std::string_view element);

// TVX601: arithmetic; `op` is one of + - * / % ^.
[[nodiscard]] TavixError overflow_arithmetic(std::int64_t a, char op, std::int64_t b);
[[nodiscard]] TavixError overflow_negation(std::int64_t a);
// Set sizes.
[[nodiscard]] TavixError overflow_interval();
[[nodiscard]] TavixError overflow_cross_product();
[[nodiscard]] TavixError overflow_powerset(std::uint64_t exponent);
[[nodiscard]] TavixError overflow_domain_size(std::uint64_t size);
[[nodiscard]] TavixError overflow_base_size(std::uint64_t size);
[[nodiscard]] TavixError overflow_map_set(std::uint64_t base, std::uint64_t exponent);
[[nodiscard]] TavixError overflow_factorial(std::uint64_t n);
[[nodiscard]] TavixError overflow_map_set_enumeration();
// Conversions: what = "size", "length" or "indices size".
[[nodiscard]] TavixError overflow_conversion(std::string_view what, std::uint64_t amount);

// TAVIX500: the model checker's caught panics.
[[nodiscard]] TavixError boolean_expression_panic(std::optional<std::string_view> text);
[[nodiscard]] TavixError simulator_worker_panicked();
// Guarded evaluation of a Boolean expression that gave another value.
[[nodiscard]] TavixError expected_boolean();
// The symmetry reducer refused the declared classes; `text` says which limit.
[[nodiscard]] TavixError symmetry_limit(std::string_view text);

} // namespace tavix::engine::ir::errors
