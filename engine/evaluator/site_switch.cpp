// Site switches: mutation runs and guard probes change what chosen sites evaluate to through
// settings in the storage, read at every evaluation, never by recompiling.
#include "engine/evaluator/hooks.hpp"

#include "engine/evaluator/compile_internal.hpp"

#include <utility>

namespace tavix::engine::evaluator::site_switch {
namespace {

// The change in force at a site, if any.
std::uint8_t change_at(const Storage& storage, IrId site) {
    // The storage holds one site and one change, so at most one site is altered at a time.
    if (storage.mutation_change == kMutationNone || storage.mutation_site != site) return kMutationNone;
    return storage.mutation_change;
}

} // namespace

// The inner expression runs first, so its errors and non-boolean results pass through. At a site
// in soft_sites a boolean result becomes true; while metadata is collected, a guard that gave
// false is also recorded as (site, false).
CompiledExpr soft_guarded(CompiledExpr inner, IrId site) {
    return make_compiled([inner = std::move(inner), site](Env& env) -> EvalResult {
        EvalResult r = call(inner, env);
        if (!r) return r;
        Storage& storage = *env.storage;
        if (!storage.soft_sites.contains(site) || !r->is(runtime::Kind::Bool)) return r;
        if (storage.collects_metadata()) storage.soft_guard_outcomes.emplace_back(site, r->bool_value());
        return Value::boolean(true);
    });
}

CompiledExpr mutable_site(CompiledExpr inner, IrId site, std::optional<CompiledExpr> alternative) {
    return make_compiled(
        [inner = std::move(inner), site, alternative = std::move(alternative)](Env& env) -> EvalResult {
            // The forced results return without evaluating inner, so its effects and errors do not
            // occur. Dropping a write without an alternative falls back to inner.
            switch (change_at(*env.storage, site)) {
            case kMutationForceTrue:
                return Value::boolean(true);
            case kMutationForceFalse:
                return Value::boolean(false);
            case kMutationDropWrite:
                return call(alternative ? *alternative : inner, env);
            default:
                return call(inner, env);
            }
        });
}

CompiledExpr assigned_value(const Storage& storage, IrId site, const std::vector<CompiledExpr>& args) {
    if (args.size() < 2) evaluator::detail::index_out_of_bounds(args.size(), 1);
    // Membership is tested while the closure is built, so mutation_sites must be filled before
    // compiling; other sites get the plain expression with no switch.
    if (!storage.mutation_sites.contains(site)) return args[1];
    return make_compiled([current = args[0], assigned = args[1], site](Env& env) -> EvalResult {
        // A dropped write evaluates the variable's current value instead, and the assigned
        // expression does not run.
        const bool drop = change_at(*env.storage, site) == kMutationDropWrite;
        return call(drop ? current : assigned, env);
    });
}

} // namespace tavix::engine::evaluator::site_switch
