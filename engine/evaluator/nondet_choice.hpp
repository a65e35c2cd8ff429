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

// What a choice among `alternatives` (with `names`, empty for a plain choice, and the arguments
// its closure gives `choose_action`) is for a choice that has its closure as an alternative, to
// run its loop in place (switch `nested_choices`); null where the loop could not run there as
// the closure runs it. The closure holds it; `note_nested_choice` names it to the closure.
struct NestedChoice;
std::shared_ptr<const NestedChoice> nested_choice(std::vector<CompiledExpr> alternatives,
                                                  std::vector<std::optional<Name>> names, bool positions, bool undone,
                                                  std::shared_ptr<const SlotLedAlternatives> led);
void note_nested_choice(const CompiledExpr& choice, const std::shared_ptr<const NestedChoice>& nested);

// The plain choice among actions (`actionAny` without a replay guide); when every alternative puts
// back what it wrote on false, the choice takes no snapshot of its own (switch
// `choice_without_snapshot`). `noted` gets what the choice runs, for noting it as a nested choice
// of a choice that has the closure as an alternative.
struct NestedNote {
    std::vector<CompiledExpr> alternatives;
    bool undone;
    std::shared_ptr<const SlotLedAlternatives> led;
};
CompiledExpr plain_choice(std::vector<CompiledExpr> alternatives, const std::function<void(NestedNote)>& noted);

} // namespace tavix::engine::evaluator
