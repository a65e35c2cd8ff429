// The total expressions (total.hpp): literals, names and record fields held in place, comparisons
// of integers, whether a set holds a value, Boolean connectives and conditionals of total parts.
// Arithmetic may overflow and is not total.
#include "engine/slots/total.hpp"

#include <string_view>

namespace tavix::engine::slots::detail {

Total total(const ir::TavixEx& e, const TotalNames& names) {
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
    if (names.defined && names.defined(app.id)) return Total::No;
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    const auto all = [&](Total want) {
        for (const ir::TavixEx& a : app.args)
            if (total(a, names) != want) return false;
        return true;
    };
    if (op == "ilt" || op == "ilte" || op == "igt" || op == "igte")
        return n == 2 && all(Total::Int) ? Total::Bool : Total::No;
    if (op == "eq" || op == "neq") {
        if (n != 2) return Total::No;
        // Of one kind of words (a set's or an element's elements may be of kinds that do not compare).
        const Total a = total(app.args[0], names);
        return (a == Total::Int || a == Total::Bool) && total(app.args[1], names) == a ? Total::Bool : Total::No;
    }
    if (op == "field") return n == 2 && names.part ? names.part(e) : Total::No;
    // A set asked whether it holds any value: no kind of value makes that fail.
    if (op == "contains" || op == "in") {
        if (n != 2) return Total::No;
        const bool set_first = op == "contains";
        return total(app.args[set_first ? 0 : 1], names) == Total::Set &&
                       total(app.args[set_first ? 1 : 0], names) != Total::No
                   ? Total::Bool
                   : Total::No;
    }
    if (op == "and" || op == "or") return n >= 2 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "implies") return n == 2 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "not") return n == 1 && all(Total::Bool) ? Total::Bool : Total::No;
    if (op == "ite") {
        if (n != 3 || total(app.args[0], names) != Total::Bool) return Total::No;
        const Total a = total(app.args[1], names);
        return (a == Total::Int || a == Total::Bool) && total(app.args[2], names) == a ? a : Total::No;
    }
    return Total::No;
}

} // namespace tavix::engine::slots::detail
