/*
 * Evaluates a list of expressions in one state and assembles the JSON answer as a string. A
 * failure of a single expression becomes an entry of the array, while a panic or failure of the
 * evaluation as a whole becomes the function's own error.
 */
#include "engine/simulator/evaluate_at_state.hpp"

#include "engine/evaluator/eval_at_state.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/simulator/sampling.hpp"

#include <exception>

namespace tavix::engine::simulator {

Result<std::string> evaluate_at_state_results(const io::EvaluateAtStateInput& input) {
    auto results =
        catching_panics([&] { return evaluator::evaluate_at_state(input.state.value, input.table, input.exprs); });
    if (!results) return fail(results.error().message());

    std::string out = "{\"results\":[";
    bool first = true;
    for (const runtime::EvalResult& r : *results) {
        if (!first) out += ',';
        first = false;
        if (r) {
            // The panic is caught per result, so one value that cannot be converted costs only its
            // own entry and the loop goes on.
            auto text = catching_panics([&] { return ktf::to_compact_text(runtime::to_ktf(*r)); });
            if (!text) {
                out += "{\"error\":";
                text.error().append_json(out);
                out += '}';
                continue;
            }
            out += "{\"value\":";
            out += *text;
            out += '}';
            continue;
        }
        out += "{\"error\":";
        r.error().append_json(out);
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace tavix::engine::simulator
