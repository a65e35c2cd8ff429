#include "engine/simulator/evaluate_at_state.hpp"

#include "engine/evaluator/eval_at_state.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/simulator/sampling.hpp"

#include <exception>

namespace tavix::engine::simulator {

Result<std::string> evaluate_at_state_results(const io::EvaluateAtStateInput& input) {
    std::vector<runtime::EvalResult> results;
    try {
        results = evaluator::evaluate_at_state(input.state.value, input.table, input.exprs);
    } catch (...) {
        return fail(panic_error(std::current_exception()).message());
    }

    std::string out = "{\"results\":[";
    bool first = true;
    for (const runtime::EvalResult& r : results) {
        if (!first) out += ',';
        first = false;
        if (r) {
            std::string text;
            try {
                text = ktf::to_compact_text(runtime::to_ktf(*r));
            } catch (...) {
                out += "{\"error\":";
                panic_error(std::current_exception()).append_json(out);
                out += '}';
                continue;
            }
            out += "{\"value\":";
            out += text;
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
