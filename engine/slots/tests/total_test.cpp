#include "engine/checker/tests/models/parsed.hpp"
#include "engine/slots/tests/differential.hpp"
#include "engine/slots/total.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::slots::total_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using detail::Total;
using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using tavix::testing::ir::ParsedSpec;

// Names the analysis is told of: `i` and `j` integers held in place, `b` a Boolean, `s` a set,
// `e` an element of some set, anything else not held in place; of a record `r` held in place, the
// field "n" an integer (any other field, or a field of anything else, not known).
detail::TotalNames names(const std::vector<ir::IrId>& defined, const std::vector<ir::IrId>& calls = {},
                         const TavixEx* lambda = nullptr) {
    detail::TotalNames n;
    // `calls` call `lambda`, whose parameters its body names by their own names.
    n.called = [calls, lambda](const ir::TavixApp& app) -> const ir::TavixLambda* {
        for (const ir::IrId c : calls)
            if (c == app.id) return lambda->as<ir::TavixLambda>();
        return nullptr;
    };
    n.param = [lambda](const TavixEx& e) -> std::optional<ir::IrId> {
        if (lambda == nullptr) return std::nullopt;
        for (const ir::TavixLambdaParameter& p : lambda->as<ir::TavixLambda>()->params)
            if (p.name.view() == e.as<ir::TavixName>()->name.view()) return p.id;
        return std::nullopt;
    };
    n.name = [](const TavixEx& e) {
        const std::string name(e.as<ir::TavixName>()->name.view());
        if (name == "i" || name == "j") return Total::Int;
        if (name == "b") return Total::Bool;
        if (name == "s") return Total::Set;
        if (name == "e") return Total::Element;
        return Total::No;
    };
    n.part = [](const TavixEx& e) {
        const ir::TavixApp& f = *e.as<ir::TavixApp>();
        const ir::TavixName* whole = f.args[0].as<ir::TavixName>();
        const ir::TavixStr* field = f.args[1].as<ir::TavixStr>();
        return whole != nullptr && whole->name.view() == "r" && field != nullptr && field->value.view() == "n"
                   ? Total::Int
                   : Total::No;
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
    // `above(a, c) = a > c`.
    const TavixEx above = b.lambda({"a", "c"}, [](B& b) { return b.app("igt", {b.name("a"), b.name("c")}); });
    const TavixEx of_ints = b.app("above", {i(), j()});
    const TavixEx of_sum = b.app("above", {b.app("iadd", {i(), j()}), j()});
    const TavixEx of_sets = b.app("above", {b.builtin("s"), j()});
    const TavixEx too_few = b.app("above", {i()});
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
        {"a set held", b.builtin("s"), Total::Set},
        {"a set asked for an integer", b.app("contains", {b.builtin("s"), i()}), Total::Bool},
        {"a set asked for an element", b.app("in", {b.builtin("e"), b.builtin("s")}), Total::Bool},
        {"a set asked for a sum (it may overflow)", b.app("contains", {b.builtin("s"), b.app("iadd", {i(), j()})}),
         Total::No},
        {"an integer asked as a set", b.app("contains", {i(), j()}), Total::No},
        {"an equality of sets (their elements may not compare)", b.app("eq", {b.builtin("s"), b.builtin("s")}),
         Total::No},
        {"an equality of elements", b.app("eq", {b.builtin("e"), b.builtin("e")}), Total::No},
        {"a record's integer field held", b.app("igt", {b.app("field", {b.builtin("r"), b.str("n")}), i()}),
         Total::Bool},
        {"a record's field not known", b.app("field", {b.builtin("r"), b.str("m")}), Total::No},
        {"a field of a name not held", b.app("field", {b.builtin("late"), b.str("n")}), Total::No},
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
        {"a call of a total operator on integers", of_ints, Total::Bool},
        {"a call on a sum (it may overflow)", of_sum, Total::No},
        {"a call whose body compares sets", of_sets, Total::No},
        {"a call with too few arguments", too_few, Total::No},
    };
    const detail::TotalNames n = names({called.id(), of_ints.id(), of_sum.id(), of_sets.id(), too_few.id()},
                                       {of_ints.id(), of_sum.id(), of_sets.id(), too_few.id()}, &above);
    for (const Row& r : rows) EXPECT_EQ(detail::total(r.e, n), r.want) << r.what;
}

// Quantifiers and counts over filters of ranges (computed bounds: no set of their own), a constant
// set, and the elements of a state set (predicates of the element, a record's field, a set's
// membership, a call of a user operator), judged by the slot closures and the general ones on every
// state. Where the filter's predicate cannot fail, a quantifier over it ends at its answer in one
// walk; a count is one walk either way. A filtered range past the table's ids has no mask the
// slot closures could build: it is answered only in one walk. Where the predicate may fail past
// the answer (`6 / (k - 2)` at k = 2), the general operators' error is met, not skipped; where the
// quantifier's own lambda fails before its answer, that error is met in both.
io::ParsedTavix one_walk_filters() {
    B b;
    using Body = tavix::testing::Fn<TavixEx(B&)>;
    b.module("oneWalkFilters");
    for (const char* v : {"n", "w", "r", "s", "rec"}) b.var(v);
    const auto assign = [&b](const char* v, TavixEx e) { return b.app("assign", {b.name(v), std::move(e)}); };
    const auto keep = [&b](const char* v) { return b.app("assign", {b.name(v), b.name(v)}); };
    const auto n_plus = [](B& b, int by) { return b.app("iadd", {b.name("n"), b.integer(by)}); };
    const auto divides = [](B& b, int by) {
        return b.app("igt",
                     {b.app("idiv", {b.integer(6), b.app("isub", {b.name("k"), b.integer(by)})}), b.integer(-100)});
    };
    b.def("after", OpQualifier::Def, {"a", "c"}, [](B& b) { return b.app("igt", {b.name("a"), b.name("c")}); });
    b.def("init", OpQualifier::Action, [&](B& b) {
        return b.app("actionAll",
                     {assign("n", b.integer(0)), assign("w", b.integer(0)), assign("r", b.integer(0)),
                      assign("s", b.app("Set", {})), assign("rec", b.app("Rec", {b.str("n"), b.integer(0)}))});
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        int next = 0;
        // Each alternative asked at its own `w`.
        const auto setting = [&](TavixEx value) {
            return b.app("actionAll", {b.app("eq", {b.name("w"), b.integer(next++)}), assign("r", std::move(value)),
                                       keep("n"), keep("w"), keep("s"), keep("rec")});
        };
        const auto over = [&](const char* op, TavixEx domain, const Body& p, const Body& q) {
            return setting(
                b.app("ite", {b.app(op, {b.app("filter", {std::move(domain), b.lambda({"k"}, p)}), b.lambda({"k"}, q)}),
                              b.integer(1), b.integer(2)}));
        };
        const auto counted = [&](TavixEx domain, const Body& p) {
            return setting(b.app("size", {b.app("filter", {std::move(domain), b.lambda({"k"}, p)})}));
        };
        const auto wide = [&](B& b) { return b.app("to", {b.integer(1), n_plus(b, 300)}); };
        const auto narrow = [&](B& b) { return b.app("to", {b.integer(0), b.name("n")}); };
        const Body above_n = [](B& b) { return b.app("igt", {b.name("k"), b.name("n")}); };
        std::vector<TavixEx> alternatives = {
            b.app("actionAll", {b.app("ilt", {b.name("n"), b.integer(3)}), assign("n", n_plus(b, 1)),
                                assign("s", b.app("union", {b.name("s"), b.app("Set", {n_plus(b, 1)})})),
                                assign("rec", b.app("Rec", {b.str("n"), n_plus(b, 1)})), keep("w"), keep("r")}),
            b.app("actionAll",
                  {b.app("ilt", {b.name("w"), b.integer(10)}), assign("w", b.app("iadd", {b.name("w"), b.integer(1)})),
                   keep("n"), keep("r"), keep("s"), keep("rec")}),
            over("exists", wide(b), above_n,
                 [](B& b) {
                     return b.app("eq", {b.name("k"), b.integer(250)});
                 }),
            over(
                "exists", wide(b),
                [](B& b) {
                    return b.app("after", {b.name("k"), b.name("n")});
                },
                [](B& b) {
                    return b.app("eq", {b.name("k"), b.integer(200)});
                }),
            over(
                "forall", wide(b),
                [](B& b) {
                    return b.app("ilte", {b.app("field", {b.name("rec"), b.str("n")}), b.name("k")});
                },
                [](B& b) {
                    return b.app("ilt", {b.name("k"), b.integer(290)});
                }),
            over(
                "exists", wide(b),
                [](B& b) {
                    return b.app("contains", {b.name("s"), b.name("k")});
                },
                [](B& b) {
                    return b.app("eq", {b.name("k"), b.integer(2)});
                }),
            over(
                "exists", b.app("Set", {b.integer(3), b.integer(1), b.integer(2)}),
                [](B& b) {
                    return b.app("ilte", {b.name("k"), b.name("n")});
                },
                [](B& b) {
                    return b.app("eq", {b.name("k"), b.integer(1)});
                }),
            over(
                "forall", b.name("s"),
                [](B& b) {
                    return b.app("igt", {b.name("k"), b.integer(1)});
                },
                [](B& b) {
                    return b.app("ilt", {b.name("k"), b.name("n")});
                }),
            // The predicate fails at 2, past the answer at 0.
            over(
                "exists", b.app("to", {b.integer(0), b.integer(3)}), [&](B& b) { return divides(b, 2); },
                [](B& b) {
                    return b.app("eq", {b.name("k"), b.integer(0)});
                }),
            // The quantifier's lambda fails at 0, before any answer.
            over(
                "exists", narrow(b),
                [](B& b) {
                    return b.app("igte", {b.name("k"), b.integer(0)});
                },
                [](B& b) {
                    return b.app("eq", {b.app("idiv", {b.integer(6), b.name("k")}), b.integer(1)});
                }),
            counted(wide(b), above_n),
            counted(narrow(b), [&](B& b) { return divides(b, 1); }),
        };
        return b.app("actionAny", std::move(alternatives));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return checker::testing_models::parsed(spec, b);
}

TEST(SlotCompiler, QuantifiersAndCountsOverFiltersAnswerInOneWalk) {
    const testing::Tally t = testing::compare(one_walk_filters(), 300);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 40u);
    std::string at;
    for (const auto& [w, n] : t.uncovered_at) at += " " + w;
    for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
    // Every evaluation answered, or left where the general one errs: none for want of a mask.
    EXPECT_EQ(t.uncovered, 0u) << at;
    // The errors met: the predicate past the answer, the lambda before one, the count's predicate.
    EXPECT_GT(t.left, 0u);
}

} // namespace
} // namespace tavix::engine::slots::total_test
