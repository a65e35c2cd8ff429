/*
 * Evaluates one test definition sample after sample in a single environment and returns the
 * outcome as one JSON string. The loop leaves its results in variables declared outside the
 * guarded lambda, and the text is put together from them afterwards, so a panic still yields a
 * complete object. The picker's state links the parts: it is the reported seed, and comparing it
 * around a sample tells whether a random choice was made.
 */
#include "engine/tester/test_command.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/io/progress.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/simulator/sampling.hpp"

#include "common/json/json.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

namespace tavix::engine::tester {

std::string run_test_input(io::TestInput input, ktf::Output* progress) {
    auto storage = std::make_shared<evaluator::Storage>();
    evaluator::Interpreter interpreter(input.table, storage);
    evaluator::Env env(storage, input.verbosity.level());
    if (input.seed) env.picker = evaluator::Picker::random(*input.seed);
    // Read after seeding and before the first sample, since sampling moves the state on. With seed
    // 5 the output reports 5, also when no seed was given and the default picker's state stands in
    // its place.
    const std::uint64_t start_seed = env.picker.get_state();

    std::optional<ir::TavixError> error;
    bool returned_false = false;
    std::uint64_t samples = 0;
    std::vector<runtime::State> states;
    auto ran = simulator::catching_panics([&] {
        runtime::CompiledExpr test = interpreter.compile_def(input.test_def);
        const std::optional<ir::IrId> id = input.test_def.try_id();
        io::progress::JsonStdErr reporter(input.max_samples, progress);
        while (samples < input.max_samples) {
            const std::uint64_t before = env.picker.get_state();
            reporter.next_sample();
            runtime::EvalResult r = evaluator::call(test, env);
            env.shift();
            // Taking the trace empties it for the next sample, so the output holds the states of
            // the last finished sample alone.
            states = std::exchange(env.trace, {});
            // Counted before the result is examined, so a failing first sample reports nsamples 1,
            // not 0.
            ++samples;
            if (!r) {
                error = std::move(r).error();
                break;
            }
            // A non-boolean result fails the test but leaves returned_false unset, so the trace
            // still says "result":true.
            if (!r->is(runtime::Kind::Bool)) {
                error = ir::errors::test_not_boolean();
                break;
            }
            if (!r->bool_value()) {
                error = ir::errors::named_test_returned_false(input.name, id);
                returned_false = true;
                break;
            }
            // An unchanged state means no random choice was made, so further samples would repeat
            // this one. A budget of 5 then ends after one sample.
            if (env.picker.get_state() == before) break;
        }
    });
    if (!ran) error = std::move(ran).error();

    std::string out = "{\"name\":";
    json::append_quoted(out, input.name);
    out += error ? ",\"status\":\"failed\",\"errors\":[" : ",\"status\":\"passed\",\"errors\":[";
    if (error) error->append_json(out);
    out += fmt::format("],\"seed\":{},\"nsamples\":{},\"traces\":[{{\"seed\":{},\"states\":", start_seed, samples,
                       start_seed);
    std::string doc;
    // A trace that cannot be written becomes null, which keeps the status and errors around it
    // readable as JSON.
    try {
        auto text = ktf::trace_text(
            runtime::Trace{std::move(states), start_seed, returned_false}.to_ktf_with_pending_diagnostics(input.name,
                                                                                                          {}));
        doc = text ? *text : "null";
    } catch (...) {
        doc = "null";
    }
    out += doc;
    out += returned_false ? ",\"result\":false}]}" : ",\"result\":true}]}";
    return out;
}

} // namespace tavix::engine::tester
