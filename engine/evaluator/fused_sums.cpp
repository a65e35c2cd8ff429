// Sums: `ite`s whose branches are held, given without calling a branch.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Held branches, which the general compiler tries for `ite` (compile_internal.hpp).
namespace tavix::engine::evaluator {

using ir::TavixApp;

namespace {

// `ite(c, x, y)` whose condition answers from what is held and whose branches are held where
// they are (`ite(get(m, k) > acc, get(m, k), acc)`): the branch taken recorded and its value
// copied; anything else as `general` gives it.
struct PeekedBranches {
    CompiledExpr cond; // has_peek
    detail::ElementPeek then_value;
    detail::ElementPeek else_value;
    IrId then_id;
    IrId else_id;
    CompiledExpr general;

    EvalResult operator()(Env& env) const {
        const Truth taken = cond->peek(env);
        if (taken != Truth::Other) {
            if (const Value* v = (taken == Truth::True ? then_value : else_value).peek()) {
                TAVIX_PATH_SERVED(peeked_branches);
                detail::record_branch(env, taken == Truth::True ? then_id : else_id);
                return *v;
            }
        }
        TAVIX_PATH_FELL_BACK(peeked_branches);
        return call(general, env);
    }
};

// The same where the condition is itself held where it is (a parameter, a cell, an element
// read: a fold's `ite(isLeader, count + 1, count)`): a Boolean found there is the condition's
// value.
struct HeldBranches {
    detail::ElementPeek cond_value;
    detail::ElementPeek then_value;
    detail::ElementPeek else_value;
    IrId then_id;
    IrId else_id;
    CompiledExpr general;

    EvalResult operator()(Env& env) const {
        if (const Value* c = cond_value.peek()) {
            const bool taken = c->word() == Value::kTrueWord;
            if (taken || c->word() == Value::kFalseWord)
                if (const Value* v = (taken ? then_value : else_value).peek()) {
                    TAVIX_PATH_SERVED(peeked_branches);
                    detail::record_branch(env, taken ? then_id : else_id);
                    return *v;
                }
        }
        TAVIX_PATH_FELL_BACK(peeked_branches);
        return call(general, env);
    }
};

} // namespace

std::optional<CompiledExpr> detail::compile_held_branches(Interpreter& in, const TavixApp& app,
                                                          const std::vector<CompiledExpr>& args,
                                                          const CompiledExpr& general) {
    std::optional<detail::ElementPeek> cond_value;
    if (!args[0]->has_peek()) {
        cond_value = detail::held_peek(in, app, app.args[0]);
        if (!cond_value) return std::nullopt;
    }
    std::optional<detail::ElementPeek> then_value = detail::held_peek(in, app, app.args[1]);
    if (!then_value) return std::nullopt;
    std::optional<detail::ElementPeek> else_value = detail::held_peek(in, app, app.args[2]);
    if (!else_value) return std::nullopt;
    const bool true_or_error = general->never_false();
    CompiledExpr f =
        cond_value ? writes_like(make_compiled(HeldBranches{std::move(*cond_value), std::move(*then_value),
                                                            std::move(*else_value), app.args[1].id(), app.args[2].id(),
                                                            general}),
                                 general)
                   : writes_like(make_compiled(PeekedBranches{args[0], std::move(*then_value), std::move(*else_value),
                                                              app.args[1].id(), app.args[2].id(), general}),
                                 general);
    return true_or_error ? never_false(std::move(f)) : f;
}

} // namespace tavix::engine::evaluator
