// Comparisons of held operands, element reads and field reads (`eq`, `neq`, `ilt`, `ilte`,
// `igt`, `igte`), answered from the peeked words; those of a flat row's slot or of a field in it
// with a literal go to the guards (fused_guards.cpp).
#include "engine/evaluator/fused.hpp"

#include <optional>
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

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<CompiledExpr> detail::compile_literal_comparison(Interpreter& in, const ir::TavixApp& app,
                                                               const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    return fused::FusedCompiler(in, app, args, fn).literal_comparison();
}

} // namespace tavix::engine::evaluator
