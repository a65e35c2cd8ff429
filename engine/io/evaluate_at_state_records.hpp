#pragma once
// The request of `evaluate-at-state-from-stdin`: one trace state, the lookup table of the
// expressions' names, and the expressions to evaluate in that state.
#include "common/json/codec.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/record_codecs.hpp"
#include "engine/ir/records.hpp"
#include "engine/ktf/document_codec.hpp"
#include "engine/ktf/state.hpp"

#include <vector>

namespace tavix::engine::io {

struct EvaluateAtStateInput {
    ktf::state::State state;
    ir::LookupTable table;
    std::vector<ir::TavixEx> exprs;
};

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::EvaluateAtStateInput> {
    using T = engine::io::EvaluateAtStateInput;
    static constexpr std::string_view name = "EvaluateAtStateInput";
    static constexpr auto fields =
        entries(field<&T::state>("state"), field<&T::table>("table"), field<&T::exprs>("exprs"));
};

} // namespace tavix::json
