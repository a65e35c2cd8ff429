#pragma once
// Choice among actions: the loop that `actionAny` runs in both of its forms. The plain form
// (no replay guide) gives no action names; the scoped form gives one optional name per
// alternative, used to prune alternatives a replay guide does not allow.
#include "engine/evaluator/interpreter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::evaluator {

// Picks an alternative, evaluates it from the storage as it was before the choice, and on
// false rolls back and asks the picker for another one. True when some alternative was true
// (the storage as it left it), false when the picker ran out. `names` is null or holds one
// entry per alternative. With `positions`, a backtracking picker is asked for its choice
// point's positions in place (the same answers, fewer steps); without it, the process's fast
// path switch decides. `undone`: every alternative puts back what it wrote when it is false
// (`CompiledExprFn::rolls_back`), so no snapshot is taken unless step metadata is collected.
[[nodiscard]] EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                                       const std::vector<std::optional<Name>>* names);
[[nodiscard]] EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                                       const std::vector<std::optional<Name>>* names, bool positions);
[[nodiscard]] EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                                       const std::vector<std::optional<Name>>* names, bool positions, bool undone);

// Which alternatives of a choice are bindings over a small held range led by a guard on a flat
// row's slot at the bound name (switch `slot_led_choices`); null where none is.
struct SlotLedAlternatives;
std::shared_ptr<const SlotLedAlternatives> slot_led_alternatives(const std::vector<CompiledExpr>& alternatives);
// The same choice, passing over an alternative of `led` whose guard rejects every candidate
// without entering it (the choice points left as entering it would have left them).
[[nodiscard]] EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                                       const std::vector<std::optional<Name>>* names, bool positions, bool undone,
                                       const SlotLedAlternatives* led);

// The plain choice among actions (`actionAny` without a replay guide); when every alternative puts
// back what it wrote on false, the choice takes no snapshot of its own (switch
// `choice_without_snapshot`).
CompiledExpr plain_choice(std::vector<CompiledExpr> alternatives);

} // namespace tavix::engine::evaluator
