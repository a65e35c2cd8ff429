// Conditionals: an `ite` whose branches are held where they are (a literal, a variable, a
// parameter, a let's cell, an element read of a held container at a held key), the branch taken
// answered from its peek instead of a call of its closure.
#include "engine/evaluator/fused.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace tavix::engine::evaluator::fused {

namespace {

struct HeldBranch {
    CompiledExpr expr; // its closure, where the peek finds nothing
    std::optional<ElementRead> read;
    Operand operand;

    [[gnu::always_inline]] const Value* peek() const noexcept { return read ? read->peek() : operand.peek(); }
};

// The condition evaluated and the branch recorded as the general `ite` does them.
struct HeldBranches {
    CompiledExpr cond;
    HeldBranch then_branch;
    HeldBranch else_branch;
    IrId then_id;
    IrId else_id;

    EvalResult operator()(Env& env) const {
        EvalResult out; // the one result object, returned in place
        Truth taken = evaluate_truth(cond, env, out);
        if (taken == Truth::Other) {
            if (!out) return out;
            taken = truth_of_value(*out);
        }
        detail::record_branch(env, taken == Truth::True ? then_id : else_id);
        const HeldBranch& b = taken == Truth::True ? then_branch : else_branch;
        if (const Value* v = b.peek())
            *out = *v;
        else
            out = call(b.expr, env);
        return out;
    }
};

} // namespace

// `ite(c, a, b)` with a branch held where it is that is not a literal (an `ite` of two literals
// has its own closure); nothing otherwise.
std::optional<CompiledExpr> FusedCompiler::held_branches() {
    if (args_.size() != 3) return std::nullopt;
    // Decided on the expressions before anything is made: an `ite` of other branches compiles as
    // it did.
    auto may_be_held = [this](const TavixEx& e) {
        if (e.as<ir::TavixName>() != nullptr) return true;
        const TavixApp* a = e.as<TavixApp>();
        if (a == nullptr) return false;
        if (in_.is_state_part(a->id)) return true;
        const std::string_view op = a->opcode.view();
        return a->args.size() == 2 && (op == "get" || op == "nth" || op == "item");
    };
    if (!may_be_held(app_.args[1]) && !may_be_held(app_.args[2])) return std::nullopt;
    auto branch = [this](const TavixEx& e) {
        HeldBranch b{in_.compile(e), std::nullopt, {}};
        if (std::optional<ElementRead> r = element_read(e); r && held_read(*r))
            b.read = std::move(r);
        else
            b.operand = operand(e);
        return b;
    };
    auto held = [](const HeldBranch& b) {
        return b.read.has_value() ||
               (b.operand.from != Operand::From::Closure && b.operand.from != Operand::From::Literal);
    };
    HeldBranch then_branch = branch(app_.args[1]);
    HeldBranch else_branch = branch(app_.args[2]);
    if (!held(then_branch) && !held(else_branch)) return std::nullopt;
    return make_compiled(
        HeldBranches{args_[0], std::move(then_branch), std::move(else_branch), app_.args[1].id(), app_.args[2].id()});
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<CompiledExpr> detail::compile_held_branches(Interpreter& in, const ir::TavixApp& app,
                                                          const std::vector<CompiledExpr>& args) {
    return fused::FusedCompiler(in, app, args, nullptr).held_branches();
}

} // namespace tavix::engine::evaluator
