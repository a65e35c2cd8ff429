#pragma once
// The texts the built-in operators raise (evaluator/builtins/: eager_*.cpp, lazy.cpp).
// Each text exists once, here and in the .cpp beside it: peers and reports compare them. A new
// text goes under its code's heading (error_codes.hpp lists the codes).
#include "engine/ir/tavix_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::ir::errors {

// TVX501
[[nodiscard]] TavixError builtin_unsupported();
[[nodiscard]] TavixError all_lists_unsupported();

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

// TVX513: a failed `then` step (with the step's id attached), a failed repetition.
// Without an id, the caller attaches the step it blames.
[[nodiscard]] TavixError then_step_false(std::optional<IrId> step_id = std::nullopt);
[[nodiscard]] TavixError reps_iteration_false(std::uint64_t iteration);

// TVX601: arithmetic; `op` is one of + - * / % ^.
[[nodiscard]] TavixError overflow_arithmetic(std::int64_t a, char op, std::int64_t b);
[[nodiscard]] TavixError overflow_negation(std::int64_t a);
// Conversions: what = "size", "length" or "indices size".
[[nodiscard]] TavixError overflow_conversion(std::string_view what, std::uint64_t amount);

} // namespace tavix::engine::ir::errors
