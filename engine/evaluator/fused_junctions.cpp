// Junctions: `and` of comparisons and of `or`s of comparisons, and `or`s of such alternatives,
// all their operands held, answered from the peeked words in one pass.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// A conjunct: one comparison, or an `or` of them; `general` its own closure.
struct JunctionGroup {
    std::vector<JunctionTerm> terms;
    CompiledExpr general;
};

// An `or` of comparisons answered from the words its operands peek: True at the first that
// holds, False when none does, Other where a word cannot decide one (`eq` and `neq` where a
// text is involved answer as a fused comparison answers them, with `texts`). Inlined into each
// caller: a call here was measured dearer on the filter lock.
[[gnu::always_inline]] inline Truth group_answer(const JunctionGroup& g, bool texts) noexcept {
    for (const JunctionTerm& t : g.terms) {
        const Value* a = t.lhs.peek();
        if (a == nullptr) return Truth::Other;
        const Value* b = t.rhs.peek();
        if (b == nullptr) return Truth::Other;
        std::optional<bool> r = compare_inline(t.c, *a, *b);
        if (!r) {
            if (!texts || (t.c != Comparison::Eq && t.c != Comparison::Neq)) return Truth::Other;
            r = text_equality(*a, *b);
            if (!r) return Truth::Other;
            if (t.c == Comparison::Neq) *r = !*r;
        }
        if (*r) return Truth::True;
    }
    return Truth::False;
}

// `and` of comparisons and `or`s of comparisons (or one `or` of them) whose operands are held:
// each conjunct answered from the words its comparisons peek, in order, the first true one
// ending its `or` and the first false conjunct the whole. A conjunct with a word the peeks
// cannot decide (a slot the row lacks, an operand not held, a word of another kind) is
// evaluated by its own closure, which gives what it always gives: its comparisons peeked
// before had no effects. While step metadata is collected (an `or` records its branch) the
// general closure answers.
struct SlotJunctions {
    std::vector<JunctionGroup> groups;
    CompiledExpr general;

    bool texts = runtime::fast_paths().texts;

    [[gnu::always_inline]] Truth answer(const JunctionGroup& g) const noexcept { return group_answer(g, texts); }

    Truth truth(Env& env, EvalResult& out) const {
        if (env.storage->collects_metadata()) [[unlikely]] {
            TAVIX_PATH_FELL_BACK(slot_junctions);
            return evaluate_truth(general, env, out);
        }
        for (const JunctionGroup& g : groups) {
            Truth v = answer(g);
            TAVIX_PATH_TOOK(slot_junctions, v != Truth::Other);
            if (v == Truth::Other) [[unlikely]] {
                v = evaluate_truth(g.general, env, out);
                if (v == Truth::Other) {
                    if (!out) return v;
                    v = truth_of_value(*out);
                }
            }
            if (v == Truth::False) return v;
        }
        return Truth::True;
    }
};

// `or` of alternatives, each a comparison or an `and` of comparisons and `or`s of comparisons,
// all their operands held (`and(...) or victim[l] != p`): each alternative answered from the
// words its comparisons peek, in order, the first true one ending the whole, as the lazy `or`
// and `and` end. Where a comparison cannot be decided from the words, the whole `or` is
// evaluated by its own closure: the comparisons peeked before had no effects, and every
// alternative before was false. While step metadata is collected (an `or` records its branch)
// the general closure answers.
struct SlotAlternatives {
    // An alternative: its conjuncts, each an `or` of comparisons (a comparison alone is a
    // conjunct of one term, a comparison alternative one such conjunct).
    std::vector<std::vector<JunctionGroup>> alternatives;
    CompiledExpr general;
    bool texts = runtime::fast_paths().texts;

    // A conjunct's `or`, as `SlotJunctions` answers it.
    [[gnu::always_inline]] Truth answer(const JunctionGroup& g) const noexcept { return group_answer(g, texts); }

    // True or False where the words decide every comparison asked; Other where one is not.
    [[gnu::always_inline]] Truth answer() const noexcept {
        for (const std::vector<JunctionGroup>& conjuncts : alternatives) {
            Truth all = Truth::True;
            for (const JunctionGroup& g : conjuncts) {
                all = answer(g);
                if (all != Truth::True) break;
            }
            if (all != Truth::False) return all;
        }
        return Truth::False;
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata()) [[likely]]
            if (const Truth v = answer(); v != Truth::Other) {
                TAVIX_PATH_SERVED(junction_alternatives);
                return v;
            }
        TAVIX_PATH_FELL_BACK(junction_alternatives);
        return evaluate_truth(general, env, out);
    }
};

} // namespace

// `and`/`or` of comparisons of held operands (`junctions`); nothing for other shapes.
// `general` is the application's own closure.
std::optional<CompiledExpr> FusedCompiler::junctions(const CompiledExpr& general) {
    const std::string_view op = app_.opcode.view();
    SlotJunctions j;
    j.general = general;
    if (op == "or") {
        JunctionGroup g;
        g.general = general;
        if (!junction_terms(app_, g.terms)) {
            if (!runtime::fast_paths().junction_alternatives) return std::nullopt;
            return alternatives(general);
        }
        j.groups.push_back(std::move(g));
    } else {
        if (op != "and" || args_.size() != app_.args.size()) return std::nullopt;
        for (std::size_t i = 0; i < app_.args.size(); ++i) {
            JunctionGroup g;
            g.general = args_[i];
            const TavixApp* a = app_.args[i].as<TavixApp>();
            if (a == nullptr || !unswitched(app_.args[i]) || in_.table.find(a->id) != nullptr) return std::nullopt;
            if (a->opcode.view() == "or") {
                if (!junction_terms(*a, g.terms)) return std::nullopt;
            } else {
                std::optional<JunctionTerm> t = junction_term(app_.args[i]);
                if (!t) return std::nullopt;
                g.terms.push_back(std::move(*t));
            }
            j.groups.push_back(std::move(g));
        }
    }
    return writes_like(make_compiled(std::move(j)), general);
}

// This `or` as `SlotAlternatives`; nothing where a disjunct is not a comparison of held
// operands or an `and` of such comparisons and `or`s of them, or none is an `and`.
std::optional<CompiledExpr> FusedCompiler::alternatives(const CompiledExpr& general) {
    SlotAlternatives j;
    j.general = general;
    bool conjunction = false;
    for (const TavixEx& d : app_.args) {
        std::vector<JunctionGroup>& conjuncts = j.alternatives.emplace_back();
        const TavixApp* a = d.as<TavixApp>();
        if (a != nullptr) a = plain_app(d, "and", a->args.size());
        if (a == nullptr) {
            std::optional<JunctionTerm> t = junction_term(d);
            if (!t) return std::nullopt;
            conjuncts.emplace_back().terms.push_back(std::move(*t));
            continue;
        }
        conjunction = true;
        for (const TavixEx& c : a->args) {
            JunctionGroup& g = conjuncts.emplace_back();
            const TavixApp* o = c.as<TavixApp>();
            if (o == nullptr || !unswitched(c) || in_.table.find(o->id) != nullptr) return std::nullopt;
            if (o->opcode.view() == "or") {
                if (!junction_terms(*o, g.terms)) return std::nullopt;
            } else {
                std::optional<JunctionTerm> t = junction_term(c);
                if (!t) return std::nullopt;
                g.terms.push_back(std::move(*t));
            }
        }
    }
    if (!conjunction || app_.args.empty()) return std::nullopt;
    return writes_like(make_compiled(std::move(j)), general);
}

// The disjuncts of `or`, each a comparison of held operands.
bool FusedCompiler::junction_terms(const TavixApp& disjunction, std::vector<JunctionTerm>& terms) {
    if (disjunction.args.empty()) return false;
    for (const TavixEx& d : disjunction.args) {
        std::optional<JunctionTerm> t = junction_term(d);
        if (!t) return false;
        terms.push_back(std::move(*t));
    }
    return true;
}

std::optional<JunctionTerm> FusedCompiler::junction_term(const TavixEx& e) {
    const TavixApp* a = e.as<TavixApp>();
    if (a == nullptr || a->args.size() != 2 || !unswitched(e) || in_.table.find(a->id) != nullptr) return std::nullopt;
    const std::optional<Comparison> c = comparison_of(a->opcode.view());
    if (!c) return std::nullopt;
    std::optional<JunctionSide> lhs = junction_side(a->args[0]);
    if (!lhs) return std::nullopt;
    std::optional<JunctionSide> rhs = junction_side(a->args[1]);
    if (!rhs) return std::nullopt;
    return JunctionTerm{*c, std::move(*lhs), std::move(*rhs)};
}

std::optional<JunctionSide> FusedCompiler::junction_side(const TavixEx& e) {
    using Form = JunctionSide::Form;
    JunctionSide s;
    if (std::optional<ElementRead> read = element_read(e)) {
        const Operand& key = read->key;
        if (key.from == Operand::From::Closure || (!read->flat_reg && read->container.from == Operand::From::Closure))
            return std::nullopt;
        s.by_index = read->by_index;
        s.reg = read->flat_reg.get();
        if (s.reg != nullptr) {
            if (key.from == Operand::From::Literal && key.literal.is(runtime::Kind::Int)) {
                s.form = Form::Slot;
                s.key = key.literal.int_value();
            } else if (key.from == Operand::From::Binding) {
                s.form = Form::SlotAtCell;
                s.cell = key.binding.get();
            } else if (key.from == Operand::From::Parameter) {
                s.form = Form::SlotAtParameter;
                s.param = key.parameter.get();
            }
        }
        s.read = std::move(read);
        return s;
    }
    s.held = operand(e);
    switch (s.held.from) {
    case Operand::From::Closure:
        return std::nullopt;
    case Operand::From::Literal:
        // A text literal is left to the slot guards, which answer it from its kept hash.
        if (!s.held.literal.is_inline()) return std::nullopt;
        s.form = Form::Literal;
        break;
    case Operand::From::Binding:
        s.form = Form::Cell;
        s.cell = s.held.binding.get();
        break;
    case Operand::From::Parameter:
        s.form = Form::Parameter;
        s.param = s.held.parameter.get();
        break;
    default:
        break;
    }
    return s;
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<CompiledExpr> detail::compile_junctions(Interpreter& in, const ir::TavixApp& app,
                                                      const std::vector<CompiledExpr>& args,
                                                      const CompiledExpr& general) {
    return fused::FusedCompiler(in, app, args, nullptr).junctions(general);
}

} // namespace tavix::engine::evaluator
