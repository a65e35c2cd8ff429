// Conjunctions of actions that take their snapshot only where a conjunct can write what it keeps
// (switch `lazy_snapshot`), none for a last conjunct that puts back what it wrote
// (`self_undoing_conjuncts`), led by a first conjunct that answers from what is held
// (`leading_guards`).
#include "engine/evaluator/compile_internal.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

// `actionAll` whose snapshot waits for the first conjunct that may write. Only a false
// conjunct makes it put back what was written, so once every conjunct left yields true or an
// error (assignments), what they write needs no snapshot: they count as writing nothing here.
CompiledExpr detail::conjunction_with_late_snapshot(std::vector<CompiledExpr> args) {
    std::vector<Writes> writes(args.size(), Writes::Nothing);
    bool can_be_false = false;
    for (std::size_t i = args.size(); i-- > 0;) {
        can_be_false = can_be_false || !args[i]->never_false();
        if (can_be_false) writes[i] = args[i]->writes();
    }
    // Without step metadata, the last conjunct that may be false needs no snapshot of its own
    // where a false one puts back what it wrote (`or` of actions, say; switch
    // `self_undoing_conjuncts`): only those before it that write do.
    std::vector<Writes> plain_writes = writes;
    if (runtime::fast_paths().self_undoing_conjuncts)
        for (std::size_t i = args.size(); i-- > 0;)
            if (!args[i]->never_false()) {
                // (Counted where compiled: the conjunction's snapshot then waits for the writes
                // before it.)
                TAVIX_PATH_TOOK(self_undoing_conjuncts, args[i]->rolls_back());
                if (args[i]->rolls_back()) plain_writes[i] = Writes::Nothing;
                break;
            }
    // The conjuncts before the first that may write, without and with step metadata.
    auto before = [&](bool collecting) {
        const std::vector<Writes>& w = collecting ? writes : plain_writes;
        std::size_t i = 0;
        while (i < w.size() && w[i] != Writes::Anything && !(collecting && w[i] == Writes::Metadata)) ++i;
        return i;
    };
    const Writes all = writes_of(args);
    struct Conjunction {
        std::vector<CompiledExpr> args;
        std::size_t before;
        std::size_t before_collecting;
        EvalResult operator()(Env& env) const {
            EvalResult out; // the one result object, returned in place
            const Truth done = action_all_with_late_snapshot(env, args, before, before_collecting, out);
            if (done != Truth::Other) *out = Value::boolean(done == Truth::True);
            return out;
        }
        Truth truth(Env& env, EvalResult& out) const {
            return action_all_with_late_snapshot(env, args, before, before_collecting, out);
        }
    };
    // Led by a guard that answers from what is held and writes nothing: its false is the
    // conjunction's, with nothing evaluated after it, and once it held the rest is the others'
    // (a binding asks it for each candidate).
    struct GuardedConjunction : Conjunction {
        Truth peek(Env& env) const noexcept {
            return args.front()->peek(env) == Truth::False ? Truth::False : Truth::Other;
        }
        const CompiledExprFn* lead() const noexcept { return args.front().get(); }
        Truth rest(Env& env, EvalResult& out) const {
            return action_all_after_first(env, args, before, before_collecting, out);
        }
    };
    const std::size_t plain = before(false);
    const std::size_t collecting = before(true);
    const bool guarded = runtime::fast_paths().leading_guards && !args.empty() && args.front()->has_peek() &&
                         args.front()->writes() == Writes::Nothing;
    // A false conjunct before the snapshot wrote nothing, one after it restores the snapshot.
    CompiledExpr f =
        rolling_back(with_writes(guarded ? make_compiled(GuardedConjunction{{std::move(args), plain, collecting}})
                                         : make_compiled(Conjunction{std::move(args), plain, collecting}),
                                 all),
                     true);
    return can_be_false ? f : never_false(std::move(f));
}

} // namespace tavix::engine::evaluator
