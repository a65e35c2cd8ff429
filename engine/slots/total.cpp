// The total expressions (total.hpp): literals, names and record fields held in place, comparisons
// of integers, whether a set holds a value, Boolean connectives, conditionals and calls of user
// operators of total parts.
// Arithmetic may overflow and is not total.
#include "engine/slots/total.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::slots::detail {

namespace {

// How deep calls are followed (a recursive operator is not total past it).
constexpr int kMostCallDepth = 8;

Total total_at(const ir::TavixEx& e, const TotalNames& names, int depth);

// A call of a user operator: its arguments, each total, and its body with its parameters of
// their kinds (any other name as the caller's names tell it).
Total call_total(const ir::TavixApp& app, const TotalNames& names, int depth) {
    if (!names.called || !names.param || depth >= kMostCallDepth) return Total::No;
    const ir::TavixLambda* lambda = names.called(app);
    if (lambda == nullptr || lambda->params.size() != app.args.size()) return Total::No;
    std::vector<std::pair<ir::IrId, Total>> kinds;
    for (std::size_t i = 0; i < app.args.size(); ++i) {
        const Total k = total_at(app.args[i], names, depth);
        if (k == Total::No) return Total::No;
        kinds.emplace_back(lambda->params[i].id, k);
    }
    TotalNames inner = names;
    inner.name = [&names, kinds](const ir::TavixEx& n) {
        if (const std::optional<ir::IrId> p = names.param(n))
            for (const auto& [id, k] : kinds)
                if (id == *p) return k;
        return names.name ? names.name(n) : Total::No;
    };
    return total_at(*lambda->expr, inner, depth + 1);
}

Total total_at(const ir::TavixEx& e, const TotalNames& names, int depth) {
    switch (e.kind()) {
    case ir::ExprKind::Int:
        return Total::Int;
    case ir::ExprKind::Bool:
        return Total::Bool;
    case ir::ExprKind::Name:
        return names.name ? names.name(e) : Total::No;
    case ir::ExprKind::App:
        break;
    default:
        return Total::No;
    }
    const ir::TavixApp& app = *e.as<ir::TavixApp>();
    if (names.defined && names.defined(app.id)) return call_total(app, names, depth);
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    const auto all = [&](Total want) {
        for (const ir::TavixEx& a : app.args)
            if (total_at(a, names, depth) != want) return false;
        return true;
    };
    if (op == "ilt" || op == "ilte" || op == "igt" || op == "igte")
        return n == 2 && all(Total::Int) ? Total::Bool : Total::No;
    if (op == "eq" || op == "neq") {
        if (n != 2) return Total::No;
        // Of one kind of words (a set's or an element's elements may be of kinds that do not compare).
        const Total a = total_at(app.args[0], names, depth);
        return (a == Total::Int || a == Total::Bool) && total_at(app.args[1], names, depth) == a ? Total::Bool
                                                                                                 : Total::No;
    }
    if (op == "field") return n == 2 && names.part ? names.part(e) : Total::No;
    // A set asked whether it holds any value: no kind of value makes that fail.
    if (op == "contains" || op == "in") {
        if (n != 2) return Total::No;
        const bool set_first = op == "contains";
        return total_at(app.args[set_first ? 0 : 1], names, depth) == Total::Set &&
                       total_at(app.args[set_first ? 1 : 0], names, depth) != Total::No
                   ? Total::Bool
                   : Total::No;
    }
    if (op == "and" || op == "or") return n >= 2 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "implies") return n == 2 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "not") return n == 1 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "ite") {
        if (n != 3 || total_at(app.args[0], names, depth) != Total::Bool) return Total::No;
        const Total a = total_at(app.args[1], names, depth);
        return (a == Total::Int || a == Total::Bool) && total_at(app.args[2], names, depth) == a ? a : Total::No;
    }
    return Total::No;
}

} // namespace

Total total(const ir::TavixEx& e, const TotalNames& names) {
    return total_at(e, names, 0);
}

} // namespace tavix::engine::slots::detail
