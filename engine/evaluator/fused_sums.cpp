// Sums: `cmp(t0 + t1 + ... + tn, x)` whose terms are held integers or `ite`s of them over
// comparisons of held operands, answered from the peeked words in one pass; chains of additions
// in one loop; `ite`s whose branches are held, given without calling a branch.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

// A term of a sum answered from the words: an operand held where it is, or `ite(c, a, b)` of
// two such operands whose condition is a comparison of held operands (`compared`) or a guard
// that answers from what is held (`peeked`).
struct SumTerm {
    std::optional<JunctionTerm> compared;
    CompiledExpr peeked; // null unless the condition is such a guard
    JunctionSide value;  // the plain term, or the then-branch
    JunctionSide other;  // the else-branch
    // The commonest count, `ite(x[k] == c, a, b)` (or `!=`): a flat row's slot at a literal
    // key against an inline literal, two inline integer literals: answered from the slot's word
    // where it is inline, without the sides' dispatch; `compared` where it is not.
    const VariableRegister* reg = nullptr; // null: not such a term
    bool by_index = false;
    bool equal = false; // `eq`, else `neq`
    std::int64_t key = 0;
    Value literal;
    std::int64_t then_int = 0;
    std::int64_t else_int = 0;

    // The integer the term adds where its slot's word decides it, else null.
    [[gnu::always_inline]] std::optional<std::int64_t> quick() const noexcept {
        if (!reg->flat_live) return std::nullopt;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return std::nullopt;
        const int slot = shape.slot_of_integer(key);
        if (slot < 0) return std::nullopt;
        const Value& w = reg->words[static_cast<std::size_t>(slot)];
        if (!w.is_inline()) return std::nullopt;
        return w.identical(literal) == equal ? then_int : else_int;
    }
};

namespace {

// `cmp(t0 + t1 + ... + tn, x)` (or `cmp(x, sum)`), the sum a left-nested chain of `iadd`s
// whose terms are `SumTerm`s and `x` held: each term peeked in order (an `ite`'s condition,
// then the branch it takes), the inline integers added while every partial sum is inline, as
// each level's addition gives it, and the sum compared with `x`'s word. Anything the words do
// not decide (a term not held now, a word that is not an inline integer, a condition that is
// not a Boolean) and step metadata being collected (an `ite` records its branch) evaluate the
// comparison whole through `general`, which gives what it always gives: the peeks had no
// effects.
struct SummedComparison {
    Comparison c;
    bool sum_left; // cmp(sum, x), else cmp(x, sum)
    std::vector<SumTerm> terms;
    JunctionSide side;
    CompiledExpr general;
    bool texts = runtime::fast_paths().texts;

    [[gnu::always_inline]] std::optional<bool> peeked(Env& env) const noexcept {
        std::int64_t sum = 0;
        for (const SumTerm& t : terms) {
            if (t.reg != nullptr)
                if (const std::optional<std::int64_t> q = t.quick()) {
                    // Both inline (61 bits): the sum fits, and is kept only while it is inline.
                    sum += *q;
                    if (sum < Value::kInlineMin || sum > Value::kInlineMax) return std::nullopt;
                    continue;
                }
            const JunctionSide* from = &t.value;
            if (t.compared) {
                const std::optional<bool> taken = junction_compare(*t.compared, texts);
                if (!taken) return std::nullopt;
                if (!*taken) from = &t.other;
            } else if (t.peeked) {
                const Truth taken = t.peeked->peek(env);
                if (taken == Truth::Other) return std::nullopt;
                if (taken == Truth::False) from = &t.other;
            }
            const Value* w = from->peek();
            if (w == nullptr || !inline_int(*w)) return std::nullopt;
            // Both inline (61 bits): the sum fits, and is kept only while it is inline itself.
            sum += w->int_value();
            if (sum < Value::kInlineMin || sum > Value::kInlineMax) return std::nullopt;
        }
        const Value* x = side.peek();
        if (x == nullptr) return std::nullopt;
        const Value total = Value::integer(sum);
        return sum_left ? compare_inline(c, total, *x) : compare_inline(c, *x, total);
    }

    EvalResult operator()(Env& env) const {
        if (!env.storage->collects_metadata())
            if (const std::optional<bool> r = peeked(env)) {
                TAVIX_PATH_SERVED(summed_comparisons);
                return Value::boolean(*r);
            }
        TAVIX_PATH_FELL_BACK(summed_comparisons);
        return call(general, env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata())
            if (const std::optional<bool> r = peeked(env)) {
                TAVIX_PATH_SERVED(summed_comparisons);
                return *r ? Truth::True : Truth::False;
            }
        TAVIX_PATH_FELL_BACK(summed_comparisons);
        return evaluate_truth(general, env, out);
    }
    Truth peek(Env& env) const noexcept {
        if (env.storage->collects_metadata()) return Truth::Other;
        if (const std::optional<bool> r = peeked(env)) return *r ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

// Marks `t` as the commonest count where its condition and branches are of that shape.
void quick_term(SumTerm& t, const JunctionSide& then_value, const JunctionSide& else_value) {
    using Form = JunctionSide::Form;
    if (!t.compared || (t.compared->c != Comparison::Eq && t.compared->c != Comparison::Neq)) return;
    const JunctionSide& slot = t.compared->lhs;
    const JunctionSide& literal = t.compared->rhs;
    if (slot.form != Form::Slot || literal.form != Form::Literal || then_value.form != Form::Literal ||
        else_value.form != Form::Literal || !inline_int(then_value.held.literal) ||
        !inline_int(else_value.held.literal))
        return;
    t.reg = slot.reg;
    t.by_index = slot.by_index;
    t.equal = t.compared->c == Comparison::Eq;
    t.key = slot.key;
    t.literal = literal.held.literal;
    t.then_int = then_value.held.literal.int_value();
    t.else_int = else_value.held.literal.int_value();
}

} // namespace

// A comparison one of whose operands is a sum of held terms and the other held
// (`SummedComparison`); nothing for other shapes.
std::optional<CompiledExpr> FusedCompiler::summed_comparison(Comparison c) {
    std::vector<SumTerm> terms;
    bool sum_left = true;
    if (!sum_terms(app_.args[0], terms)) {
        terms.clear();
        if (!sum_terms(app_.args[1], terms)) return std::nullopt;
        sum_left = false;
    }
    std::optional<JunctionSide> side = junction_side(app_.args[sum_left ? 1 : 0]);
    if (!side) return std::nullopt;
    // What the comparison is compiled to otherwise, for whatever the words do not decide.
    std::optional<CompiledExpr> general = comparison(c);
    if (!general) general = fused_comparison(c, operand(app_.args[0]), operand(app_.args[1]), fn_);
    return make_compiled(SummedComparison{c, sum_left, std::move(terms), std::move(*side), std::move(*general)});
}

// The terms of `e` where it is a left-nested chain of at most 32 `iadd`s, each term an
// operand held where it is or an `ite` of two over a condition that answers from the words.
bool FusedCompiler::sum_terms(const TavixEx& e, std::vector<SumTerm>& terms) {
    constexpr std::size_t kMostLevels = 32;
    std::vector<const TavixApp*> chain;
    for (const TavixApp* a = plain_app(e, "iadd", 2); a != nullptr; a = plain_app(a->args[0], "iadd", 2)) {
        if (chain.size() == kMostLevels) return false;
        chain.push_back(a);
    }
    if (chain.empty()) return false;
    if (!sum_term(chain.back()->args[0], terms)) return false;
    for (std::size_t i = chain.size(); i-- > 0;)
        if (!sum_term(chain[i]->args[1], terms)) return false;
    return true;
}

bool FusedCompiler::sum_term(const TavixEx& e, std::vector<SumTerm>& terms) {
    SumTerm t;
    if (const TavixApp* ite = plain_app(e, "ite", 3)) {
        std::optional<JunctionSide> then_value = junction_side(ite->args[1]);
        std::optional<JunctionSide> else_value = then_value ? junction_side(ite->args[2]) : std::nullopt;
        if (!else_value) return false;
        t.compared = junction_term(ite->args[0]);
        if (!t.compared) {
            CompiledExpr cond = in_.compile(ite->args[0]);
            if (!cond->has_peek() || cond->writes() != Writes::Nothing) return false;
            t.peeked = std::move(cond);
        }
        quick_term(t, *then_value, *else_value);
        t.value = std::move(*then_value);
        t.other = std::move(*else_value);
    } else {
        std::optional<JunctionSide> value = junction_side(e);
        if (!value) return false;
        t.value = std::move(*value);
    }
    terms.push_back(std::move(t));
    return true;
}

} // namespace tavix::engine::evaluator::fused

// Held branches and chains of additions, which the general compiler tries for `ite` and `iadd`
// (compile_internal.hpp).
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

namespace {

// `iadd(iadd(iadd(t0, t1), t2), ...)` as users sum terms (a count of `ite`s): the terms
// evaluated left to right and added in one loop, without a closure and a result per level.
// Each level does what its own closure does: the sum of two inline integers in place, anything
// else through the operator, an error without a trace named by that level's application.
struct SumChain {
    // A term `ite(c, a, b)` of two integer literals whose condition answers from what is held
    // (`peek`): the branch's literal, the branch recorded, without the term's closure.
    struct Counted {
        CompiledExpr cond;
        Value then_value;
        Value else_value;
        IrId then_id;
        IrId else_id;
    };
    std::vector<CompiledExpr> terms;            // t0, t1, ...
    std::vector<std::optional<Counted>> counts; // as many
    std::vector<IrId> levels;                   // the application adding terms[i + 1], innermost first
    EagerOpFn fn;

    EvalResult operator()(Env& env) const {
        TAVIX_PATH_SERVED(sum_chains);
        EvalResult sum = call(terms[0], env);
        if (!sum) {
            if (sum.error().trace().empty()) sum.error().with_reference(levels[0]);
            return sum;
        }
        for (std::size_t i = 1; i < terms.size(); ++i) {
            if (const std::optional<Counted>& c = counts[i]) {
                const Truth t = c->cond->peek(env);
                if (t != Truth::Other) {
                    detail::record_branch(env, t == Truth::True ? c->then_id : c->else_id);
                    const Value& v = t == Truth::True ? c->then_value : c->else_value;
                    if (sum->is_inline() && sum->kind() == runtime::Kind::Int) {
                        *sum = Value::integer(sum->int_value() + v.int_value());
                        continue;
                    }
                    sum = detail::apply_two(env, fn, std::move(*sum), v);
                    if (!sum) {
                        if (sum.error().trace().empty()) sum.error().with_reference(levels[i - 1]);
                        return sum;
                    }
                    continue;
                }
            }
            EvalResult term = call(terms[i], env);
            if (!term) {
                if (term.error().trace().empty()) term.error().with_reference(levels[i - 1]);
                return term;
            }
            if (sum->is_inline() && term->is_inline() && detail::both_ints(*sum, *term)) {
                *sum = Value::integer(sum->int_value() + term->int_value());
                continue;
            }
            sum = detail::apply_two(env, fn, std::move(*sum), std::move(*term));
            if (!sum) {
                if (sum.error().trace().empty()) sum.error().with_reference(levels[i - 1]);
                return sum;
            }
        }
        return sum;
    }
};

} // namespace

std::optional<CompiledExpr> detail::compile_sum_chain(Interpreter& in, const TavixApp& app, const CompiledExpr& last,
                                                      const EagerOpFn& fn) {
    // Every level of a chain is compiled (each is an operand of the next): an addition with more
    // than `kMaxLevels` levels at and below it takes the general closure (a deep chain fuses
    // its lowest levels only), so that no level walks or holds more than that.
    constexpr std::size_t kMaxLevels = 32;
    std::vector<const TavixApp*> chain{&app};
    while (true) {
        const TavixApp* inner = chain.back()->args[0].as<TavixApp>();
        if (inner == nullptr || inner->opcode.view() != "iadd" || inner->args.size() != 2 ||
            in.table.find(inner->id) != nullptr || in.var_storage->is_site(inner->id))
            break;
        if (chain.size() == kMaxLevels) return std::nullopt;
        chain.push_back(inner);
    }
    if (chain.size() < 2) return std::nullopt;
    // An integer literal in an inline word, not a site.
    auto literal = [&in](const ir::TavixEx& e) -> std::optional<Value> {
        const auto* i = e.as<ir::TavixInt>();
        if (i == nullptr || in.var_storage->is_site(e.id()) || !Value::integer(i->value).is_inline())
            return std::nullopt;
        return Value::integer(i->value);
    };
    auto counted = [&](const ir::TavixEx& e) -> std::optional<SumChain::Counted> {
        const TavixApp* ite = e.as<TavixApp>();
        if (ite == nullptr || ite->opcode.view() != "ite" || ite->args.size() != 3 ||
            in.table.find(ite->id) != nullptr || in.var_storage->is_site(ite->id))
            return std::nullopt;
        std::optional<Value> then_value = literal(ite->args[1]);
        std::optional<Value> else_value = literal(ite->args[2]);
        if (!then_value || !else_value) return std::nullopt;
        CompiledExpr cond = in.compile(ite->args[0]);
        if (!cond->has_peek() || cond->writes() != Writes::Nothing) return std::nullopt;
        return SumChain::Counted{std::move(cond), std::move(*then_value), std::move(*else_value), ite->args[1].id(),
                                 ite->args[2].id()};
    };
    SumChain sum{{}, {}, {}, fn};
    sum.terms.push_back(in.compile(chain.back()->args[0]));
    sum.counts.emplace_back();
    for (std::size_t i = chain.size(); i-- > 0;) {
        sum.terms.push_back(i == 0 ? last : in.compile(chain[i]->args[1]));
        sum.counts.push_back(counted(chain[i]->args[1]));
        sum.levels.push_back(chain[i]->id);
    }
    return make_compiled(std::move(sum));
}

} // namespace tavix::engine::evaluator
