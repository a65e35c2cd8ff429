#include "engine/slots/total.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::slots::total_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using detail::Total;
using engine::ir::TavixEx;

// Names the analysis is told of: `i` and `j` integers held in place, `b` a Boolean, `s` a set
// (no kind it knows), anything else not held in place.
detail::TotalNames names(const std::vector<ir::IrId>& defined) {
    detail::TotalNames n;
    n.name = [](const TavixEx& e) {
        const std::string name(e.as<ir::TavixName>()->name.view());
        if (name == "i" || name == "j") return Total::Int;
        if (name == "b") return Total::Bool;
        return Total::No;
    };
    n.defined = [defined](ir::IrId id) {
        for (const ir::IrId d : defined)
            if (d == id) return true;
        return false;
    };
    return n;
}

TEST(SlotCompiler, TellsWhichExpressionsCannotFail) {
    B b;
    const auto i = [&b] { return b.builtin("i"); };
    const auto j = [&b] { return b.builtin("j"); };
    const TavixEx called = b.app("igt", {i(), j()});
    struct Row {
        const char* what;
        TavixEx e;
        Total want;
    };
    const std::vector<Row> rows = {
        {"an integer literal", b.integer(3), Total::Int},
        {"a Boolean literal", b.boolean(true), Total::Bool},
        {"an integer held", i(), Total::Int},
        {"a name not held in place", b.builtin("late"), Total::No},
        {"a comparison of integers", b.app("ilte", {i(), b.integer(2)}), Total::Bool},
        {"a comparison of a set", b.app("ilt", {b.builtin("s"), i()}), Total::No},
        {"an equality of integers", b.app("eq", {i(), j()}), Total::Bool},
        {"an equality of an integer and a Boolean", b.app("eq", {i(), b.builtin("b")}), Total::No},
        {"connectives of comparisons",
         b.app("and", {b.app("igt", {i(), j()}), b.app("not", {b.builtin("b")}),
                       b.app("or", {b.builtin("b"), b.builtin("b")})}),
         Total::Bool},
        {"a conditional choosing integers", b.app("ite", {b.app("igt", {i(), j()}), i(), j()}), Total::Int},
        {"a conditional of integer and Boolean", b.app("ite", {b.builtin("b"), i(), b.builtin("b")}), Total::No},
        {"a conditional on an integer", b.app("ite", {i(), i(), j()}), Total::No},
        {"a sum (it may overflow)", b.app("iadd", {i(), b.integer(1)}), Total::No},
        {"a quotient (its divisor may be 0)", b.app("ilt", {b.app("idiv", {b.integer(6), i()}), j()}), Total::No},
        {"a connective of a failing part",
         b.app("and", {b.builtin("b"), b.app("eq", {b.app("imod", {i(), j()}), j()})}), Total::No},
        {"a call of a definition", called, Total::No},
        {"an operator with too few arguments", b.app("igt", {i()}), Total::No},
    };
    const detail::TotalNames n = names({called.id()});
    for (const Row& r : rows) EXPECT_EQ(detail::total(r.e, n), r.want) << r.what;
}

} // namespace
} // namespace tavix::engine::slots::total_test
