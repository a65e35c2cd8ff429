/*
 * Answers an explanation request: converts the states, runs explain_trace with panics caught, then
 * writes the explanation and flushes the output, returning the first failure as text. Nothing is
 * written to out until the explanation is complete, so a state that cannot be converted or a panic
 * leaves it untouched.
 */
#include "engine/simulator/explain_command.hpp"

#include "engine/runtime/ktf_conversion.hpp"
#include "engine/simulator/explain.hpp"
#include "engine/simulator/sampling.hpp"

namespace tavix::engine::simulator {

std::expected<void, std::string> explain_request(const ExplainInput& input, ktf::Output& out) {
    // Every state is converted before the explanation starts, so a bad one fails the request
    // before any work.
    std::vector<runtime::Value> states;
    states.reserve(input.states.size());
    for (const ktf::value::Value& s : input.states) {
        std::optional<runtime::Value> state = runtime::try_from_ktf(s);
        if (!state) return std::unexpected(std::string("cannot convert KTF value to Value"));
        states.push_back(std::move(*state));
    }

    auto explanation = catching_panics([&] {
        return std::expected<io::Explanation, ir::TavixError>(
            explain_trace(input.table, input.expr, states, input.budget));
    });
    if (!explanation) return std::unexpected(explanation.error().text());

    if (auto written = io::write_explanation(*explanation, out); !written)
        return std::unexpected(std::move(written.error()));
    // Flushing before the return lets a failure to deliver the buffered output become this
    // request's error.
    if (auto flushed = out.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    return {};
}

} // namespace tavix::engine::simulator
