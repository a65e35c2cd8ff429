// Fused closures: the commonest shapes of guards, values and updates compiled into one closure
// each instead of one per expression. Which family an application goes to; fused.hpp lists the
// families and their files.
#include "engine/evaluator/fused.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator::fused {

// Tests run in order and the first shape that fits wins; an empty result means that no fused
// closure is offered. A branch written as a plain return ends the search whatever its helper
// gives, while the nested ifs go on when the helper declines.
std::optional<CompiledExpr> FusedCompiler::compile() {
    const std::string_view op = app_.opcode.view();
    if (op == "not" && args_.size() == 1 && runtime::fast_paths().boolean_answers) return negation();
    // Asked before the operator is looked at, so an application computed_value() accepts never
    // reaches the families below.
    if (runtime::fast_paths().held_definitions)
        if (std::optional<CompiledExpr> computed = computed_value()) return computed;
    if (op == "iadd")
        if (std::optional<CompiledExpr> added = sum()) return added;
    // Record and tuple building accept any number of arguments, so they have to come before the
    // two-argument test.
    if (op == "Rec") return record_build();
    if (op == "Tup" && runtime::fast_paths().kept_tuples) return tuple_build();
    if (op == "with" && args_.size() == 3) return record_with();
    if (op == "size" && args_.size() == 1) return counted();
    if (op == "fold" && args_.size() == 3 && runtime::fast_paths().folds) return folded(false);
    if (op == "foldl" && args_.size() == 3 && runtime::fast_paths().folds) return folded(true);
    // Everything below takes exactly two operands. A three-argument fold with the folds switch off
    // also stops here.
    if (args_.size() != 2) return std::nullopt;
    if (op == "concat" && runtime::fast_paths().slice_views)
        if (std::optional<CompiledExpr> joined = joined_slices()) {
            TAVIX_PATH_SERVED(slice_views);
            return joined;
        }
    if (op == "union" || op == "exclude")
        if (std::optional<CompiledExpr> one = one_element_update(op == "union")) return one;
    if (op == "field")
        if (std::optional<CompiledExpr> field = field_value()) return field;
    if (op == "contains" && runtime::fast_paths().set_membership) return membership();
    if (std::optional<Comparison> c = comparison_of(op)) {
        // Only equality and inequality try the views: filter, then map, then slice. If all decline
        // or are switched off, the plain comparison below gets the same operator.
        if (*c == Comparison::Eq || *c == Comparison::Neq) {
            // (Counted where compiled: each view's closure answers or falls back in its own way.)
            if (runtime::fast_paths().filter_views)
                if (std::optional<CompiledExpr> view = filter_equality(*c)) {
                    TAVIX_PATH_SERVED(filter_views);
                    return view;
                }
            if (runtime::fast_paths().map_views)
                if (std::optional<CompiledExpr> view = map_equality(*c)) {
                    TAVIX_PATH_SERVED(map_views);
                    return view;
                }
            if (runtime::fast_paths().slice_views)
                if (std::optional<CompiledExpr> view = slice_equality(*c)) {
                    TAVIX_PATH_SERVED(slice_views);
                    return view;
                }
        }
        return comparison(*c);
    }
    // The three walks share one builder, and only the Walk value tells them apart.
    if (op == "forall") return over_range(Walk::Every);
    if (op == "exists") return over_range(Walk::Some);
    if (op == "filter") return over_range(Walk::Select);
    return std::nullopt;
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

// The FusedCompiler is a temporary destroyed when this statement ends, so a returned closure must
// not point back into it.
std::optional<CompiledExpr> detail::compile_fused(Interpreter& in, const ir::TavixApp& app,
                                                  const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    return fused::FusedCompiler(in, app, args, fn).compile();
}

} // namespace tavix::engine::evaluator
