#pragma once
// The request and result of `evaluate-at-state-from-stdin`: expressions evaluated in one
// given trace state, each answered with its value in trace form or its error.
#include "common/expected.hpp"
#include "common/json/codec.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/record_codecs.hpp"
#include "engine/ir/records.hpp"
#include "engine/ktf/document_codec.hpp"
#include "engine/ktf/state.hpp"

#include <string>
#include <vector>

namespace tavix::engine::simulator {

struct EvaluateAtStateInput {
    ktf::state::State state;
    ir::LookupTable table;
    std::vector<ir::TavixEx> exprs;
};

// {"results":[...]} with {"value": trace value} or {"error": error record} per expression, in
// order. A result with no trace form (an operator) is answered as the TVX500 error of the
// conversion's panic. Fails, with the panic's text, only for a state the evaluator cannot
// take ("cannot convert KTF value to Value", "Expected record") or an internal fault of the
// evaluation; then no result is given.
Result<std::string> evaluate_at_state_results(const EvaluateAtStateInput& input);

} // namespace tavix::engine::simulator

namespace tavix::json {

template <> struct Record<engine::simulator::EvaluateAtStateInput> {
    using T = engine::simulator::EvaluateAtStateInput;
    static constexpr std::string_view name = "EvaluateAtStateInput";
    static constexpr auto fields =
        std::make_tuple(field<&T::state>("state"), field<&T::table>("table"), field<&T::exprs>("exprs"));
};

} // namespace tavix::json
