#pragma once
// Function objects that the expression compiler builds from pieces defined beside it: the
// site switches of mutation runs and guard probes (site_switch.cpp), the nondeterministic
// binding (nondet_binding.cpp) and the value of `tv::lastTrace` (nested_sim.cpp). The
// compiler only decides where they go.
#include "engine/evaluator/interpreter.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator {

namespace site_switch {

// Around a soft-guard site: when the site is soft, a Boolean result is recorded and replaced
// by true.
CompiledExpr soft_guarded(CompiledExpr inner, IrId site);
// Around a mutation site: forced to true or false, or for drop-write the alternative (the
// record before a `with` update) when there is one.
CompiledExpr mutable_site(CompiledExpr inner, IrId site, std::optional<CompiledExpr> alternative);
// The value an assignment stores: `args[1]` itself unless the assignment is a mutation site,
// else a switch that yields `args[0]` (the variable's current value) under drop-write.
CompiledExpr assigned_value(const Storage& storage, IrId site, const std::vector<CompiledExpr>& args);

} // namespace site_switch

// A nondeterministic binding of `oneOf(set)` over `body`: picks, binds into the cell, retries
// while the body is false, records the pick under `name`.
CompiledExpr eval_nondet_one_of(CompiledExpr set, CompiledExpr body, BindingCellRef cell, Name name);
namespace detail {
struct ElementPeek;
}
// A leading guard of a binding's body that the body does not lead with itself: `guard` only
// reads and answers false only where the body would answer false having written nothing, so a
// candidate it rejects is passed over without evaluating the body. Where the body calls an
// operator of one parameter with the bound name, `param` is the parameter's register, into
// which the call would put the candidate before its guard. Where the body is a conjunction,
// `rest` is the conjunction of its other conjuncts, which answers for the body once the guard
// held. `candidate_free`: the guard reads no bound name and no parameter (state variables,
// literals and constants only), so its answer is the same for every candidate.
struct LeadGuard {
    CompiledExpr guard;
    RegisterRef param;
    CompiledExpr rest;
    bool candidate_free = false;
};
// The same, the domain read where `held` finds it held (a definition's memo, the constants it
// built, a collection of constants) whenever it does, and `guard` asked first where the body
// does not lead with a guard of its own.
CompiledExpr eval_nondet_one_of(CompiledExpr set, CompiledExpr body, BindingCellRef cell, Name name,
                                std::optional<detail::ElementPeek> held, std::shared_ptr<const LeadGuard> guard);

// The built-in names whose value comes from the environment (`tv::lastTrace`).
CompiledExpr builtin_value(std::string_view name);

} // namespace tavix::engine::evaluator
