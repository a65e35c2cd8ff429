#pragma once
// The values of expressions in one given state, without running any action. Each call builds
// its own interpreter, storage and environment and drops them at the end.
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"
#include "engine/ktf/value.hpp"
#include "engine/runtime/compiled_expr.hpp"

#include <vector>

namespace tavix::engine::evaluator {

// One result per expression, in order; an error in one does not stop the others. The state
// is a record of the variables' values. Panics "cannot convert KTF value to Value" for a state
// with no runtime form and "Expected record" for one that is not a record; then nothing is
// evaluated.
std::vector<runtime::EvalResult> evaluate_at_state(const ktf::value::Value& state, const ir::LookupTable& table,
                                                   const std::vector<ir::TavixEx>& exprs);

} // namespace tavix::engine::evaluator
