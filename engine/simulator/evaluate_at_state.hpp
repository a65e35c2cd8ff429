#pragma once
// The answer of `evaluate-at-state-from-stdin`: expressions evaluated in one given trace
// state, each answered with its value in trace form or its error.
#include "common/expected.hpp"
#include "engine/io/evaluate_at_state_records.hpp"

#include <string>

namespace tavix::engine::simulator {

// {"results":[...]} with {"value": trace value} or {"error": error record} per expression, in
// order. A result with no trace form (an operator) is answered as the TVX500 error of the
// conversion's panic. Fails, with the panic's text, only for a state the evaluator cannot
// take ("cannot convert KTF value to Value", "Expected record") or an internal fault of the
// evaluation; then no result is given.
[[nodiscard]] Result<std::string> evaluate_at_state_results(const io::EvaluateAtStateInput& input);

} // namespace tavix::engine::simulator
