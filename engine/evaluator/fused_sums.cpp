// Sums: a chain of additions `iadd(iadd(iadd(a, b), c), d)` as one closure over its terms, instead
// of a closure per addition calling a closure per term.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// The most terms one closure adds; a longer chain's inner part is a term of its own (its own
// closure, which adds as many again), so that compiling a long chain is not quadratic.
constexpr std::size_t kMostTerms = 16;

// One term: peeked where it is held, an `ite` of literals answered from its condition, anything
// else through its closure.
struct SumTerm {
    Operand value;
    std::optional<detail::LiteralBranches> choice;
    IrId choice_id = 0;

    // The term's value, or null with its error in `out` (where a value is in `out`, the
    // pointer is into it).
    [[gnu::always_inline]] const Value* evaluate(Env& env, EvalResult& out) const {
        if (choice) {
            const Value* v = choice->taken(env, out);
            // As the `ite`'s own closure names itself.
            if (v == nullptr && out.error().trace().empty()) out.error().with_reference(choice_id);
            return v;
        }
        if (const Value* v = value.peek()) return v;
        out = value.eval(env);
        return out ? &*out : nullptr;
    }
};

// The terms evaluated left to right and added as the nested closures add them: two inline
// integers in a machine word (their sum cannot overflow it), anything else through the operator
// at the addition where it happens, its error named by that addition.
struct Sum {
    std::vector<SumTerm> terms;
    std::vector<IrId> additions; // additions[i - 1] adds terms[i]
    EagerOpFn fn;

    EvalResult operator()(Env& env) const {
        EvalResult out; // the one result object, returned in place
        const Value* v = terms[0].evaluate(env, out);
        if (v == nullptr) return out;
        if (!inline_int(*v)) {
            out = general(env, *v, 1);
            return out;
        }
        std::int64_t sum = v->int_value();
        for (std::size_t i = 1; i < terms.size(); ++i) {
            v = terms[i].evaluate(env, out);
            if (v == nullptr) return out;
            if (!inline_int(*v)) {
                out = general_from(env, Value::integer(sum), i, *v);
                return out;
            }
            sum += v->int_value();
            if (sum < Value::kInlineMin || sum > Value::kInlineMax) [[unlikely]] {
                out = general(env, Value::integer(sum), i + 1);
                return out;
            }
        }
        *out = Value::integer(sum);
        return out;
    }

private:
    // The additions from that of terms[i] on, `acc` what those before gave.
    [[gnu::noinline]] EvalResult general(Env& env, Value acc, std::size_t i) const {
        if (i == terms.size()) return acc;
        EvalResult out;
        const Value* v = terms[i].evaluate(env, out);
        if (v == nullptr) return out;
        return general_from(env, std::move(acc), i, *v);
    }

    // The same, terms[i] evaluated as `term`.
    [[gnu::noinline]] EvalResult general_from(Env& env, Value acc, std::size_t i, Value term) const {
        for (;;) {
            if (inline_int(acc) && inline_int(term)) {
                acc = Value::integer(acc.int_value() + term.int_value());
            } else {
                EvalResult r = detail::apply_two(env, fn, std::move(acc), std::move(term));
                if (!r) {
                    if (r.error().trace().empty()) r.error().with_reference(additions[i - 1]);
                    return r;
                }
                acc = std::move(*r);
            }
            if (++i == terms.size()) return acc;
            EvalResult out;
            const Value* v = terms[i].evaluate(env, out);
            if (v == nullptr) return out;
            term = *v;
        }
    }
};

} // namespace

// `app_` an `iadd` whose first operand is an `iadd` (a plain one: not a site, a state part or a
// user's operator), or one with an `ite` of literals for an operand: its chain as one `Sum`.
std::optional<CompiledExpr> FusedCompiler::sum() {
    if (args_.size() != 2) return std::nullopt;
    auto plain_sum = [this](const TavixEx& e) -> const TavixApp* {
        const TavixApp* a = plain_app(e, "iadd", 2);
        return a != nullptr && !in_.is_state_part(a->id) ? a : nullptr;
    };
    auto literal_choice = [this](const TavixEx& e) -> const TavixApp* {
        const TavixApp* a = plain_app(e, "ite", 3);
        if (a == nullptr || in_.is_state_part(a->id)) return nullptr;
        return detail::literal_value(in_, a->args[1]) && detail::literal_value(in_, a->args[2]) ? a : nullptr;
    };
    // Decided on the expressions before anything is made: an addition of another shape compiles
    // as it did.
    if (plain_sum(app_.args[0]) == nullptr && !literal_choice(app_.args[0]) && !literal_choice(app_.args[1]))
        return std::nullopt;
    // The additions from the outermost in.
    std::vector<const TavixApp*> chain{&app_};
    while (chain.size() + 1 < kMostTerms)
        if (const TavixApp* inner = plain_sum(chain.back()->args[0]))
            chain.push_back(inner);
        else
            break;

    Sum s{{}, {}, fn_};
    auto term = [&](const TavixEx& e) {
        SumTerm t{operand(e), std::nullopt, 0};
        if (const TavixApp* ite = literal_choice(e)) {
            t.choice = detail::LiteralBranches{in_.compile(ite->args[0]), *detail::literal_value(in_, ite->args[1]),
                                               *detail::literal_value(in_, ite->args[2]), ite->args[1].id(),
                                               ite->args[2].id()};
            t.choice_id = ite->id;
        }
        s.terms.push_back(std::move(t));
    };
    term(chain.back()->args[0]);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        term((*at)->args[1]);
        s.additions.push_back((*at)->id);
    }
    return make_compiled(std::move(s));
}

} // namespace tavix::engine::evaluator::fused
