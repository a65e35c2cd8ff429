#pragma once
// The explain command's request and its work: the states of a trace are converted to runtime
// values, the expression is explained at each, and {"values":[...],"states":[...]} is
// written, compact, to the output.
#include "common/json/codec.hpp"
#include "engine/io/explain_records.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/record_codecs.hpp"
#include "engine/ir/records.hpp"
#include "engine/ktf/output.hpp"
#include "engine/ktf/value.hpp"
#include "engine/ktf/value_codec.hpp"

#include <expected>
#include <string>
#include <vector>

namespace tavix::engine::simulator {

struct ExplainInput {
    ir::LookupTable table;
    ir::TavixEx expr;
    std::vector<ktf::value::Value> states; // each a record of variable values
    io::ExplainBudget budget;              // the defaults when absent
};

// Runs the explanation of a request and writes its result. The error is the sentence of the
// command's failure: a state without a runtime form ("cannot convert KTF value to Value"), an
// internal error of the evaluation ("[TVX500] ..."), or the output's write error.
[[nodiscard]] std::expected<void, std::string> explain_request(const ExplainInput& input, ktf::Output& out);

} // namespace tavix::engine::simulator

namespace tavix::json {

template <> struct Record<engine::simulator::ExplainInput> {
    using T = engine::simulator::ExplainInput;
    static constexpr std::string_view name = "ExplainInput";
    static constexpr auto fields = entries(field<&T::table>("table", Absent::Required, Write::Never),
                                           field<&T::expr>("expr", Absent::Required, Write::Never),
                                           field<&T::states>("states", Absent::Required, Write::Never),
                                           field<&T::budget>("budget", Absent::Default, Write::Never));
};

} // namespace tavix::json
