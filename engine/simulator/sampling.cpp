#include "engine/simulator/sampling.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/runtime/panic.hpp"
#include "engine/runtime/panic_text.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavix::engine::simulator {

namespace {

constexpr ir::IrId kMadeUpId = 0;

} // namespace

TavixEx invariant_conjunction(const std::vector<TavixEx>& invariants) {
    TavixEx acc = ir::TavixBool{kMadeUpId, true};
    for (const TavixEx& inv : invariants) acc = ir::TavixApp{kMadeUpId, ir::Name("and"), {std::move(acc), inv}};
    return acc;
}

CompiledSample CompiledSample::make(const ParsedTavix& spec, Interpreter& interpreter) {
    CompiledSample out;
    out.initial_action = interpreter.compile(spec.init);
    out.step_action = interpreter.compile(spec.step);

    // and(and(true, I1), I2) ... evaluates exactly as one and(I1, I2, ...): left to right,
    // the first false or error ends it, true without conjuncts. The flat form has a single
    // made-up node, which goes around the cache; the invariants are real nodes and are
    // compiled (and cached) under their own ids.
    out.invariant = interpreter.compile_uncached(ir::TavixApp{kMadeUpId, ir::Name("and"), spec.invariants});

    out.invariants.reserve(spec.invariants.size());
    for (const TavixEx& inv : spec.invariants) out.invariants.push_back(interpreter.compile(inv));
    return out;
}

std::vector<std::size_t> CompiledSample::violated_invariants(Env& env) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < invariants.size(); ++i) {
        runtime::EvalResult r = (*invariants[i])(env);
        if (!r) continue; // a failing invariant is not a violated one
        if (!r->as_bool()) out.push_back(i);
    }
    return out;
}

SampleCompilation compile_sampling(const ParsedTavix& spec, Env& env, bool store_metadata) {
    {
        evaluator::Storage& storage = *env.storage;
        storage.store_metadata = store_metadata;
        storage.guard_branch_ids = spec.guard_branch_ids();
    }
    Interpreter interpreter = Interpreter::with_var_storage(spec.table, env.storage);
    SampleCompilation out{CompiledSample::make(spec, interpreter), {}};
    if (store_metadata) env.storage->initialize_nondet_picks(interpreter.nondet_names);
    out.observations.reserve(spec.observations.size());
    for (const TavixEx& obs : spec.observations) out.observations.push_back(interpreter.compile(obs));
    return out;
}

TavixError panic_error(std::exception_ptr payload) {
    const std::optional<std::string> text = runtime::panic_payload_text(std::move(payload));
    return ir::errors::worker_panic(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

} // namespace tavix::engine::simulator
