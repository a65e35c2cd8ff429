#pragma once
// The texts of the runs: a caught panic, a test or property that gave no Boolean or false, a
// behaviour comparison too large (evaluator/nested_sim.cpp, simulator/, tester/, diff/lts.cpp,
// checker/error.cpp).
// Each text exists once, here and in the .cpp beside it: peers and reports compare them. A new
// text goes under its code's heading (error_codes.hpp lists the codes).
#include "engine/ir/tavix_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::ir::errors {

// TVX500
// A panic caught while evaluating (in a worker, a nested run or a command): its text, or the
// fallback when it has none.
[[nodiscard]] TavixError worker_panic(std::optional<std::string_view> text);
// The test command's test that gave a value other than a Boolean.
[[nodiscard]] TavixError test_not_boolean();

// TVX511: the tester's, and the test command's (with the test definition's id attached).
[[nodiscard]] TavixError test_returned_false();
[[nodiscard]] TavixError named_test_returned_false(std::string_view name, std::optional<IrId> test_id);

// TVX512
[[nodiscard]] TavixError diff_graph_too_large();

// TAVIX500: the model checker's caught panics.
[[nodiscard]] TavixError boolean_expression_panic(std::optional<std::string_view> text);
[[nodiscard]] TavixError simulator_worker_panicked();
// Guarded evaluation of a Boolean expression that gave another value.
[[nodiscard]] TavixError expected_boolean();

} // namespace tavix::engine::ir::errors
