// Junctions: an `or` of alternatives, each a comparison or an `and` of comparisons and of `or`s
// of comparisons, their operands held where they are, answered from the peeked words in one pass.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

// One side of a comparison in a junction: an element read whose key is held (a flat row's slot
// at a literal key, say) or an operand held where it is. The commonest sides are read without
// the general peek's dispatch: a literal, a bound name's cell, a parameter's register, and a flat
// row's slot at a literal key or at the key a cell or a register holds; a row that is not live,
// or any other side, is peeked the general way.
struct JunctionSide {
    enum class Form : std::uint8_t { Literal, Cell, Parameter, Slot, SlotAtCell, SlotAtParameter, General };
    Form form = Form::General;
    bool by_index = false;
    std::int64_t key = 0; // Slot's literal key
    const BindingCell* cell = nullptr;
    const Register* param = nullptr;
    const VariableRegister* reg = nullptr;
    std::optional<ElementRead> read;
    Operand held;

    [[gnu::always_inline]] const Value* peek() const noexcept {
        switch (form) {
        case Form::Literal:
            return &held.literal;
        case Form::Cell:
            return cell->slot && *cell->slot ? &**cell->slot : nullptr;
        case Form::Parameter:
            return param->slot ? &*param->slot : nullptr;
        case Form::Slot:
            return reg->flat_live ? slot_word(key) : general();
        case Form::SlotAtCell:
            if (!reg->flat_live) return general();
            if (!cell->slot || !*cell->slot || !(**cell->slot).is(runtime::Kind::Int)) return nullptr;
            return slot_word((**cell->slot).int_value());
        case Form::SlotAtParameter:
            if (!reg->flat_live) return general();
            if (!param->slot || !param->slot->is(runtime::Kind::Int)) return nullptr;
            return slot_word(param->slot->int_value());
        case Form::General:
            break;
        }
        return general();
    }

private:
    [[gnu::always_inline]] const Value* slot_word(std::int64_t k) const noexcept {
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return nullptr;
        const int slot = shape.slot_of_integer(k);
        return slot >= 0 ? &reg->words[static_cast<std::size_t>(slot)] : nullptr;
    }
    [[gnu::noinline]] const Value* general() const noexcept { return read ? read->peek() : held.peek(); }
};

struct JunctionTerm {
    Comparison c;
    JunctionSide lhs;
    JunctionSide rhs;
};

namespace {

// A conjunct of an alternative: one comparison, or an `or` of them.
struct JunctionGroup {
    std::vector<JunctionTerm> terms;
};

// An `or` of comparisons answered from the words its operands peek: True at the first that
// holds, False when none does, Other where a word cannot decide one (`eq` and `neq` where a
// text is involved answer as a fused comparison answers them, with `texts`). Inlined into each
// caller: a call here is dearer on a lock's guard.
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

    // True or False where the words decide every comparison asked; Other where one is not.
    [[gnu::always_inline]] Truth answer() const noexcept {
        for (const std::vector<JunctionGroup>& conjuncts : alternatives) {
            Truth all = Truth::True;
            for (const JunctionGroup& g : conjuncts) {
                all = group_answer(g, texts);
                if (all != Truth::True) break;
            }
            if (all != Truth::False) return all;
        }
        return Truth::False;
    }

    Truth truth(Env& env, EvalResult& out) const {
        if (!env.storage->collects_metadata()) [[likely]]
            if (const Truth v = answer(); v != Truth::Other) return v;
        return evaluate_truth(general, env, out);
    }
};

} // namespace

// An `or` of alternatives over comparisons of held operands (`SlotAlternatives`); nothing for
// other shapes. `general` is the application's own closure.
std::optional<CompiledExpr> FusedCompiler::junctions(const CompiledExpr& general) {
    if (app_.opcode.view() != "or" || !alternatives_shape()) return std::nullopt;
    return alternatives(general);
}

namespace {

// A side a junction may peek, as written: a name, a literal, or an element read.
bool side_shape(const TavixEx& e) {
    if (e.as<ir::TavixName>() != nullptr || e.as<ir::TavixInt>() != nullptr || e.as<ir::TavixBool>() != nullptr ||
        e.as<ir::TavixStr>() != nullptr)
        return true;
    const TavixApp* a = e.as<TavixApp>();
    if (a == nullptr || a->args.size() != 2) return false;
    const std::string_view op = a->opcode.view();
    return op == "get" || op == "nth" || op == "item";
}

bool comparison_shape(const TavixEx& e) {
    const TavixApp* a = e.as<TavixApp>();
    return a != nullptr && a->args.size() == 2 && comparison_of(a->opcode.view()) && side_shape(a->args[0]) &&
           side_shape(a->args[1]);
}

// A conjunct of an alternative: a comparison, or an `or` of them.
bool group_shape(const TavixEx& e) {
    if (comparison_shape(e)) return true;
    const TavixApp* a = e.as<TavixApp>();
    if (a == nullptr || a->opcode.view() != "or" || a->args.empty()) return false;
    for (const TavixEx& d : a->args)
        if (!comparison_shape(d)) return false;
    return true;
}

} // namespace

// Whether this `or` is written as `SlotAlternatives` takes it (its operands aside, which only
// compiling them tells): looked at before anything is compiled for it.
bool FusedCompiler::alternatives_shape() const {
    bool conjunction = false;
    for (const TavixEx& d : app_.args) {
        if (comparison_shape(d)) continue;
        const TavixApp* a = d.as<TavixApp>();
        if (a == nullptr || a->opcode.view() != "and") return false;
        for (const TavixEx& c : a->args)
            if (!group_shape(c)) return false;
        conjunction = true;
    }
    return conjunction;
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
        if (s.reg != nullptr && !read->one_based) {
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
