// Comparisons of sums: `cmp(t0 + t1 + ... + tn, x)` whose terms are held integers or `ite`s of
// them over comparisons of held operands, answered from the peeked words in one pass.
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
            if (const std::optional<bool> r = peeked(env)) return Value::boolean(*r);
        return call(general, env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata())
            if (const std::optional<bool> r = peeked(env)) return *r ? Truth::True : Truth::False;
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
