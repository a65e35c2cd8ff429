// Comparisons of held operands, element reads and field reads (`eq`, `neq`, `ilt`, `ilte`,
// `igt`, `igte`), answered from the peeked words; those of a flat row's slot or of a field in it
// with a literal go to the guards (fused_guards.cpp).
#include "engine/evaluator/fused.hpp"
#include "engine/ir/operator_errors.hpp"
#include "engine/runtime/vector.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tavix::engine::evaluator::fused {

namespace {

// A literal the flat slot guard compares with: an inline word, or a text it answers
// `eq` and `neq` for.
bool guard_literal(Comparison c, const Value& literal) {
    if (literal.is_inline()) return true;
    return runtime::fast_paths().texts && (c == Comparison::Eq || c == Comparison::Neq) &&
           literal.is(runtime::Kind::Str);
}

// `eq(l, slice(list, from, to))` and `neq`, either way round (switch `slice_views`): the operands
// evaluated in the written order, the bounds checked as the operator checks them, then l compared
// with the list's elements from..to where they lie, without building the slice. A list or bound
// of another kind goes to the operators.
struct SliceEquality {
    CompiledExpr other; // l
    CompiledExpr list;
    CompiledExpr from;
    CompiledExpr to;
    EagerOpFn slice;
    EagerOpFn compare;
    IrId slice_id;
    bool negated;     // neq
    bool slice_first; // the slice is the left operand

    // Whether l's items are those of `items` from `start` on (as many as l holds), compared as
    // list equality compares them.
    static bool same_items(const runtime::ValueVector& l, const runtime::ValueVector& items, std::size_t start) {
        const std::span<const Value> a = l.leaf();
        const std::span<const Value> b = items.leaf();
        if (!a.empty() && !b.empty()) {
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!a[i].identical(b[start + i]) && !(a[i] == b[start + i])) return false;
            return true;
        }
        auto at = items.begin();
        for (std::size_t i = 0; i < start; ++i) ++at;
        for (const Value& v : l) {
            if (!v.identical(*at) && !(v == *at)) return false;
            ++at;
        }
        return true;
    }

    Truth failed(EvalResult r, EvalResult& out) const {
        out = std::move(r);
        return Truth::Other;
    }

    Truth truth(Env& env, EvalResult& out) const {
        EvalResult l;
        if (!slice_first) {
            l = call(other, env);
            if (!l) return failed(std::move(l), out);
        }
        EvalResult m = call(list, env);
        if (!m) return failed(std::move(m), out);
        EvalResult a = call(from, env);
        if (!a) return failed(std::move(a), out);
        EvalResult b = call(to, env);
        if (!b) return failed(std::move(b), out);
        const bool in_place = m->is(runtime::Kind::List) && a->is(runtime::Kind::Int) && b->is(runtime::Kind::Int);
        EvalResult sliced = Value::boolean(false);
        std::int64_t start = 0;
        std::int64_t end = 0;
        if (in_place) {
            start = a->as_int();
            end = b->as_int();
            const std::uint64_t n = m->items().size();
            if (start < 0 || start > end || static_cast<std::uint64_t>(end) > n) {
                EvalResult e = std::unexpected(ir::errors::slice_out_of_range(start, end, n));
                e.error().with_reference(slice_id);
                return failed(std::move(e), out);
            }
        } else {
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(*m));
            values.push_back(std::move(*a));
            values.push_back(std::move(*b));
            sliced = slice(env, std::move(values));
            if (!sliced) {
                if (sliced.error().trace().empty()) sliced.error().with_reference(slice_id);
                return failed(std::move(sliced), out);
            }
        }
        if (slice_first) {
            l = call(other, env);
            if (!l) return failed(std::move(l), out);
        }
        if (in_place && l->is(runtime::Kind::List)) {
            const runtime::ValueVector& items = l->items();
            const bool same = items.size() == static_cast<std::uint64_t>(end - start) &&
                              same_items(items, m->items(), static_cast<std::size_t>(start));
            return same != negated ? Truth::True : Truth::False;
        }
        if (in_place)
            sliced = Value::list(m->items().slice(static_cast<std::size_t>(start), static_cast<std::size_t>(end)));
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(slice_first ? std::move(*sliced) : std::move(*l));
        values.push_back(slice_first ? std::move(*l) : std::move(*sliced));
        out = compare(env, std::move(values));
        return Truth::Other;
    }

    EvalResult operator()(Env& env) const {
        EvalResult out = Value::boolean(false);
        const Truth r = truth(env, out);
        if (r == Truth::Other) return out;
        return Value::boolean(r == Truth::True);
    }
};

} // namespace

std::optional<Comparison> comparison_of(std::string_view op) {
    if (op == "eq") return Comparison::Eq;
    if (op == "neq") return Comparison::Neq;
    if (op == "ilt") return Comparison::Lt;
    if (op == "ilte") return Comparison::Lte;
    if (op == "igt") return Comparison::Gt;
    if (op == "igte") return Comparison::Gte;
    return std::nullopt;
}

// A comparison of a computed value (`field(r, "state")`) with a literal: evaluated, then
// answered from the two values where their words or texts decide, without the operator's
// call. Nothing for other shapes.
std::optional<CompiledExpr> FusedCompiler::literal_comparison() {
    const std::optional<Comparison> c = comparison_of(app_.opcode.view());
    if (!c || args_.size() != 2) return std::nullopt;
    Operand a = operand(app_.args[0]);
    Operand b = operand(app_.args[1]);
    using From = Operand::From;
    if ((a.from == From::Closure) == (b.from == From::Closure) || (a.from != From::Literal && b.from != From::Literal))
        return std::nullopt;
    return fused_comparison(*c, std::move(a), std::move(b), fn_);
}

std::optional<CompiledExpr> FusedCompiler::comparison(Comparison c) {
    std::optional<FieldRead> left_field = field_read(app_.args[0]);
    std::optional<FieldRead> right_field = field_read(app_.args[1]);
    if (left_field && right_field) return fused_comparison(c, std::move(*left_field), std::move(*right_field), fn_);
    if (left_field) {
        Operand right_operand = operand(app_.args[1]);
        if (left_field->element && left_field->slots && left_field->element->flat_reg) {
            const Operand::From key = left_field->element->key.from;
            if ((key == Operand::From::Parameter || key == Operand::From::Binding) &&
                right_operand.from == Operand::From::Literal && guard_literal(c, right_operand.literal))
                return flat_field_guard(c, std::move(*left_field), std::move(right_operand), fn_);
        }
        return fused_comparison(c, std::move(*left_field), std::move(right_operand), fn_);
    }
    if (right_field) return fused_comparison(c, operand(app_.args[0]), std::move(*right_field), fn_);
    std::optional<ElementRead> left = element_read(app_.args[0]);
    std::optional<ElementRead> right = element_read(app_.args[1]);
    if (left && right) return fused_comparison(c, std::move(*left), std::move(*right), fn_);
    if (left) {
        Operand right_operand = operand(app_.args[1]);
        const Operand::From key = left->key.from;
        if (left->flat_reg && (key == Operand::From::Parameter || key == Operand::From::Binding) &&
            right_operand.from == Operand::From::Literal && guard_literal(c, right_operand.literal))
            return flat_slot_guard(c, std::move(*left), std::move(right_operand), fn_);
        return fused_comparison(c, std::move(*left), std::move(right_operand), fn_);
    }
    if (right) return fused_comparison(c, operand(app_.args[0]), std::move(*right), fn_);
    Operand a = operand(app_.args[0]);
    Operand b = operand(app_.args[1]);
    // Two names or a name and a literal: nothing to gain from anything else.
    const bool simple = a.from != Operand::From::Closure && b.from != Operand::From::Closure &&
                        (a.from != Operand::From::Literal || b.from != Operand::From::Literal);
    if (!simple) return std::nullopt;
    return fused_comparison(c, std::move(a), std::move(b), fn_);
}

std::optional<CompiledExpr> FusedCompiler::slice_equality(Comparison c) {
    for (std::size_t side = 0; side < 2; ++side) {
        const TavixApp* s = app_.args[side].as<TavixApp>();
        if (s == nullptr || s->opcode.view() != "slice" || s->args.size() != 3 || in_.table.find(s->id) != nullptr ||
            !unswitched(app_.args[side]))
            continue;
        return make_compiled(SliceEquality{args_[1 - side], in_.compile(s->args[0]), in_.compile(s->args[1]),
                                           in_.compile(s->args[2]), compile_eager_op("slice"), fn_, s->id,
                                           c == Comparison::Neq, side == 0});
    }
    return std::nullopt;
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<CompiledExpr> detail::compile_literal_comparison(Interpreter& in, const ir::TavixApp& app,
                                                               const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    return fused::FusedCompiler(in, app, args, fn).literal_comparison();
}

} // namespace tavix::engine::evaluator
