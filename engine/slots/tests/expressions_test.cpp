// The operators' edge cases the models hardly reach (an overflow, a zero divisor, an index out of
// range, an absent key, short-circuit answers, the orders folds visit), each an invariant of a
// small model whose `x` runs over 0..3 and whose map `m` holds 0 and 1, judged by the slot
// closures and the general ones on every state: the same answer, or a leave where the general
// closure errs (never one of the slot compiler's own, and nothing it does not cover).
#include "engine/evaluator/analyses.hpp"
#include "engine/slots/program.hpp"
#include "engine/slots/tests/differential.hpp"
#include "engine/slots/tests/slots_test_support.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::slots::expressions_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using ir::TavixEx;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

enum class Expect : std::uint8_t { Answered, LeavesWhereGeneralErrs };

struct Row {
    const char* name;
    tavix::testing::Fn<TavixEx(B&)> invariant;
    Expect expect;
};

TavixEx x(B& b) {
    return b.name("x");
}
TavixEx i(B& b, std::int64_t v) {
    return b.integer(v);
}
TavixEx app(B& b, const char* op, std::vector<TavixEx> args) {
    return b.app(op, std::move(args));
}
TavixEx lt0(B& b, TavixEx v) {
    return app(b, "ilt", {std::move(v), i(b, 0)});
}

// The set of the integers 0 .. n - 1 written out (a constant set, its mask past one word from 65).
TavixEx up_to(B& b, std::int64_t n) {
    std::vector<TavixEx> items;
    for (std::int64_t k = 0; k < n; ++k) items.push_back(b.integer(k));
    return b.app("Set", std::move(items));
}

// Whether some k in 0..2 and j in 0..1 sum to `target`: a loop holding a loop.
TavixEx sums_reach(B& b, TavixEx target) {
    return app(b, "exists",
               {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"k"}, [target](B& b) {
                    return app(b, "exists",
                               {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"j"}, [target](B& b) {
                                    return app(b, "eq", {app(b, "iadd", {b.name("k"), b.name("j")}), target});
                                })});
                })});
}

io::ParsedTavix spec(const Row& row) {
    B b;
    b.module("edges");
    b.var("x");
    b.var("m");
    b.var("g");
    b.var("l");
    b.var("s");
    b.var("gs");
    b.def("init", OpQualifier::Action, [](B& b) {
        const auto tens = [](B& b) { return app(b, "imul", {b.name("k"), i(b, 10)}); };
        TavixEx x0 = app(b, "assign", {b.name("x"), i(b, 0)});
        TavixEx m = b.name("m");
        TavixEx keyed = app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, tens)});
        TavixEx m0 = app(b, "assign", {std::move(m), std::move(keyed)});
        TavixEx g0 = app(b, "assign", {b.name("g"), i(b, 0)});
        TavixEx l0 = app(b, "assign", {b.name("l"), app(b, "List", {i(b, 0)})});
        TavixEx s0 = app(b, "assign", {b.name("s"), app(b, "Set", {i(b, 0)})});
        TavixEx gs0 = app(b, "assign", {b.name("gs"), i(b, 0)});
        return app(b, "actionAll",
                   {std::move(x0), std::move(m0), std::move(g0), std::move(l0), std::move(s0), std::move(gs0)});
    });
    b.def("step", OpQualifier::Action, [](B& b) {
        const auto parity = [](B& b, std::int64_t r) {
            return app(b, "eq", {app(b, "imod", {x(b), i(b, 2)}), i(b, r)});
        };
        const auto next = [](B& b) { return app(b, "iadd", {x(b), i(b, 1)}); };
        TavixEx below = app(b, "ilt", {x(b), i(b, 3)});
        TavixEx counted = app(b, "assign", {b.name("x"), next(b)});
        TavixEx m = app(b, "assign", {b.name("m"), b.name("m")});
        // An integer at even x, a record at odd: values of two kinds, a general node.
        TavixEx g = b.name("g");
        TavixEx either = app(b, "ite", {parity(b, 1), next(b), app(b, "Rec", {b.str("n"), next(b)})});
        TavixEx g_set = app(b, "assign", {std::move(g), std::move(either)});
        // A list of one item of either kind: a list of general items.
        TavixEx l = b.name("l");
        TavixEx odd = parity(b, 1);
        TavixEx one = app(b, "List", {next(b)});
        TavixEx items =
            app(b, "ite", {std::move(odd), std::move(one), app(b, "List", {app(b, "Rec", {b.str("n"), next(b)})})});
        TavixEx l_set = app(b, "assign", {std::move(l), std::move(items)});
        // A set gaining x + 1, and a set at odd x, an integer at even (a general node).
        TavixEx s = b.name("s");
        TavixEx s_set = app(b, "assign", {std::move(s), app(b, "union", {b.name("s"), app(b, "Set", {next(b)})})});
        TavixEx gs = b.name("gs");
        TavixEx gs_set =
            app(b, "assign", {std::move(gs), app(b, "ite", {parity(b, 0), app(b, "Set", {x(b)}), next(b)})});
        return app(b, "actionAll",
                   {std::move(below), std::move(counted), std::move(m), std::move(g_set), std::move(l_set),
                    std::move(s_set), std::move(gs_set)});
    });
    // Operators for the rows that call them: `twice`, and `deep0` calling `deep1` ... `deep70`,
    // deeper than the slot compiler inlines.
    b.def("twice", OpQualifier::Def, {"n"}, [](B& b) { return app(b, "iadd", {b.name("n"), b.name("n")}); });
    b.def("deep70", OpQualifier::Def, {"n"}, [](B& b) { return b.name("n"); });
    for (int k = 69; k >= 0; --k)
        b.def("deep" + std::to_string(k), OpQualifier::Def, {"n"}, [k](B& b) {
            const std::string next = "deep" + std::to_string(k + 1);
            return app(b, "iadd", {b.app(next, {b.name("n")}), i(b, 1)});
        });
    b.def("xTwice", OpQualifier::Val, [](B& b) { return app(b, "imul", {x(b), i(b, 2)}); });
    b.def("grown", OpQualifier::Def, {"n"}, [](B& b) {
        return app(b, "union", {app(b, "Set", {i(b, 0)}), app(b, "Set", {b.name("n")})});
    });
    b.def("edge", OpQualifier::Val, row.invariant);
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants.push_back(b.name("edge"));
    p.table = b.table();
    return p;
}

// What a tally's closures left at (each mismatch a failure of `name`): its sites and counts as
// text, for a failure's message, and how many leaves were misfits and how many errors.
struct LeftAt {
    std::string at;
    std::size_t misfits = 0, errors = 0;
};
LeftAt left_at(const testing::Tally& t, std::string_view name) {
    for (const std::string& m : t.mismatches) ADD_FAILURE() << name << ": " << m;
    LeftAt left;
    for (const auto& [w, n] : t.left_at) {
        left.at += " [" + w + "]=" + std::to_string(n);
        (w.starts_with("misfit") ? left.misfits : left.errors) += n;
    }
    return left;
}

std::vector<Row> rows() {
    return {
        {"iadd overflows from x = 1",
         [](B& b) {
             return lt0(b, app(b, "iadd", {x(b), i(b, kMax)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"isub reaches the minimum, then overflows",
         [](B& b) {
             return lt0(b, app(b, "isub", {app(b, "iuminus", {x(b)}), i(b, kMax)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"imul overflows at x = 2",
         [](B& b) {
             return lt0(b, app(b, "imul", {x(b), i(b, std::int64_t{1} << 62)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"idiv by zero at x = 0",
         [](B& b) {
             return lt0(b, app(b, "idiv", {i(b, 1), x(b)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"imod by zero at x = 0",
         [](B& b) {
             return lt0(b, app(b, "imod", {i(b, 5), x(b)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"idiv and imod truncate toward zero",
         [](B& b) {
             return app(b, "and",
                        {app(b, "eq", {app(b, "idiv", {i(b, -7), i(b, 2)}), i(b, -3)}),
                         app(b, "eq", {app(b, "imod", {i(b, -7), i(b, 2)}), i(b, -1)})});
         },
         Expect::Answered},
        {"ipow overflows at 3^40",
         [](B& b) {
             return lt0(b, app(b, "ipow", {x(b), i(b, 40)}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"ipow 0^0 and a negative exponent",
         [](B& b) {
             return lt0(b, app(b, "ipow", {i(b, 0), app(b, "isub", {i(b, 0), x(b)})}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"iuminus of the minimum",
         [](B& b) {
             return lt0(b, app(b, "iuminus", {app(b, "isub", {app(b, "iuminus", {i(b, kMax)}), x(b)})}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"and and implies stop before a zero divisor",
         [](B& b) {
             TavixEx guarded = app(b, "ilt", {app(b, "idiv", {i(b, 10), x(b)}), i(b, 100)});
             return app(
                 b, "and",
                 {app(b, "implies", {app(b, "neq", {x(b), i(b, 0)}), guarded}),
                  app(b, "or",
                      {app(b, "eq", {x(b), i(b, 0)}), app(b, "igt", {app(b, "idiv", {i(b, 9), x(b)}), i(b, 2)})})});
         },
         Expect::Answered},
        {"ite takes one branch",
         [](B& b) {
             return app(b, "ite",
                        {app(b, "eq", {x(b), i(b, 0)}), b.boolean(true),
                         app(b, "igt", {app(b, "idiv", {i(b, 6), x(b)}), i(b, 1)})});
         },
         Expect::Answered},
        {"nth past the end",
         [](B& b) {
             return app(b, "eq", {app(b, "nth", {app(b, "List", {i(b, 1), i(b, 2)}), x(b)}), i(b, 1)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"head of an empty slice and a slice past the end",
         [](B& b) {
             TavixEx s = app(b, "slice", {app(b, "List", {i(b, 1), i(b, 2)}), i(b, 0), x(b)});
             return app(b, "eq", {app(b, "head", {std::move(s)}), i(b, 1)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"get of an absent key",
         [](B& b) {
             return app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), i(b, 10)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"get by a negative key, its value compared in place",
         [](B& b) {
             return app(b, "neq", {app(b, "get", {b.name("m"), app(b, "isub", {i(b, 0), x(b)})}), i(b, 7)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"length and first item read where the list is",
         [](B& b) {
             return app(b, "and",
                        {app(b, "eq", {app(b, "length", {app(b, "List", {x(b), x(b), i(b, 1)})}), i(b, 3)}),
                         app(b, "eq", {app(b, "head", {app(b, "List", {x(b), i(b, 1)})}), x(b)})});
         },
         Expect::Answered},
        {"set of an absent key",
         [](B& b) {
             return app(b, "eq", {app(b, "get", {app(b, "set", {b.name("m"), x(b), i(b, 5)}), i(b, 0)}), i(b, 0)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"put and keys",
         [](B& b) {
             TavixEx put = app(b, "put", {b.name("m"), i(b, 1), x(b)});
             return app(b, "and",
                        {app(b, "eq", {app(b, "get", {put, i(b, 1)}), x(b)}),
                         app(b, "eq", {app(b, "size", {app(b, "keys", {put})}), i(b, 2)}),
                         app(b, "contains", {app(b, "keys", {b.name("m")}), i(b, 0)})});
         },
         Expect::Answered},
        {"records and tuples",
         [](B& b) {
             TavixEx r = app(b, "Rec", {b.str("a"), x(b), b.str("b"), i(b, 2)});
             TavixEx w = app(b, "with", {r, b.str("b"), app(b, "iadd", {x(b), i(b, 1)})});
             return app(b, "and",
                        {app(b, "eq", {app(b, "field", {r, b.str("a")}), x(b)}),
                         app(b, "eq", {app(b, "field", {w, b.str("b")}), app(b, "iadd", {x(b), i(b, 1)})}),
                         app(b, "neq", {r, w}),
                         app(b, "eq", {app(b, "item", {app(b, "Tup", {x(b), i(b, 5)}), i(b, 2)}), i(b, 5)})});
         },
         Expect::Answered},
        {"texts and values of other kinds",
         [](B& b) {
             return app(b, "and",
                        {app(b, "neq", {b.str("a"), b.str("b")}), app(b, "neq", {x(b), b.str("a")}),
                         app(b, "eq", {b.str("a"), b.str("a")})});
         },
         Expect::Answered},
        {"sets: membership, size, union, exclude, subseteq",
         [](B& b) {
             TavixEx s = app(b, "Set", {x(b), i(b, 1)});
             return app(b, "and",
                        {app(b, "contains", {s, i(b, 1)}), app(b, "contains", {app(b, "to", {i(b, 0), i(b, 3)}), x(b)}),
                         app(b, "eq",
                             {app(b, "size", {app(b, "union", {s, app(b, "Set", {i(b, 2)})})}),
                              app(b, "ite",
                                  {app(b, "eq", {x(b), i(b, 1)}), i(b, 2),
                                   app(b, "ite", {app(b, "eq", {x(b), i(b, 2)}), i(b, 2), i(b, 3)})})}),
                         app(b, "subseteq", {app(b, "exclude", {s, app(b, "Set", {x(b)})}), app(b, "Set", {i(b, 1)})}),
                         app(b, "eq", {app(b, "to", {i(b, 1), i(b, 2)}), app(b, "Set", {i(b, 2), i(b, 1)})})});
         },
         Expect::Answered},
        {"membership in a constant set: integers from a negative one, texts, Booleans, a map's value, a wide span",
         [](B& b) {
             const auto is = [&b](TavixEx a, TavixEx v) { return app(b, "iff", {std::move(a), std::move(v)}); };
             const auto at = [&b](std::int64_t k) { return app(b, "eq", {x(b), i(b, k)}); };
             TavixEx mixed = app(b, "Set", {i(b, -2), i(b, 1), b.str("a"), i(b, 3), b.boolean(true)});
             TavixEx text = app(b, "ite", {at(1), b.str("a"), b.str("c")});
             return app(
                 b, "and",
                 {is(app(b, "contains", {mixed, x(b)}), app(b, "or", {at(1), at(3)})),
                  is(app(b, "contains", {app(b, "Set", {b.str("a"), b.str("b")}), text}), at(1)),
                  is(app(b, "in", {at(2), app(b, "Set", {b.boolean(true), i(b, 2)})}), at(2)),
                  is(app(b, "contains", {app(b, "Set", {i(b, 0), i(b, 9000)}), x(b)}), at(0)),
                  app(b, "not",
                      {app(b, "contains",
                           {app(b, "Set", {i(b, -1), b.str("a")}), app(b, "get", {b.name("m"), i(b, 0)})})}),
                  app(b, "contains", {app(b, "Set", {i(b, 20), i(b, 10)}), app(b, "get", {b.name("m"), i(b, 1)})}),
                  app(b, "not", {app(b, "contains", {app(b, "Set", {b.str("a")}), x(b)})})});
         },
         Expect::Answered},
        {"membership in a set variable: its own elements, one past its bits, elements of other kinds, a general "
         "variable",
         [](B& b) {
             const auto is = [&b](TavixEx a, TavixEx v) { return app(b, "iff", {std::move(a), std::move(v)}); };
             const auto odd = [&b] { return app(b, "eq", {app(b, "imod", {x(b), i(b, 2)}), i(b, 1)}); };
             TavixEx s = b.name("s");
             return app(b, "and",
                        {app(b, "contains", {s, x(b)}), is(app(b, "in", {i(b, 2), s}), app(b, "igte", {x(b), i(b, 2)})),
                         app(b, "not", {app(b, "in", {app(b, "iadd", {x(b), i(b, 9000)}), s})}),
                         app(b, "not", {app(b, "contains", {s, b.str("a")})}),
                         app(b, "not", {app(b, "in", {app(b, "Rec", {b.str("n"), x(b)}), s})}),
                         app(b, "not", {app(b, "contains", {s, app(b, "Set", {x(b)})})}),
                         app(b, "not", {app(b, "in", {b.boolean(true), s})}),
                         app(b, "ite",
                             {odd(), app(b, "contains", {b.name("gs"), app(b, "isub", {x(b), i(b, 1)})}),
                              app(b, "eq", {b.name("gs"), x(b)})})});
         },
         Expect::Answered},
        {"one element joined to a set and taken from it",
         [](B& b) {
             const auto one = [&b](TavixEx e) { return app(b, "Set", {std::move(e)}); };
             TavixEx up = app(b, "iadd", {x(b), i(b, 1)});
             TavixEx both = app(b, "union", {one(x(b)), one(up)});
             return app(
                 b, "and",
                 {app(b, "eq", {app(b, "size", {both}), i(b, 2)}),
                  app(b, "eq", {app(b, "exclude", {both, one(x(b))}), one(up)}),
                  app(b, "eq",
                      {app(b, "exclude", {app(b, "Set", {i(b, 1), i(b, 2)}), one(x(b))}),
                       app(b, "ite",
                           {app(b, "eq", {x(b), i(b, 1)}), one(i(b, 2)),
                            app(b, "ite",
                                {app(b, "eq", {x(b), i(b, 2)}), one(i(b, 1)), app(b, "Set", {i(b, 1), i(b, 2)})})})}),
                  app(b, "eq",
                      {app(b, "size", {app(b, "union", {app(b, "to", {i(b, 1), i(b, 2)}), one(x(b))})}),
                       app(b, "ite",
                           {app(b, "or", {app(b, "eq", {x(b), i(b, 1)}), app(b, "eq", {x(b), i(b, 2)})}), i(b, 2),
                            i(b, 3)})}),
                  app(b, "contains", {app(b, "union", {app(b, "exclude", {both, one(up)}), one(b.str("t"))}), x(b)}),
                  app(b, "in", {b.str("u"), app(b, "union", {one(x(b)), one(b.str("u"))})}),
                  app(b, "in", {x(b), one(x(b))})});
         },
         Expect::Answered},
        {"equality of masks whose elements cross the 64th",
         [](B& b) {
             // Fifty-eight constant elements, then each state's two new ones: ids either side of
             // 64, in masks of two words, equal in their first word and not in their second.
             std::vector<TavixEx> many;
             for (int k = 0; k < 58; ++k) many.push_back(i(b, 1000 + k));
             TavixEx base = app(b, "Set", std::move(many));
             const auto with = [&](std::int64_t add) {
                 return app(b, "union", {base, app(b, "Set", {app(b, "iadd", {x(b), i(b, add)})})});
             };
             return app(b, "and",
                        {app(b, "not", {app(b, "eq", {with(200), with(300)})}), app(b, "neq", {with(300), with(400)}),
                         app(b, "eq", {with(200), with(200)}),
                         app(b, "not", {app(b, "eq", {with(400), app(b, "union", {with(400), with(200)})})})});
         },
         Expect::Answered},
        {"one element joined where making it errs",
         [](B& b) {
             return app(
                 b, "igt",
                 {app(b, "size",
                      {app(b, "union", {app(b, "Set", {i(b, 1)}), app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})})})}),
                  i(b, 0)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"forall, exists, filter and fold in the set order",
         [](B& b) {
             TavixEx r = app(b, "to", {i(b, 1), i(b, 3)});
             TavixEx sum = app(b, "fold", {r, x(b), b.lambda({"a", "e"}, [](B& b) {
                                               return app(b, "iadd", {b.name("a"), b.name("e")});
                                           })});
             // Not commutative: the order of the visit shows.
             TavixEx digits =
                 app(b, "fold", {r, i(b, 0), b.lambda({"a", "e"}, [](B& b) {
                                     return app(b, "iadd", {app(b, "imul", {b.name("a"), i(b, 10)}), b.name("e")});
                                 })});
             TavixEx big = app(b, "filter", {r, b.lambda({"e"}, [](B& b) {
                                                 return app(b, "igt", {b.name("e"), x(b)});
                                             })});
             return app(b, "and",
                        {app(b, "eq", {sum, app(b, "iadd", {x(b), i(b, 6)})}), app(b, "igt", {digits, i(b, 100)}),
                         app(b, "forall",
                             {r, b.lambda({"e"},
                                          [](B& b) {
                                              return app(b, "igt", {b.name("e"), i(b, 0)});
                                          })}),
                         app(b, "not",
                             {app(b, "exists",
                                  {r, b.lambda({"e"},
                                               [](B& b) {
                                                   return app(b, "igt", {b.name("e"), i(b, 3)});
                                               })})}),
                         app(b, "eq", {app(b, "size", {big}), app(b, "isub", {i(b, 3), x(b)})})});
         },
         Expect::Answered},
        {"a map of the element alone, its images kept per element",
         [](B& b) {
             // {0, 2}, {1, 2}, {0, 2}, {1, 2}: from x = 2 every element's image is known.
             TavixEx s = app(b, "Set", {app(b, "imod", {x(b), i(b, 2)}), i(b, 2)});
             TavixEx tripled = app(b, "map", {s, b.lambda({"e"}, [](B& b) {
                                                  return app(b, "imul", {b.name("e"), i(b, 3)});
                                              })});
             return app(b, "and",
                        {app(b, "contains", {tripled, app(b, "imul", {app(b, "imod", {x(b), i(b, 2)}), i(b, 3)})}),
                         app(b, "not", {app(b, "contains", {tripled, x(b)})}),
                         app(b, "eq", {app(b, "size", {tripled}), i(b, 2)})});
         },
         Expect::Answered},
        {"folds that gather a set an element a step",
         [](B& b) {
             TavixEx r = app(b, "to", {i(b, 0), i(b, 3)});
             // Over a range, from a set holding x: integers met more than once.
             TavixEx gathered =
                 app(b, "fold",
                     {r, app(b, "Set", {x(b)}), b.lambda({"s", "e"}, [](B& b) {
                          return app(b, "union",
                                     {b.name("s"),
                                      app(b, "Set", {app(b, "imod", {app(b, "iadd", {b.name("e"), x(b)}), i(b, 3)})})});
                      })});
             TavixEx mapped = app(b, "map", {r, b.lambda({"e"}, [](B& b) {
                                                 return app(b, "imod", {app(b, "iadd", {b.name("e"), x(b)}), i(b, 3)});
                                             })});
             // Over a list, texts given ids as they are met.
             TavixEx named = app(
                 b, "foldl",
                 {app(b, "List", {x(b), i(b, 1), x(b)}), app(b, "Set", {}), b.lambda({"s", "v"}, [](B& b) {
                      return app(b, "union",
                                 {b.name("s"),
                                  app(b, "Set",
                                      {app(b, "ite",
                                           {app(b, "igt", {b.name("v"), i(b, 1)}), b.str("big"), b.str("small")})})});
                  })});
             // From the end, the accumulator second.
             TavixEx right = app(
                 b, "foldr", {app(b, "List", {i(b, 1), x(b)}), app(b, "Set", {i(b, 5)}), b.lambda({"v", "s"}, [](B& b) {
                                  return app(b, "union", {b.name("s"), app(b, "Set", {b.name("v")})});
                              })});
             // The map's values by its keys.
             TavixEx values = app(
                 b, "fold",
                 {app(b, "keys", {b.name("m")}), app(b, "Set", {}), b.lambda({"s", "k"}, [](B& b) {
                      return app(b, "union", {b.name("s"), app(b, "Set", {app(b, "get", {b.name("m"), b.name("k")})})});
                  })});
             return app(
                 b, "and",
                 {app(b, "eq", {gathered, app(b, "union", {app(b, "Set", {x(b)}), mapped})}),
                  app(b, "eq",
                      {app(b, "size", {named}), app(b, "ite", {app(b, "igt", {x(b), i(b, 1)}), i(b, 2), i(b, 1)})}),
                  app(b, "contains", {right, x(b)}), app(b, "contains", {right, i(b, 5)}),
                  app(b, "eq", {values, app(b, "Set", {i(b, 0), i(b, 10)})})});
         },
         Expect::Answered},
        {"a fold that gathers a set errs on one element",
         [](B& b) {
             TavixEx gathered =
                 app(b, "fold",
                     {app(b, "to", {i(b, 0), i(b, 1)}), app(b, "Set", {}), b.lambda({"s", "e"}, [](B& b) {
                          return app(b, "union",
                                     {b.name("s"),
                                      app(b, "Set", {app(b, "idiv", {i(b, 6), app(b, "isub", {b.name("e"), x(b)})})})});
                      })});
             return app(b, "igt", {app(b, "size", {gathered}), i(b, 0)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a fold over a set meets a zero divisor in the set's order",
         [](B& b) {
             TavixEx r = app(b, "to", {i(b, 0), i(b, 3)});
             return lt0(b, app(b, "fold", {r, i(b, 0), b.lambda({"a", "e"}, [](B& b) {
                                               return app(
                                                   b, "iadd",
                                                   {b.name("a"),
                                                    app(b, "idiv", {i(b, 1), app(b, "isub", {b.name("e"), x(b)})})});
                                           })}));
         },
         Expect::LeavesWhereGeneralErrs},
        {"forall and filter over a constant range meet a zero divisor in the range's set order",
         [](B& b) {
             TavixEx r = app(b, "to", {i(b, 0), i(b, 3)});
             const auto at = [&b] { return app(b, "idiv", {i(b, 6), app(b, "isub", {b.name("e"), x(b)})}); };
             TavixEx every = app(b, "forall", {r, b.lambda({"e"}, [at](B& b) {
                                                   return app(b, "igt", {at(), i(b, -100)});
                                               })});
             TavixEx some = app(b, "exists", {r, b.lambda({"e"}, [at](B& b) {
                                                  return app(b, "ilt", {at(), i(b, 0)});
                                              })});
             TavixEx kept = app(b, "filter", {r, b.lambda({"e"}, [at](B& b) {
                                                  return app(b, "igt", {at(), i(b, 0)});
                                              })});
             return app(b, "or", {some, app(b, "and", {every, app(b, "eq", {app(b, "size", {kept}), i(b, 0)})})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a predicate of the element alone, kept per element",
         [](B& b) {
             TavixEx keys = app(b, "keys", {b.name("m")});
             TavixEx big = app(b, "filter", {keys, b.lambda({"k"}, [](B& b) {
                                                 return app(b, "igt", {b.name("k"), i(b, 0)});
                                             })});
             return app(b, "and",
                        {app(b, "eq", {app(b, "size", {big}), i(b, 1)}),
                         app(b, "forall",
                             {keys, b.lambda({"k"},
                                             [](B& b) {
                                                 return app(b, "ilt", {b.name("k"), i(b, 5)});
                                             })}),
                         app(b, "exists",
                             {keys, b.lambda({"k"},
                                             [](B& b) {
                                                 return app(b, "eq", {b.name("k"), i(b, 1)});
                                             })}),
                         app(b, "contains", {big, app(b, "ite", {app(b, "eq", {x(b), i(b, 9)}), i(b, 0), i(b, 1)})})});
         },
         Expect::Answered},
        {"a predicate of the element alone meets a zero divisor",
         [](B& b) {
             return app(b, "forall", {app(b, "keys", {b.name("m")}), b.lambda({"k"}, [](B& b) {
                                          return app(b, "ilt", {app(b, "idiv", {i(b, 10), b.name("k")}), i(b, 100)});
                                      })});
         },
         Expect::LeavesWhereGeneralErrs},
        {"foldl over a list by index",
         [](B& b) {
             TavixEx l = app(b, "List", {i(b, 1), i(b, 2), x(b)});
             return app(
                 b, "eq",
                 {app(b, "foldl",
                      {l, i(b, 0),
                       b.lambda({"a", "e"},
                                [](B& b) {
                                    return app(b, "isub", {app(b, "imul", {b.name("a"), i(b, 10)}), b.name("e")});
                                })}),
                  app(b, "isub", {i(b, -120), x(b)})});
         },
         Expect::Answered},
        {"lists: append, tail, replaceAt, concat, length",
         [](B& b) {
             TavixEx l = app(b, "append", {app(b, "List", {i(b, 1)}), x(b)});
             return app(b, "and",
                        {app(b, "eq", {app(b, "length", {app(b, "concat", {l, app(b, "tail", {l})})}), i(b, 3)}),
                         app(b, "eq", {app(b, "nth", {app(b, "replaceAt", {l, i(b, 0), i(b, 7)}), i(b, 0)}), i(b, 7)}),
                         app(b, "eq", {app(b, "tail", {l}), app(b, "List", {x(b)})})});
         },
         Expect::Answered},
        {"concat of two slices, read where their lists are",
         [](B& b) {
             // [x, x+1, x+2] without its item at min(x, 2), and its last two items before its first.
             TavixEx l = app(b, "List", {x(b), app(b, "iadd", {x(b), i(b, 1)}), app(b, "iadd", {x(b), i(b, 2)})});
             TavixEx k = app(b, "ite", {app(b, "ilt", {x(b), i(b, 2)}), x(b), i(b, 2)});
             TavixEx removed =
                 app(b, "concat",
                     {app(b, "slice", {l, i(b, 0), k}), app(b, "slice", {l, app(b, "iadd", {k, i(b, 1)}), i(b, 3)})});
             TavixEx turned =
                 app(b, "concat", {app(b, "slice", {l, i(b, 1), i(b, 3)}), app(b, "slice", {l, i(b, 0), i(b, 1)})});
             return app(
                 b, "and",
                 {app(b, "eq", {app(b, "length", {removed}), i(b, 2)}),
                  app(b, "eq",
                      {app(b, "nth", {removed, i(b, 1)}),
                       app(b, "ite",
                           {app(b, "ilt", {x(b), i(b, 2)}), app(b, "iadd", {x(b), i(b, 2)}),
                            app(b, "iadd", {x(b), i(b, 1)})})}),
                  app(b, "eq",
                      {app(b, "head", {removed}), app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), i(b, 1), x(b)})}),
                  app(b, "eq",
                      {turned,
                       app(b, "List", {app(b, "iadd", {x(b), i(b, 1)}), app(b, "iadd", {x(b), i(b, 2)}), x(b)})}),
                  app(b, "eq",
                      {app(b, "concat", {app(b, "slice", {l, i(b, 3), i(b, 3)}), app(b, "slice", {l, x(b), x(b)})}),
                       app(b, "slice", {l, i(b, 0), i(b, 0)})})});
         },
         Expect::Answered},
        {"concat of slices in a tuple: the words past its items are the empty ones",
         [](B& b) {
             // Shorter at each x: what a longer one left must not stay in the words compared.
             TavixEx k = app(b, "isub", {i(b, 2), app(b, "ite", {app(b, "ilt", {x(b), i(b, 2)}), x(b), i(b, 2)})});
             TavixEx l = app(b, "List", {x(b), app(b, "iadd", {x(b), i(b, 1)}), app(b, "iadd", {x(b), i(b, 2)})});
             TavixEx six = app(
                 b, "List",
                 {x(b), app(b, "iadd", {x(b), i(b, 1)}), app(b, "iadd", {x(b), i(b, 2)}), i(b, 0), i(b, 0), i(b, 0)});
             return app(
                 b, "eq",
                 {app(b, "Tup",
                      {app(b, "concat", {app(b, "slice", {l, i(b, 0), k}), app(b, "slice", {l, i(b, 0), i(b, 0)})})}),
                  app(b, "Tup", {app(b, "slice", {six, i(b, 0), k})})});
         },
         Expect::Answered},
        {"concat of a slice past the end and another",
         [](B& b) {
             TavixEx l = app(b, "List", {i(b, 5), i(b, 6)});
             return app(
                 b, "eq",
                 {app(b, "concat", {app(b, "slice", {l, i(b, 0), x(b)}), app(b, "slice", {l, i(b, 0), i(b, 1)})}),
                  app(b, "List", {i(b, 5)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"concat of a list and a slice that starts past its end",
         [](B& b) {
             TavixEx l = app(b, "List", {i(b, 5), i(b, 6)});
             return app(b, "eq",
                        {app(b, "concat", {l, app(b, "slice", {l, app(b, "isub", {i(b, 2), x(b)}), i(b, 1)})}), l});
         },
         Expect::LeavesWhereGeneralErrs},
        {"sets with elements added and taken out",
         [](B& b) {
             TavixEx x1 = app(b, "iadd", {x(b), i(b, 1)}), x2 = app(b, "iadd", {x(b), i(b, 2)});
             TavixEx s = app(b, "Set", {x(b), x1});
             TavixEx grown = app(b, "union", {s, app(b, "Set", {x2})});
             return app(
                 b, "and",
                 {app(b, "eq", {grown, app(b, "Set", {x(b), x1, x2})}),
                  app(b, "eq", {app(b, "exclude", {grown, app(b, "Set", {x(b), i(b, 7)})}), app(b, "Set", {x1, x2})}),
                  app(b, "eq", {app(b, "size", {app(b, "exclude", {s, app(b, "Set", {x1})})}), i(b, 1)}),
                  // A mask of the map's keys, of fewer words than a built one.
                  app(b, "eq",
                      {app(b, "size", {app(b, "union", {app(b, "keys", {b.name("m")}), app(b, "Set", {x(b)})})}),
                       app(b, "ite", {app(b, "ilt", {x(b), i(b, 2)}), i(b, 2), i(b, 3)})}),
                  app(b, "eq",
                      {app(b, "exclude", {app(b, "keys", {b.name("m")}), app(b, "Set", {x(b), x1})}),
                       app(b, "ite",
                           {app(b, "eq", {x(b), i(b, 0)}), app(b, "Set", {}),
                            app(b, "ite",
                                {app(b, "eq", {x(b), i(b, 1)}), app(b, "Set", {i(b, 0)}),
                                 app(b, "keys", {b.name("m")})})})})});
         },
         Expect::Answered},
        {"an element added to a set errs",
         [](B& b) {
             return app(b, "eq",
                        {app(b, "union", {app(b, "Set", {x(b)}), app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})})}),
                         app(b, "Set", {x(b)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"an element taken out of a set errs",
         [](B& b) {
             return app(b, "eq",
                        {app(b, "exclude",
                             {app(b, "Set", {x(b), i(b, 1)}), app(b, "Set", {x(b), app(b, "idiv", {i(b, 6), x(b)})})}),
                         app(b, "Set", {i(b, 1)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"replaceAt out of range",
         [](B& b) {
             return app(b, "eq",
                        {app(b, "replaceAt", {app(b, "List", {i(b, 1)}), x(b), i(b, 2)}), app(b, "List", {i(b, 2)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a binding in a predicate",
         [](B& b) {
             return b.nondet(
                 "y",
                 [](B& b) {
                     return app(b, "to", {i(b, 0), x(b)});
                 },
                 [](B& b) {
                     return app(b, "eq", {b.name("y"), x(b)});
                 });
         },
         Expect::Answered},
        {"oneOf as a value",
         [](B& b) {
             return app(b, "ilte", {app(b, "oneOf", {app(b, "to", {i(b, 1), x(b)})}), x(b)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"variants of other payloads: built, matched, compared",
         [](B& b) {
             TavixEx marker = app(b, "variant", {b.str("Marker"), app(b, "Tup", {})});
             TavixEx money = app(b, "variant", {b.str("Money"), x(b)});
             TavixEx either = app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), marker, money});
             TavixEx amount = app(b, "matchVariant",
                                  {either, b.str("Money"), b.lambda({"a"}, [](B& b) { return b.name("a"); }),
                                   b.str("Marker"), b.lambda({"u"}, [](B& b) { return i(b, 0); })});
             TavixEx other = app(b, "matchVariant",
                                 {money, b.str("Marker"), b.lambda({"u"}, [](B& b) { return i(b, 1); }), b.str("_"),
                                  b.lambda({"v"}, [](B& b) { return i(b, 2); })});
             return app(b, "and",
                        {app(b, "eq", {amount, x(b)}), app(b, "eq", {other, i(b, 2)}), app(b, "neq", {money, marker}),
                         app(b, "eq", {either, app(b, "ite", {app(b, "igt", {x(b), i(b, 0)}), money, marker})}),
                         app(b, "contains", {app(b, "Set", {marker, money}), either})});
         },
         Expect::Answered},
        {"matchVariant without a case for the tag",
         [](B& b) {
             TavixEx v = app(b, "ite",
                             {app(b, "eq", {x(b), i(b, 2)}), app(b, "variant", {b.str("A"), x(b)}),
                              app(b, "variant", {b.str("B"), x(b)})});
             return app(
                 b, "eq",
                 {app(b, "matchVariant", {v, b.str("B"), b.lambda({"n"}, [](B& b) { return b.name("n"); })}), x(b)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"matchVariant over a set's elements",
         [](B& b) {
             TavixEx s = app(b, "Set",
                             {app(b, "variant", {b.str("Marker"), app(b, "Tup", {})}),
                              app(b, "variant", {b.str("Money"), i(b, 2)})});
             return app(b, "eq",
                        {app(b, "exists",
                             {s, b.lambda({"v"},
                                          [](B& b) {
                                              return app(b, "matchVariant",
                                                         {b.name("v"), b.str("Money"),
                                                          b.lambda({"a"},
                                                                   [](B& b) {
                                                                       return app(b, "igt", {b.name("a"), x(b)});
                                                                   }),
                                                          b.str("_"),
                                                          b.lambda({"u"}, [](B& b) { return b.boolean(false); })});
                                          })}),
                         app(b, "ilt", {x(b), i(b, 2)})});
         },
         Expect::Answered},
        {"a fold and a setBy whose lists grow",
         [](B& b) {
             TavixEx grown =
                 app(b, "fold", {app(b, "to", {i(b, 1), i(b, 3)}), app(b, "List", {}), b.lambda({"l", "e"}, [](B& b) {
                                     return app(b, "append", {b.name("l"), app(b, "iadd", {b.name("e"), x(b)})});
                                 })});
             TavixEx lists = app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) {
                                                  return app(b, "List", {b.name("k")});
                                              })});
             TavixEx pushed = app(b, "setBy", {lists, i(b, 1), b.lambda({"l"}, [](B& b) {
                                                   return app(b, "append", {b.name("l"), x(b)});
                                               })});
             return app(b, "and",
                        {app(b, "eq", {app(b, "length", {grown}), i(b, 3)}),
                         app(b, "eq", {app(b, "nth", {grown, i(b, 2)}), app(b, "iadd", {x(b), i(b, 3)})}),
                         app(b, "eq", {app(b, "get", {pushed, i(b, 1)}), app(b, "List", {i(b, 1), x(b)})}),
                         app(b, "eq", {app(b, "get", {pushed, i(b, 0)}), app(b, "List", {i(b, 0)})})});
         },
         Expect::Answered},
        {"a value of two kinds: compared, its field read",
         [](B& b) {
             TavixEx g = b.name("g");
             return app(
                 b, "and",
                 {app(b, "or", {app(b, "eq", {g, x(b)}), app(b, "eq", {app(b, "field", {g, b.str("n")}), x(b)})}),
                  app(b, "neq", {g, b.str("n")}),
                  app(b, "eq",
                      {app(b, "Set", {g, x(b)}),
                       app(b, "ite", {app(b, "eq", {g, x(b)}), app(b, "Set", {x(b)}), app(b, "Set", {x(b), g})})})});
         },
         Expect::Answered},
        {"general operators on values of two kinds",
         [](B& b) {
             TavixEx r = app(b, "Rec", {b.str("n"), i(b, 0), b.str("g"), b.name("g")});
             TavixEx w = app(b, "with", {r, b.str("n"), x(b)});
             return app(b, "and",
                        {app(b, "eq", {app(b, "field", {w, b.str("n")}), x(b)}),
                         app(b, "eq", {app(b, "field", {w, b.str("g")}), b.name("g")}),
                         app(b, "eq",
                             {app(b, "size", {app(b, "union", {app(b, "Set", {b.name("g")}), app(b, "Set", {x(b)})})}),
                              app(b, "ite", {app(b, "eq", {b.name("g"), x(b)}), i(b, 1), i(b, 2)})})});
         },
         Expect::Answered},
        {"a field of a value of the other kind",
         [](B& b) {
             return app(b, "eq", {app(b, "field", {b.name("g"), b.str("n")}), x(b)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"choices and walks over sets of computed elements, which no list orders",
         [](B& b) {
             TavixEx around =
                 app(b, "Set", {x(b), app(b, "imod", {app(b, "iadd", {x(b), i(b, 1)}), i(b, 4)}), i(b, 0)});
             TavixEx shifted = app(b, "map", {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"k"}, [](B& b) {
                                                  return app(b, "iadd", {b.name("k"), x(b)});
                                              })});
             return app(b, "and",
                        {b.nondet(
                             "v", [around](B&) { return around; },
                             [](B& b) {
                                 return app(b, "eq",
                                            {b.name("v"), app(b, "imod", {app(b, "iadd", {x(b), i(b, 1)}), i(b, 4)})});
                             }),
                         app(b, "forall", {shifted, b.lambda({"e"}, [](B& b) {
                                               return app(b, "igte", {b.name("e"), x(b)});
                                           })})});
         },
         Expect::Answered},
        {"sets of sets: members, sizes, a choice over a set that is an element, a powerset",
         [](B& b) {
             const auto sets = [](B& b) {
                 return app(b, "Set", {app(b, "Set", {x(b)}), app(b, "Set", {i(b, 0), x(b)})});
             };
             return app(
                 b, "and",
                 {app(b, "contains", {sets(b), app(b, "Set", {x(b)})}),
                  app(b, "eq",
                      {app(b, "size", {sets(b)}), app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), i(b, 1), i(b, 2)})}),
                  b.nondet("s", sets,
                           [](B& b) {
                               return b.nondet(
                                   "v", [](B& b) { return b.name("s"); },
                                   [](B& b) {
                                       return app(b, "eq", {b.name("v"), x(b)});
                                   });
                           }),
                  b.nondet(
                      "p",
                      [](B& b) {
                          return app(b, "powerset", {app(b, "Set", {x(b), i(b, 1)})});
                      },
                      [](B& b) {
                          return app(b, "eq", {app(b, "size", {b.name("p")}), i(b, 2)});
                      }),
                  app(b, "eq",
                      {app(b, "size", {app(b, "powerset", {app(b, "Set", {x(b), i(b, 0)})})}),
                       app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), i(b, 2), i(b, 4)})})});
         },
         Expect::Answered},
        {"a quantifier over a power set and membership in one, of a computed set",
         [](B& b) {
             const auto both = [](B& b) { return app(b, "Set", {x(b), i(b, 1)}); };
             return app(
                 b, "and",
                 {app(b, "forall",
                      {app(b, "powerset", {both(b)}), b.lambda({"s"},
                                                               [both](B& b) {
                                                                   return app(b, "subseteq", {b.name("s"), both(b)});
                                                               })}),
                  app(b, "contains", {app(b, "powerset", {both(b)}), app(b, "Set", {x(b)})}),
                  app(b, "not", {app(b, "contains", {app(b, "powerset", {both(b)}), app(b, "Set", {i(b, 7)})})})});
         },
         Expect::Answered},
        {"foldr from the end, select in order",
         [](B& b) {
             TavixEx folded =
                 app(b, "foldr", {app(b, "List", {i(b, 1), i(b, 2), x(b)}), i(b, 0), b.lambda({"e", "acc"}, [](B& b) {
                                      return app(b, "isub", {b.name("e"), b.name("acc")});
                                  })});
             TavixEx selected =
                 app(b, "select", {app(b, "List", {i(b, 0), i(b, 1), i(b, 2), i(b, 3)}), b.lambda({"e"}, [](B& b) {
                                       return app(b, "ilt", {b.name("e"), x(b)});
                                   })});
             return app(
                 b, "and",
                 {app(b, "eq", {folded, app(b, "isub", {x(b), i(b, 1)})}),
                  app(b, "eq", {app(b, "length", {selected}), x(b)}),
                  app(b, "eq",
                      {app(b, "select",
                           {app(b, "List", {x(b), i(b, 5)}), b.lambda({"e"},
                                                                      [](B& b) {
                                                                          return app(b, "igt", {b.name("e"), i(b, 4)});
                                                                      })}),
                       app(b, "List", {i(b, 5)})})});
         },
         Expect::Answered},
        {"an operator in its own argument, operators nested deeper than inlined",
         [](B& b) {
             return app(b, "and",
                        {app(b, "eq", {app(b, "twice", {app(b, "twice", {x(b)})}), app(b, "imul", {x(b), i(b, 4)})}),
                         app(b, "eq", {b.app("deep0", {x(b)}), app(b, "iadd", {x(b), i(b, 70)})})});
         },
         Expect::Answered},
        {"operators nested deeper than inlined, erring below",
         [](B& b) {
             return app(b, "igt", {b.app("deep0", {app(b, "isub", {i(b, INT64_MAX - 68), x(b)})}), i(b, 0)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a let read twice, an operator called twice",
         [](B& b) {
             return b.let(
                 "d", OpQualifier::Val,
                 [](B& b) {
                     return app(b, "imul", {x(b), x(b)});
                 },
                 [](B& b) {
                     return app(b, "eq",
                                {app(b, "iadd", {b.name("d"), b.name("d")}),
                                 app(b, "imul", {i(b, 2), app(b, "imul", {x(b), x(b)})})});
                 });
         },
         Expect::Answered},
        // Loops holding loops are kept per the words they read: each row's answer differs between
        // states that share all but one of those words, so a key without it answers wrongly.
        {"a nested loop kept per the variable it reads",
         [](B& b) {
             return sums_reach(b, app(b, "imul", {x(b), i(b, 2)}));
         },
         Expect::Answered},
        {"a nested loop kept per the variable a definition it names reads",
         [](B& b) { return sums_reach(b, b.name("xTwice")); }, Expect::Answered},
        {"a nested loop kept per the bound name it reads",
         [](B& b) {
             // The outer loop reads a general word, so only the inner one is kept, per `n` and `x`.
             return app(b, "forall", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"n"}, [](B& b) {
                                          return app(b, "or",
                                                     {app(b, "eq", {b.name("g"), i(b, -1)}),
                                                      sums_reach(b, app(b, "iadd", {b.name("n"), x(b)}))});
                                      })});
         },
         Expect::Answered},
        // Membership in a set that is an element (a quorum of a set of quorums), by the ids of its
        // members: an empty member, a member of another kind, an interval member (a set form that
        // equals the set of its integers under `==` but is another element), `in` beside
        // `contains`, and a member that is an interval asked as the general operator asks it.
        {"a set that is an element holds its members' ids",
         [](B& b) {
             TavixEx sets = app(b, "Set",
                                {app(b, "Set", {i(b, 0), i(b, 1)}), app(b, "Set", {i(b, 2)}), app(b, "Set", {}),
                                 app(b, "Set", {b.str("x"), i(b, 4)})});
             TavixEx some = app(b, "exists", {sets, b.lambda({"q"}, [](B& b) {
                                                  return app(b, "contains", {b.name("q"), x(b)});
                                              })});
             TavixEx counted = app(b, "size",
                                   {app(b, "filter",
                                        {app(b, "Set", {app(b, "Set", {i(b, 0), i(b, 2)}), app(b, "Set", {i(b, 3)})}),
                                         b.lambda({"q"}, [](B& b) {
                                             return app(b, "in", {x(b), b.name("q")});
                                         })})});
             return app(b, "and",
                        {app(b, "eq", {some, app(b, "ilte", {x(b), i(b, 2)})}),
                         app(b, "eq", {counted, app(b, "ite", {app(b, "eq", {x(b), i(b, 1)}), i(b, 0), i(b, 1)})})});
         },
         Expect::Answered},
        {"a set that is an element: an interval member is not the set of its integers",
         [](B& b) {
             TavixEx sets = app(b, "Set",
                                {app(b, "Set", {app(b, "to", {i(b, 0), i(b, 1)})}),
                                 app(b, "Set", {app(b, "Set", {i(b, 2), i(b, 3)})})});
             return app(b, "exists",
                        {sets, b.lambda({"q"}, [](B& b) {
                             return app(
                                 b, "contains",
                                 {b.name("q"), app(b, "Set",
                                                   {app(b, "imod", {x(b), i(b, 2)}),
                                                    app(b, "iadd", {app(b, "imod", {x(b), i(b, 2)}), i(b, 1)})})});
                         })});
         },
         Expect::Answered},
        {"a set that is an element: an interval is asked as the general operator asks it",
         [](B& b) {
             TavixEx ranges = app(b, "Set", {app(b, "to", {i(b, 0), i(b, 1)}), app(b, "to", {i(b, 3), i(b, 3)})});
             return app(
                 b, "forall",
                 {ranges, b.lambda({"q"}, [](B& b) {
                      return app(b, "or", {app(b, "contains", {b.name("q"), x(b)}), app(b, "eq", {x(b), i(b, 2)})});
                  })});
         },
         Expect::Answered},
        // A predicate of the element and of names bound outside it (a loop's variable here), its
        // answers kept per element and per those names' words: one name, two, more values of them
        // than are kept (the rest evaluated afresh), an error met for one value (the general
        // operator's), and a let computed on its first read (no key: evaluated as it is).
        {"a predicate of the element and a bound name, kept per that name",
         [](B& b) {
             return app(b, "forall",
                        {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"n"}, [](B& b) {
                             TavixEx some =
                                 app(b, "exists",
                                     {app(b, "Set", {x(b), app(b, "iadd", {x(b), i(b, 1)})}), b.lambda({"e"}, [](B& b) {
                                          return app(b, "eq", {b.name("e"), b.name("n")});
                                      })});
                             return app(b, "iff",
                                        {some, app(b, "or",
                                                   {app(b, "eq", {b.name("n"), x(b)}),
                                                    app(b, "eq", {b.name("n"), app(b, "iadd", {x(b), i(b, 1)})})})});
                         })});
         },
         Expect::Answered},
        {"a filter of the element and two bound names, kept per both",
         [](B& b) {
             return app(
                 b, "forall",
                 {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"n"}, [](B& b) {
                      return app(
                          b, "forall",
                          {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) {
                               TavixEx three = app(
                                   b, "Set", {x(b), app(b, "iadd", {x(b), i(b, 1)}), app(b, "iadd", {x(b), i(b, 2)})});
                               TavixEx kept =
                                   app(b, "filter",
                                       {three, b.lambda({"e"}, [](B& b) {
                                            return app(
                                                b, "eq",
                                                {app(b, "imod", {app(b, "iadd", {b.name("e"), b.name("k")}), i(b, 2)}),
                                                 b.name("n")});
                                        })});
                               TavixEx even = app(
                                   b, "eq",
                                   {app(b, "imod",
                                        {app(b, "iadd", {app(b, "iadd", {x(b), b.name("k")}), b.name("n")}), i(b, 2)}),
                                    i(b, 0)});
                               return app(b, "eq", {app(b, "size", {kept}), app(b, "ite", {even, i(b, 2), i(b, 1)})});
                           })});
                  })});
         },
         Expect::Answered},
        {"a predicate of the element and a bound name of more values than are kept",
         [](B& b) {
             return app(b, "eq",
                        {app(b, "size",
                             {app(b, "filter",
                                  {app(b, "to", {i(b, 0), i(b, 40)}),
                                   b.lambda({"n"},
                                            [](B& b) {
                                                return app(b, "exists",
                                                           {app(b, "Set", {x(b), app(b, "iadd", {x(b), i(b, 30)})}),
                                                            b.lambda({"e"}, [](B& b) {
                                                                return app(b, "eq", {b.name("e"), b.name("n")});
                                                            })});
                                            })})}),
                         app(b, "ite", {app(b, "ilte", {x(b), i(b, 10)}), i(b, 2), i(b, 1)})});
         },
         Expect::Answered},
        {"a predicate of the element and a bound name that errs for one value of it",
         [](B& b) {
             return app(b, "forall",
                        {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"n"}, [](B& b) {
                             return app(
                                 b, "exists",
                                 {app(b, "Set", {x(b), app(b, "iadd", {x(b), i(b, 1)})}), b.lambda({"e"}, [](B& b) {
                                      return app(b, "eq", {app(b, "idiv", {b.name("e"), b.name("n")}), i(b, 1)});
                                  })});
                         })});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a predicate of the element and a let computed on its first read",
         [](B& b) {
             return b.let(
                 "y", OpQualifier::Val,
                 [](B& b) {
                     return app(b, "imul", {x(b), i(b, 2)});
                 },
                 [](B& b) {
                     return app(b, "exists",
                                {app(b, "Set", {x(b), app(b, "iadd", {x(b), i(b, 2)})}), b.lambda({"e"}, [](B& b) {
                                     return app(b, "eq", {b.name("e"), b.name("y")});
                                 })});
                 });
         },
         Expect::Answered},
        {"a nested loop reading a let is not kept: the let is computed only where the loop reads it",
         [](B& b) {
             // At x = 0 the outer range is empty and `3 / x` is never computed.
             return b.let(
                 "y", OpQualifier::Val,
                 [](B& b) {
                     return app(b, "idiv", {i(b, 3), x(b)});
                 },
                 [](B& b) {
                     return app(
                         b, "forall",
                         {app(b, "to", {i(b, 1), x(b)}), b.lambda({"k"}, [](B& b) {
                              return app(
                                  b, "exists",
                                  {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"j"}, [](B& b) {
                                       return app(b, "eq", {app(b, "iadd", {b.name("k"), b.name("j")}), b.name("y")});
                                   })});
                          })});
                 });
         },
         Expect::Answered},
        // Junctions, `implies`, `not` and `ite` of comparisons and of one-word values their nodes
        // answer in registers (a size, a subset test, an equality of masks): each in order, only as
        // far as the general operator goes, and a leave where an operand's does.
        {"a size of a set whose element divides by x, compared",
         [](B& b) {
             return app(b, "ilt", {app(b, "size", {app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})})}), i(b, 5)});
         },
         Expect::LeavesWhereGeneralErrs},
        {"sizes and subsets of the growing set in a junction",
         [](B& b) {
             return app(b, "and",
                        {app(b, "eq", {app(b, "size", {b.name("s")}), app(b, "iadd", {x(b), i(b, 1)})}),
                         app(b, "subseteq", {app(b, "Set", {x(b)}), b.name("s")}),
                         app(b, "not", {app(b, "subseteq", {b.name("s"), app(b, "Set", {i(b, 1), i(b, 2)})})})});
         },
         Expect::Answered},
        {"a subset test of a set whose element divides by x - 2, after a comparison",
         [](B& b) {
             return app(
                 b, "or",
                 {app(b, "igt", {x(b), i(b, 2)}),
                  app(b, "subseteq",
                      {app(b, "Set", {app(b, "idiv", {i(b, 6), app(b, "isub", {x(b), i(b, 2)})})}), b.name("s")})});
         },
         Expect::LeavesWhereGeneralErrs},
        // Masks compared as each side lies (a state variable, a constant of one or two words, a
        // computed set, a set reached through an operator): the words past the first compared too.
        {"equalities and subsets of the growing set with constants of one and two words, each side",
         [](B& b) {
             return app(b, "and",
                        {app(b, "subseteq", {b.name("s"), up_to(b, 100)}), app(b, "neq", {up_to(b, 100), b.name("s")}),
                         app(b, "not", {app(b, "subseteq", {up_to(b, 100), b.name("s")})}),
                         app(b, "eq", {app(b, "intersect", {up_to(b, 100), b.name("s")}), b.name("s")}),
                         app(b, "eq",
                             {app(b, "Set", {i(b, 0)}), app(b, "intersect", {b.name("s"), app(b, "Set", {i(b, 0)})})}),
                         app(b, "neq", {b.name("s"), app(b, "Set", {})})});
         },
         Expect::Answered},
        {"unions of the growing set with 98 and with 99 beside a constant of 100 integers",
         [](B& b) {
             return app(b, "and",
                        {app(b, "subseteq", {b.name("s"), up_to(b, 100)}),
                         app(b, "neq",
                             {app(b, "union", {b.name("s"), app(b, "Set", {i(b, 98)})}),
                              app(b, "union", {b.name("s"), app(b, "Set", {i(b, 99)})})}),
                         app(b, "not", {app(b, "subseteq", {app(b, "Set", {i(b, 98), x(b)}), b.name("s")})}),
                         app(b, "eq",
                             {app(b, "exclude", {up_to(b, 100), app(b, "Set", {i(b, 99)})}),
                              app(b, "exclude", {up_to(b, 100), app(b, "Set", {i(b, 99), i(b, 99)})})})});
         },
         Expect::Answered},
        {"an equality of a constant with a set whose element divides by x, each side",
         [](B& b) {
             return app(
                 b, "or",
                 {app(b, "eq", {app(b, "Set", {i(b, 2), i(b, 3)}), app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})})}),
                  app(b, "eq",
                      {app(b, "Set", {app(b, "idiv", {i(b, 6), app(b, "isub", {x(b), i(b, 1)})})}), b.name("s")})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"an equality reaching a set through an operator, beside one that divides by x",
         [](B& b) {
             return app(b, "implies",
                        {app(b, "eq", {b.app("grown", {x(b)}), b.name("s")}),
                         app(b, "subseteq", {app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})}), up_to(b, 100)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"and of comparisons of x with literals, each order",
         [](B& b) {
             return app(b, "and",
                        {app(b, "igte", {x(b), i(b, 1)}), app(b, "ilte", {x(b), i(b, 2)}),
                         app(b, "neq", {x(b), i(b, 2)}), app(b, "igt", {i(b, 3), x(b)})});
         },
         Expect::Answered},
        {"or of comparisons, the second of a bound name and a literal",
         [](B& b) {
             return b.let(
                 "y", OpQualifier::Val,
                 [](B& b) {
                     return app(b, "iadd", {x(b), i(b, 1)});
                 },
                 [](B& b) {
                     return app(b, "or", {app(b, "ilt", {x(b), i(b, 1)}), app(b, "eq", {b.name("y"), i(b, 3)})});
                 });
         },
         Expect::Answered},
        {"and stops at a false comparison before a division by x",
         [](B& b) {
             return app(b, "and",
                        {app(b, "igt", {x(b), i(b, 0)}), app(b, "igt", {app(b, "idiv", {i(b, 6), x(b)}), i(b, 1)})});
         },
         Expect::Answered},
        {"or goes on past a false comparison to a division by x - 1",
         [](B& b) {
             return app(b, "or",
                        {app(b, "eq", {x(b), i(b, 0)}),
                         app(b, "ilt", {app(b, "idiv", {i(b, 6), app(b, "isub", {x(b), i(b, 1)})}), i(b, 10)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a comparison whose left side divides by x, in a junction",
         [](B& b) {
             return app(b, "and",
                        {app(b, "ilt", {app(b, "idiv", {i(b, 6), x(b)}), i(b, 7)}), app(b, "igte", {x(b), i(b, 0)})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"implies of a comparison reads m only below 2",
         [](B& b) {
             return app(b, "implies",
                        {app(b, "ilt", {x(b), i(b, 2)}),
                         app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), app(b, "imul", {x(b), i(b, 10)})})});
         },
         Expect::Answered},
        {"implies of a comparison reads m at 2 too",
         [](B& b) {
             return app(b, "implies",
                        {app(b, "ilte", {x(b), i(b, 2)}),
                         app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), app(b, "imul", {x(b), i(b, 10)})})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"or of not of each order, then a read of m",
         [](B& b) {
             const auto read = [](B& b) {
                 return app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), app(b, "imul", {x(b), i(b, 10)})});
             };
             return app(b, "and",
                        {app(b, "or", {app(b, "not", {app(b, "ilt", {x(b), i(b, 2)})}), read(b)}),
                         app(b, "or", {app(b, "not", {app(b, "igte", {i(b, 1), x(b)})}), read(b)}),
                         app(b, "or", {app(b, "not", {app(b, "igt", {i(b, 2), x(b)})}), read(b)}),
                         app(b, "or", {app(b, "not", {app(b, "ilte", {x(b), i(b, 1)})}), read(b)}),
                         app(b, "or", {app(b, "not", {app(b, "neq", {x(b), x(b)})}), read(b)})});
         },
         Expect::Answered},
        {"not of equality of x, then a read of m",
         [](B& b) {
             return app(b, "or",
                        {app(b, "not", {app(b, "eq", {x(b), i(b, 1)})}),
                         app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), i(b, 10)})});
         },
         Expect::Answered},
        {"equalities of the growing set with sets of one and two words, in a junction",
         [](B& b) {
             TavixEx upto = app(b, "filter", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"k"}, [](B& b) {
                                                  return app(b, "ilte", {b.name("k"), x(b)});
                                              })});
             return app(b, "and",
                        {app(b, "eq", {b.name("s"), std::move(upto)}), app(b, "neq", {b.name("s"), app(b, "Set", {})}),
                         app(b, "or",
                             {app(b, "eq", {b.name("s"), app(b, "Set", {i(b, 0), i(b, 1)})}),
                              app(b, "neq", {app(b, "Set", {x(b)}), app(b, "Set", {i(b, 1)})})})});
         },
         Expect::Answered},
        {"ite of a comparison picks the branch that does not divide by 0",
         [](B& b) {
             return app(
                 b, "ilt",
                 {app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), i(b, 1), app(b, "idiv", {i(b, 6), x(b)})}), i(b, 5)});
         },
         Expect::Answered},
        {"ite of a comparison picks sets",
         [](B& b) {
             return app(b, "eq",
                        {app(b, "ite", {app(b, "igt", {x(b), i(b, 1)}), b.name("s"), app(b, "Set", {})}),
                         app(b, "Set", {i(b, 0), i(b, 1), i(b, 2)})});
         },
         Expect::Answered},
        {"ite of sets read where the branch lies: unions, exclusions, subsets, built sets, an ite of ites",
         [](B& b) {
             const auto pick = [](B& b, std::int64_t at, TavixEx yes, TavixEx no) {
                 return app(b, "ite", {app(b, "igt", {x(b), i(b, at)}), std::move(yes), std::move(no)});
             };
             TavixEx upto = app(b, "filter", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"k"}, [](B& b) {
                                                  return app(b, "ilte", {b.name("k"), x(b)});
                                              })});
             TavixEx nested = pick(b, 1, pick(b, 2, b.name("s"), app(b, "Set", {x(b)})), app(b, "Set", {i(b, 0)}));
             return app(
                 b, "and",
                 {app(b, "eq",
                      {app(b, "union", {pick(b, 0, app(b, "Set", {x(b)}), app(b, "Set", {})), b.name("s")}),
                       b.name("s")}),
                  app(b, "eq",
                      {app(b, "exclude", {b.name("s"), pick(b, 1, app(b, "Set", {i(b, 0)}), b.name("s"))}),
                       pick(b, 1, app(b, "exclude", {b.name("s"), app(b, "Set", {i(b, 0)})}), app(b, "Set", {}))}),
                  app(b, "subseteq", {pick(b, 0, std::move(upto), app(b, "Set", {i(b, 0)})), b.name("s")}),
                  app(b, "neq", {std::move(nested), app(b, "Set", {i(b, 1)})}),
                  app(b, "eq", {app(b, "size", {pick(b, 1, b.name("s"), app(b, "Set", {x(b), i(b, 9)}))}), i(b, 2)})});
         },
         Expect::Answered},
        {"ite of sets whose chosen branch divides by x, and whose other branch does",
         [](B& b) {
             TavixEx errs = app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})});
             TavixEx spared = app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)})});
             return app(
                 b, "or",
                 {app(b, "eq",
                      {app(b, "ite", {app(b, "ilt", {x(b), i(b, 2)}), std::move(errs), b.name("s")}), b.name("s")}),
                  app(b, "eq",
                      {app(b, "ite", {app(b, "eq", {x(b), i(b, 0)}), b.name("s"), std::move(spared)}),
                       app(b, "Set", {i(b, 0)})})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"ite of a set of one element or none, either way round, its element dividing by x",
         [](B& b) {
             const auto one = [](B& b, TavixEx e) { return app(b, "Set", {std::move(e)}); };
             const auto past = [](B& b) { return app(b, "igte", {x(b), i(b, 2)}); };
             TavixEx below = app(b, "ilt", {x(b), i(b, 2)});
             TavixEx either = app(b, "ite", {past(b), app(b, "Set", {}), one(b, x(b))});
             return app(
                 b, "and",
                 {app(b, "subseteq",
                      {app(b, "ite", {std::move(below), one(b, app(b, "idiv", {i(b, 6), x(b)})), app(b, "Set", {})}),
                       app(b, "Set", {i(b, 6)})}),
                  app(b, "eq", {app(b, "size", {std::move(either)}), app(b, "ite", {past(b), i(b, 0), i(b, 1)})}),
                  app(b, "subseteq", {app(b, "ite", {past(b), app(b, "Set", {}), one(b, x(b))}), b.name("s")})});
         },
         Expect::LeavesWhereGeneralErrs},
        {"a loop whose body is a junction of comparisons of its key and a slot",
         [](B& b) {
             return app(b, "forall",
                        {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) {
                             return app(b, "or",
                                        {app(b, "igt", {b.name("k"), x(b)}),
                                         app(b, "eq",
                                             {app(b, "get", {b.name("m"), b.name("k")}),
                                              app(b, "imul", {b.name("k"), i(b, 10)})}),
                                         app(b, "eq", {app(b, "get", {b.name("m"), b.name("k")}), i(b, 10)})});
                         })});
         },
         Expect::Answered},
    };
}

TEST(SlotExpressions, AnswerOrLeaveWhereTheGeneralClosuresErr) {
    for (const Row& row : rows()) {
        const testing::Tally t = testing::compare(spec(row), 16);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.predicates, 4u) << row.name;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        EXPECT_EQ(t.predicate_uncovered, 0u) << row.name << ":" << at;
        if (row.expect == Expect::Answered)
            EXPECT_EQ(t.predicate_left, 0u) << row.name;
        else
            EXPECT_GT(t.predicate_left, 0u) << row.name;
    }
}

// `size` of masks as each lies (the growing set, constants of two and of four words, computed
// sets of each, a `let`'s set, a map's keys), counted with the machine's instruction and as a
// machine without it counts: the same answers as the general size either way.
TEST(SlotExpressions, SizesOfMasksAnswerAsTheGeneralSizeCountedEitherWay) {
    const auto size_is = [](B& b, TavixEx set, TavixEx n) {
        return app(b, "eq", {app(b, "size", {std::move(set)}), n});
    };
    const std::vector<Row> sizes = {
        {"the growing set's",
         [&](B& b) {
             return size_is(b, b.name("s"), app(b, "iadd", {x(b), i(b, 1)}));
         },
         Expect::Answered},
        {"constants of two and four words",
         [&](B& b) {
             return app(b, "and", {size_is(b, up_to(b, 100), i(b, 100)), size_is(b, up_to(b, 200), i(b, 200))});
         },
         Expect::Answered},
        {"computed sets of two and four words",
         [&](B& b) {
             return app(
                 b, "and",
                 {size_is(b, app(b, "exclude", {up_to(b, 100), b.name("s")}), app(b, "isub", {i(b, 99), x(b)})),
                  size_is(b, app(b, "exclude", {up_to(b, 200), b.name("s")}), app(b, "isub", {i(b, 199), x(b)}))});
         },
         Expect::Answered},
        {"a let's set and a map's keys",
         [&](B& b) {
             return b.let(
                 "q", OpQualifier::Val,
                 [](B& b) {
                     return app(b, "union", {b.name("s"), app(b, "Set", {i(b, 70)})});
                 },
                 [&](B& b) {
                     return app(
                         b, "and",
                         {size_is(b, b.name("q"), app(b, "iadd", {x(b), i(b, 2)})), size_is(b, b.name("m"), i(b, 2))});
                 });
         },
         Expect::Answered},
        {"a set whose element divides by x",
         [&](B& b) {
             return size_is(b, app(b, "Set", {app(b, "idiv", {i(b, 6), x(b)}), x(b)}), i(b, 2));
         },
         Expect::LeavesWhereGeneralErrs},
    };
    for (const bool machine : {true, false}) {
        count_bits_by_machine(machine);
        for (const Row& row : sizes) {
            const std::string name = std::string(row.name) + (machine ? " (by the machine)" : " (in place)");
            const testing::Tally t = testing::compare(spec(row), 16);
            for (const std::string& m : t.mismatches) ADD_FAILURE() << name << ": " << m;
            EXPECT_EQ(t.predicates, 4u) << name;
            EXPECT_EQ(t.predicate_uncovered, 0u) << name;
            if (row.expect == Expect::Answered)
                EXPECT_EQ(t.predicate_left, 0u) << name;
            else
                EXPECT_GT(t.predicate_left, 0u) << name;
        }
    }
    count_bits_by_machine(true);
}

// A list or map whose items are general words takes a new item as the word of its value; a map
// is no element, so it has no such word, and the update is left to the general closures (the
// slot compiler once went on with the value it had given away and crashed).
TEST(SlotExpressions, AnItemThatHasNoElementWordIsLeftToTheGeneralClosures) {
    const auto general_list = [](B& b) { return b.name("l"); };
    const auto general_map = [](B& b) {
        return app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) { return b.name("g"); })});
    };
    const std::vector<Row> updates = {
        {"a map appended to a list of general items",
         [&](B& b) {
             return app(b, "eq", {app(b, "size", {app(b, "append", {general_list(b), b.name("m")})}), i(b, 2)});
         },
         Expect::Answered},
        {"a map put into a list of general items",
         [&](B& b) {
             return app(b, "eq",
                        {app(b, "size", {app(b, "replaceAt", {general_list(b), i(b, 0), b.name("m")})}), i(b, 1)});
         },
         Expect::Answered},
        {"a map put into a map of general values",
         [&](B& b) {
             return app(
                 b, "eq",
                 {app(b, "size", {app(b, "keys", {app(b, "put", {general_map(b), i(b, 0), b.name("m")})})}), i(b, 2)});
         },
         Expect::Answered},
    };
    for (const Row& row : updates) {
        const testing::Tally t = testing::compare(spec(row), 16);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.predicates, 4u) << row.name;
    }
}

// `{k in S : h[k] == v}` over constant integers reads each key's slot in the state where the key
// is one the compiled table knows and the map holds; a key it does not hold is the body's (the
// general operator names it). `h` gains a key a step: 0 -> "a", then 1 -> "b", 2 -> "a", 3 -> "b".
TEST(SlotExpressions, AFilterOfMapSlotsByAKeyAnswersAsTheBody) {
    B b;
    b.module("slots");
    b.var("x");
    b.var("h");
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(b, "actionAll",
                   {app(b, "assign", {b.name("x"), i(b, 0)}),
                    app(b, "assign",
                        {b.name("h"), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 0)}), b.lambda({"k"}, [](B& b) {
                                                           return b.str("a");
                                                       })})})});
    });
    b.def("step", OpQualifier::Action, [](B& b) {
        TavixEx label =
            app(b, "ite", {app(b, "eq", {app(b, "imod", {x(b), i(b, 2)}), i(b, 0)}), b.str("b"), b.str("a")});
        return app(
            b, "actionAll",
            {app(b, "ilt", {x(b), i(b, 3)}), app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})}),
             app(b, "assign",
                 {b.name("h"), app(b, "put", {b.name("h"), app(b, "iadd", {x(b), i(b, 1)}), std::move(label)})})});
    });
    const auto at = [](B& b, const char* label, bool equal) {
        return b.lambda({"k"}, [label, equal](B& b) {
            return app(b, equal ? "eq" : "neq", {app(b, "get", {b.name("h"), b.name("k")}), b.str(label)});
        });
    };
    // Over the key every state holds.
    b.def("held", OpQualifier::Val, [at](B& b) {
        TavixEx zero = app(b, "to", {i(b, 0), i(b, 0)});
        return app(b, "and",
                   {app(b, "eq", {app(b, "filter", {zero, at(b, "a", true)}), app(b, "Set", {i(b, 0)})}),
                    app(b, "eq", {app(b, "filter", {zero, at(b, "b", false)}), app(b, "Set", {i(b, 0)})})});
    });
    // Over every key the map will hold: the general operator errs until it holds them all.
    b.def("all", OpQualifier::Val, [at](B& b) {
        return app(b, "eq",
                   {app(b, "filter", {app(b, "to", {i(b, 0), i(b, 3)}), at(b, "a", true)}),
                    app(b, "Set", {i(b, 0), i(b, 2)})});
    });
    // Quantifiers: the same where every key is held; "b" is met only past 0.
    b.def("quantified", OpQualifier::Val, [at](B& b) {
        TavixEx zero = app(b, "to", {i(b, 0), i(b, 0)});
        TavixEx four = app(b, "to", {i(b, 0), i(b, 3)});
        return app(b, "and",
                   {app(b, "forall", {zero, at(b, "a", true)}),
                    app(b, "not", {app(b, "exists", {zero, at(b, "b", true)})}),
                    app(b, "exists", {four, at(b, "b", true)}), app(b, "forall", {four, at(b, "b", false)})});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("held"), b.name("all"), b.name("quantified")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 16);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_EQ(t.states, 4u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    // "all" and "quantified" left on the three states that miss a key (the quantifiers go through
    // 0..3 in its set order, which meets a missing key before 1 -> "b"), answered on the last;
    // "held" answered on all.
    EXPECT_EQ(t.predicate_left, 6u);
}

// Two workers that took one layout plan share their kept loops' answers, and each still gets
// its own: an answer another worker kept is found where the key's words name the plan's
// elements, never where they name an element the worker met after the plan (the same id names
// 6 in one worker and 7 in the other, so the two states' words are the same). The loop: some
// k in the set and j in 0..1 with k + j = 6. Each row: the states the first worker judges, in
// order, then the second; and the answers of the second, as its own closures would give them.
TEST(SlotExpressions, KeptLoopsSharedByTheWorkersOfOnePlanAnswerAsEachWorkersOwn) {
    B b;
    b.module("keptShared");
    const ir::IrId v = b.var("v0");
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(b, "assign", {b.name("v0"), app(b, "Set", {i(b, 1), i(b, 2)})});
    });
    b.def("step", OpQualifier::Action, [](B& b) { return app(b, "assign", {b.name("v0"), b.name("v0")}); });
    b.def("six", OpQualifier::Val, [](B& b) {
        return app(b, "exists",
                   {b.name("v0"), b.lambda({"k"}, [](B& b) {
                        return app(b, "exists",
                                   {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"j"}, [](B& b) {
                                        return app(b, "eq", {app(b, "iadd", {b.name("k"), b.name("j")}), i(b, 6)});
                                    })});
                    })});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("six")};
    p.table = b.table();

    using State = std::vector<std::optional<Value>>;
    struct Row {
        const char* name;
        std::vector<State> first;  // judged by the first worker, in order
        std::vector<State> second; // then by the second
        std::vector<bool> answers; // the second's
    };
    const auto set = [](std::vector<std::int64_t> items) {
        std::vector<Value> values;
        for (const std::int64_t k : items) values.push_back(Value::integer(k));
        return State{Value::set_of(std::move(values))};
    };
    const Row rows[] = {
        {"the plan's elements: the first worker's answers found",
         {set({1}), set({1, 2})},
         {set({1}), set({1, 2})},
         {false, false}},
        {"an element each met after the plan, at the same id", {set({1, 6})}, {set({1, 7}), set({7})}, {false, false}},
        {"the other way round", {set({1, 7}), set({7})}, {set({1, 6}), set({6})}, {true, true}},
        {"an element only the first met", {set({6}), set({2, 6})}, {set({2}), set({1, 2})}, {false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Learner learner(std::vector<VariableName>{VariableName{Name("v0"), evaluator::var_with_namespaces(v, {})}},
                        std::make_shared<LayoutFamily>());
        learner.observe(set({1, 2}));
        const LayoutRef posted = learner.layout();
        std::optional<LayoutPlan> plan = plan_of(*posted);
        ASSERT_TRUE(plan.has_value());
        plan->kept = std::make_shared<KeptShare>();
        std::vector<LayoutRef> workers;
        for (int w = 0; w < 2; ++w) {
            std::optional<LayoutRef> taken = layout_from(*plan);
            ASSERT_TRUE(taken.has_value());
            (*taken)->family()->share(plan->kept, (*taken)->version());
            (*taken)->family()->fix_plan_words(**taken);
            workers.push_back(*taken);
        }
        const auto judge = [&](LayoutRef& layout, const SlotProgram& program, const State& state) {
            const SlotState held = test::held(layout, state);
            EXPECT_EQ(layout, program.layout) << "the state fits the plan's version";
            nondet::BacktrackingPicker picker;
            Journal journal;
            Scratch scratch;
            Frame frame{&held, nullptr, &journal, &picker, &scratch, {}};
            return program.invariants[0]->evaluate(frame, held);
        };
        const SlotProgram first = compile(p, workers[0]);
        const SlotProgram second = compile(p, workers[1]);
        ASSERT_TRUE(first.invariants[0].has_value());
        for (const State& s : row.first) (void)judge(workers[0], first, s);
        for (std::size_t k = 0; k < row.second.size(); ++k)
            EXPECT_EQ(judge(workers[1], second, row.second[k]), row.answers[k] ? Answer::True : Answer::False)
                << "state " << k;
    }
}

// A loop holding a loop, kept per a variable whose values each come in two states in a row (half
// the lookups find their answer, so the table stays on): 1,200 values, more keys than the table's
// buckets, so buckets hold two and a third pushes out the one not found last; and 4,500, more
// than the table's entries, so every entry is taken and pushed out again. The answer differs
// between neighbouring keys (a wrong entry's answer is found out).
TEST(SlotExpressions, AKeptLoopAnswersAsTheBodyWhereKeysShareABucket) {
    for (const std::int64_t states : {std::int64_t{2400}, std::int64_t{9000}}) {
        B b;
        b.module("keptBuckets");
        b.var("x");
        b.var("y");
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("x"), i(b, 0)}), app(b, "assign", {b.name("y"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [states](B& b) {
            TavixEx next = app(b, "iadd", {x(b), i(b, 1)});
            return app(b, "actionAll",
                       {app(b, "ilt", {x(b), i(b, states - 1)}), app(b, "assign", {b.name("x"), next}),
                        app(b, "assign", {b.name("y"), app(b, "idiv", {next, i(b, 2)})})});
        });
        b.def("reach", OpQualifier::Val, [](B& b) { return sums_reach(b, app(b, "imod", {b.name("y"), i(b, 5)})); });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("reach")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, static_cast<std::size_t>(states));
        for (const std::string& m : t.mismatches) ADD_FAILURE() << states << ": " << m;
        EXPECT_EQ(t.states, static_cast<std::size_t>(states));
        EXPECT_EQ(t.predicate_uncovered, 0u) << states;
        EXPECT_EQ(t.predicate_left, 0u) << states;
    }
}

// A kept loop whose keys in use outnumber its table's entries: a key of sixteen words (v0 and
// fifteen variables that stay 0), 1500 of them, each met at two states in a row and again 3000
// states later. The table pushes answers out until it grows; the answers it moved must be found
// as they were kept, and the rest answered again, as the body answers.
TEST(SlotExpressions, AKeptLoopAnswersAsTheBodyWhereItsKeysOutnumberItsTable) {
    constexpr std::int64_t kStates = 9000, kKeys = 1500;
    std::vector<std::string> vars;
    for (int k = 0; k < 16; ++k) vars.push_back("v" + std::to_string(k));
    B b;
    b.module("keptGrowth");
    b.var("x");
    for (const std::string& v : vars) b.var(v);
    b.def("init", OpQualifier::Action, [&vars](B& b) {
        std::vector<TavixEx> all{app(b, "assign", {b.name("x"), i(b, 0)})};
        for (const std::string& v : vars) all.push_back(app(b, "assign", {b.name(v), i(b, 0)}));
        return app(b, "actionAll", std::move(all));
    });
    b.def("step", OpQualifier::Action, [&vars](B& b) {
        TavixEx next = app(b, "iadd", {x(b), i(b, 1)});
        std::vector<TavixEx> all{
            app(b, "ilt", {x(b), i(b, kStates - 1)}), app(b, "assign", {b.name("x"), next}),
            app(b, "assign", {b.name("v0"), app(b, "imod", {app(b, "idiv", {next, i(b, 2)}), i(b, kKeys)})})};
        for (std::size_t k = 1; k < vars.size(); ++k)
            all.push_back(app(b, "assign", {b.name(vars[k]), b.name(vars[k])}));
        return app(b, "actionAll", std::move(all));
    });
    b.def("reach", OpQualifier::Val, [&vars](B& b) {
        TavixEx sum = b.name(vars.front());
        for (std::size_t k = 1; k < vars.size(); ++k) sum = app(b, "iadd", {std::move(sum), b.name(vars[k])});
        return sums_reach(b, app(b, "imod", {std::move(sum), i(b, 5)}));
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("reach")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, static_cast<std::size_t>(kStates));
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_EQ(t.states, static_cast<std::size_t>(kStates));
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.predicate_left, 0u);
}

// Loops kept by the words of several variables, over states `a`, `b` in 0..5 (a step adds one to
// one of them, so neighbouring states' keys differ in one word, the first or the second) and `e`
// in 0..1 (a step turns it; the loops read it where said, so the others' keys come again at the
// states that differ in it alone and are found). The answer turns with each word (a key found by
// its other words alone answers wrongly), and where the body errs for a key (a division by zero)
// that key comes again at another state and must err there again.
TEST(SlotExpressions, KeptLoopsByKeysDifferingInOneWordAnswerAsTheBody) {
    struct Case {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> target; // of the loop holding a loop
        std::size_t left;                       // states the general closures err at
    };
    const auto a = [](B& b) { return b.name("a"); };
    const auto bv = [](B& b) { return b.name("b"); };
    const Case cases[] = {
        {"a key of two words",
         [a, bv](B& b) {
             return app(b, "isub", {a(b), bv(b)});
         },
         0},
        {"a key of two words, the second one's answer turned",
         [a, bv](B& b) {
             return app(b, "imod", {app(b, "iadd", {a(b), app(b, "imul", {bv(b), i(b, 2)})}), i(b, 5)});
         },
         0},
        {"a key of three words, one of them a variable no step changes",
         [a, bv](B& b) {
             return app(b, "isub", {app(b, "iadd", {a(b), b.name("e")}), bv(b)});
         },
         0},
        {"a body erring for some keys, met again at other states",
         [a, bv](B& b) {
             // 6 / (a - b) errs wherever a = b: at (0, 0) through (5, 5), e either.
             return app(b, "idiv", {i(b, 6), app(b, "isub", {a(b), bv(b)})});
         },
         12},
    };
    for (const Case& row : cases) {
        B b;
        b.module("keptWords");
        b.var("a");
        b.var("e");
        b.var("b");
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("a"), i(b, 0)}), app(b, "assign", {b.name("e"), i(b, 1)}),
                        app(b, "assign", {b.name("b"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            const auto bump = [](B& b, const char* v, const char* other) {
                return app(b, "actionAll",
                           {app(b, "ilt", {b.name(v), i(b, 5)}),
                            app(b, "assign", {b.name(v), app(b, "iadd", {b.name(v), i(b, 1)})}),
                            app(b, "assign", {b.name(other), b.name(other)}),
                            app(b, "assign", {b.name("e"), b.name("e")})});
            };
            TavixEx turn =
                app(b, "actionAll",
                    {app(b, "assign", {b.name("e"), app(b, "isub", {i(b, 1), b.name("e")})}),
                     app(b, "assign", {b.name("a"), b.name("a")}), app(b, "assign", {b.name("b"), b.name("b")})});
            return app(b, "actionAny", {bump(b, "a", "b"), bump(b, "b", "a"), std::move(turn)});
        });
        b.def("reach", OpQualifier::Val, [&row](B& b) { return sums_reach(b, row.target(b)); });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("reach")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 128);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.states, 72u) << row.name;
        EXPECT_EQ(t.predicate_uncovered, 0u) << row.name;
        EXPECT_EQ(t.predicate_left, row.left) << row.name;
    }
}

// Loops kept by keys of one range of each length the lookup hashes and compares unrolled (2 to
// 16 words) and one longer: variables v0..v(n-1) side by side, a step bumping the first or the
// last, and `e`, which no loop reads, turned by a step (so each key comes again and is found).
// The answer turns with the last word: a key hashed or compared short of it answers wrongly.
TEST(SlotExpressions, KeptLoopsByKeysOfEachLengthDifferingInTheirLastWordAnswerAsTheBody) {
    for (std::size_t n = 2; n <= 17; ++n) {
        std::vector<std::string> vars;
        for (std::size_t k = 0; k < n; ++k) vars.push_back("v" + std::to_string(k));
        B b;
        b.module("keptLengths");
        b.var("e");
        for (const std::string& v : vars) b.var(v);
        const auto keeping = [&vars](B& b, const std::string& except) {
            std::vector<TavixEx> all;
            for (const std::string& v : vars)
                if (v != except) all.push_back(app(b, "assign", {b.name(v), b.name(v)}));
            return all;
        };
        b.def("init", OpQualifier::Action, [&vars](B& b) {
            std::vector<TavixEx> all{app(b, "assign", {b.name("e"), i(b, 0)})};
            for (const std::string& v : vars) all.push_back(app(b, "assign", {b.name(v), i(b, 0)}));
            return app(b, "actionAll", std::move(all));
        });
        b.def("step", OpQualifier::Action, [&vars, keeping](B& b) {
            const auto bump = [keeping](B& b, const std::string& v, std::int64_t below) {
                std::vector<TavixEx> all{app(b, "ilt", {b.name(v), i(b, below)}),
                                         app(b, "assign", {b.name(v), app(b, "iadd", {b.name(v), i(b, 1)})}),
                                         app(b, "assign", {b.name("e"), b.name("e")})};
                for (TavixEx& k : keeping(b, v)) all.push_back(std::move(k));
                return app(b, "actionAll", std::move(all));
            };
            std::vector<TavixEx> turn{app(b, "assign", {b.name("e"), app(b, "isub", {i(b, 1), b.name("e")})})};
            for (TavixEx& k : keeping(b, "")) turn.push_back(std::move(k));
            return app(b, "actionAny",
                       {bump(b, vars.front(), 2), bump(b, vars.back(), 3), app(b, "actionAll", std::move(turn))});
        });
        b.def("reach", OpQualifier::Val, [&vars](B& b) {
            TavixEx sum = b.name(vars.front());
            for (std::size_t k = 1; k < vars.size(); ++k) sum = app(b, "iadd", {std::move(sum), b.name(vars[k])});
            return sums_reach(b, std::move(sum));
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("reach")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 64);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << n << " words: " << m;
        EXPECT_EQ(t.states, 24u) << n;
        EXPECT_EQ(t.predicate_uncovered, 0u) << n;
        EXPECT_EQ(t.predicate_left, 0u) << n;
    }
}

// Loops kept by keys of two ranges of each pair of lengths the lookup hashes and compares unrolled
// (1 to 4 words each) and of a longer one: variables x0..x(a-1), `g`, which no loop reads and a
// step turns (so each key comes again and is found), and y0..y(b-1); a step bumps the last `x`
// or the last `y`. The answer turns with the last word of either range: a key hashed or compared
// short of one answers wrongly.
TEST(SlotExpressions, KeptLoopsByKeysOfTwoRangesOfEachLengthDifferingInTheirLastWordsAnswerAsTheBody) {
    for (std::size_t na = 1; na <= 5; ++na)
        for (std::size_t nb = 1; nb <= 5; ++nb) {
            std::vector<std::string> xs, ys, all;
            for (std::size_t k = 0; k < na; ++k) xs.push_back("x" + std::to_string(k));
            for (std::size_t k = 0; k < nb; ++k) ys.push_back("y" + std::to_string(k));
            all = xs;
            all.push_back("g");
            all.insert(all.end(), ys.begin(), ys.end());
            B b;
            b.module("keptTwoRanges");
            for (const std::string& v : all) b.var(v);
            const auto keeping = [&all](B& b, const std::string& except) {
                std::vector<TavixEx> out;
                for (const std::string& v : all)
                    if (v != except) out.push_back(app(b, "assign", {b.name(v), b.name(v)}));
                return out;
            };
            b.def("init", OpQualifier::Action, [&all](B& b) {
                std::vector<TavixEx> out;
                for (const std::string& v : all) out.push_back(app(b, "assign", {b.name(v), i(b, 0)}));
                return app(b, "actionAll", std::move(out));
            });
            b.def("step", OpQualifier::Action, [&xs, &ys, keeping](B& b) {
                const auto bump = [keeping](B& b, const std::string& v, std::int64_t below) {
                    std::vector<TavixEx> out{app(b, "ilt", {b.name(v), i(b, below)}),
                                             app(b, "assign", {b.name(v), app(b, "iadd", {b.name(v), i(b, 1)})})};
                    for (TavixEx& k : keeping(b, v)) out.push_back(std::move(k));
                    return app(b, "actionAll", std::move(out));
                };
                std::vector<TavixEx> turn{app(b, "assign", {b.name("g"), app(b, "isub", {i(b, 1), b.name("g")})})};
                for (TavixEx& k : keeping(b, "g")) turn.push_back(std::move(k));
                return app(b, "actionAny",
                           {bump(b, xs.back(), 2), bump(b, ys.back(), 3), app(b, "actionAll", std::move(turn))});
            });
            b.def("reach", OpQualifier::Val, [&xs, &ys](B& b) {
                TavixEx sum = b.name(xs.front());
                for (std::size_t k = 1; k < xs.size(); ++k) sum = app(b, "iadd", {std::move(sum), b.name(xs[k])});
                for (const std::string& y : ys) sum = app(b, "iadd", {std::move(sum), b.name(y)});
                return sums_reach(b, std::move(sum));
            });
            io::ParsedTavix p;
            p.init = b.name("init");
            p.step = b.name("step");
            p.invariants = {b.name("reach")};
            p.table = b.table();
            const testing::Tally t = testing::compare(p, 64);
            for (const std::string& m : t.mismatches) ADD_FAILURE() << na << " and " << nb << " words: " << m;
            EXPECT_EQ(t.states, 24u) << na << " and " << nb;
            EXPECT_EQ(t.predicate_uncovered, 0u) << na << " and " << nb;
            EXPECT_EQ(t.predicate_left, 0u) << na << " and " << nb;
        }
}

// Tests of a map of records' field by an integer key read in place where a loop or a binding
// goes over the keys: `contains(K, h[k].f)` and `h[k].f == v` in `filter`, `forall` and `exists`
// over constant integers, and as the guards leading a binding's body over `0..x`, which the map
// holds, and over `0..3`, whose keys it gains a step at a time (a key it lacks is the general
// operator's error). `h` gains key x + 1 a step, its record's text alternating "b" and "a", and a
// binding relabels one "a" to "c".
TEST(SlotExpressions, TestsOfAMapOfRecordsByAKeyAnswerAsTheBody) {
    B b;
    b.module("records");
    b.var("x");
    b.var("h");
    const auto rec = [](B& b, TavixEx s, TavixEx d) {
        return app(b, "Rec", {b.str("s"), std::move(s), b.str("d"), std::move(d)});
    };
    const auto part = [](B& b, TavixEx k, const char* f) {
        return app(b, "field", {app(b, "get", {b.name("h"), std::move(k)}), b.str(f)});
    };
    b.def("init", OpQualifier::Action, [rec](B& b) {
        const auto fresh = [rec](B& b) { return rec(b, b.str("a"), i(b, 0)); };
        TavixEx x0 = app(b, "assign", {b.name("x"), i(b, 0)});
        TavixEx h = b.name("h");
        TavixEx h0 = app(b, "assign",
                         {std::move(h), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 0)}), b.lambda({"k"}, fresh)})});
        return app(b, "actionAll", {std::move(x0), std::move(h0)});
    });
    b.def("step", OpQualifier::Action, [rec, part](B& b) {
        TavixEx label =
            app(b, "ite", {app(b, "eq", {app(b, "imod", {x(b), i(b, 2)}), i(b, 0)}), b.str("b"), b.str("a")});
        TavixEx below = app(b, "ilt", {x(b), i(b, 3)});
        TavixEx counted = app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})});
        TavixEx h = b.name("h");
        TavixEx held = b.name("h");
        TavixEx key = app(b, "iadd", {x(b), i(b, 1)});
        TavixEx put =
            app(b, "put", {std::move(held), std::move(key), rec(b, std::move(label), app(b, "iadd", {x(b), i(b, 1)}))});
        TavixEx grow = app(b, "actionAll",
                           {std::move(below), std::move(counted), app(b, "assign", {std::move(h), std::move(put)})});
        // Led by a membership: an "a" of a held key relabelled "c".
        const auto held_keys = [](B& b) { return app(b, "to", {i(b, 0), x(b)}); };
        const auto relabelled = [rec, part](B& b) {
            TavixEx lead = app(b, "contains", {app(b, "Set", {b.str("a")}), part(b, b.name("k"), "s")});
            TavixEx kept = app(b, "assign", {b.name("x"), x(b)});
            TavixEx h = b.name("h");
            TavixEx put = app(b, "put", {b.name("h"), b.name("k"), rec(b, b.str("c"), part(b, b.name("k"), "d"))});
            return app(b, "actionAll",
                       {std::move(lead), std::move(kept), app(b, "assign", {std::move(h), std::move(put)})});
        };
        TavixEx relabel = b.nondet("k", held_keys, relabelled);
        // Led by an equality, over keys the map may lack.
        const auto some_keys = [](B& b) { return app(b, "to", {i(b, 0), i(b, 3)}); };
        const auto reset_at = [part](B& b) {
            TavixEx lead = app(b, "eq", {part(b, b.name("j"), "s"), b.str("c")});
            TavixEx last = app(b, "eq", {x(b), i(b, 3)});
            TavixEx x0 = app(b, "assign", {b.name("x"), i(b, 0)});
            return app(b, "actionAll",
                       {std::move(lead), std::move(last), std::move(x0), app(b, "assign", {b.name("h"), b.name("h")})});
        };
        TavixEx reset = b.nondet("j", some_keys, reset_at);
        return app(b, "actionAny", {std::move(grow), std::move(relabel), std::move(reset)});
    });
    const auto in = [part](const char* f, std::vector<TavixEx (*)(B&)> members) {
        return [part, f, members](B& b) {
            return b.lambda({"k"}, [part, f, members](B& b) {
                std::vector<TavixEx> m;
                for (auto e : members) m.push_back(e(b));
                return app(b, "contains", {app(b, "Set", std::move(m)), part(b, b.name("k"), f)});
            });
        };
    };
    const auto a = +[](B& b) { return b.str("a"); };
    const auto c = +[](B& b) { return b.str("c"); };
    const auto two = +[](B& b) { return i(b, 2); };
    const auto zero = +[](B& b) { return i(b, 0); };
    // Over the keys every state holds, and over 0..3, which the general operator errs on until
    // the map holds them all.
    b.def("held", OpQualifier::Val, [in, a, c, zero, two](B& b) {
        TavixEx held = app(b, "to", {i(b, 0), i(b, 0)});
        TavixEx filtered = app(b, "eq", {app(b, "filter", {held, in("s", {a, c})(b)}), app(b, "Set", {i(b, 0)})});
        TavixEx every = app(b, "forall", {held, in("d", {zero, two})(b)});
        TavixEx none = app(b, "not", {app(b, "exists", {held, in("s", {c})(b)})});
        return app(b, "and", {std::move(filtered), std::move(every), std::move(none)});
    });
    b.def("all", OpQualifier::Val, [in, a, two](B& b) {
        TavixEx all = app(b, "to", {i(b, 0), i(b, 3)});
        TavixEx some = app(b, "exists", {all, in("d", {two})(b)});
        return app(
            b, "or",
            {std::move(some), app(b, "eq", {app(b, "filter", {all, in("s", {a})(b)}), app(b, "Set", {i(b, 0)})})});
    });
    b.def("any", OpQualifier::Val, [part](B& b) {
        const auto is_b = [part](B& b) { return app(b, "eq", {part(b, b.name("k"), "s"), b.str("b")}); };
        return app(b, "exists", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"k"}, is_b)});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("held"), b.name("all"), b.name("any")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 64);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 8u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // Answered in place where every key is held, left to the general closures where one is not.
    EXPECT_GT(t.successors, 0u);
    EXPECT_GT(t.left, 0u);
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates);
}

// A property's loops over constant keys whose lambda tests a map of records' field at the key
// (`h[k].s == "b"`, `contains(K, h[k].d)`, through definitions given the key) read the slots in
// place, each judgement afresh, as a loop beside them whose lambda reads more (`y`, an outer
// loop's `j`) is kept by its words. A step changes one key's `d`, or its `s` only, or `y` only,
// so an answer taken from an earlier state is found out.
TEST(SlotExpressions, APropertysLoopsOverKeysTestingSlotsAnswerAsTheBody) {
    B b;
    b.module("keyed");
    for (const char* v : {"x", "y", "h"}) b.var(v);
    const auto rec = [](B& b, TavixEx s, TavixEx d) {
        return app(b, "Rec", {b.str("s"), std::move(s), b.str("d"), std::move(d)});
    };
    const auto part = [](B& b, TavixEx k, const char* f) {
        return app(b, "field", {app(b, "get", {b.name("h"), std::move(k)}), b.str(f)});
    };
    const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
    const auto keys = [](B& b) { return app(b, "to", {i(b, 0), i(b, 3)}); };
    b.def("dOf", OpQualifier::Def, {"c"}, [part](B& b) { return part(b, b.name("c"), "d"); });
    b.def("sOf", OpQualifier::Def, {"c"}, [part](B& b) { return part(b, b.name("c"), "s"); });
    b.def("init", OpQualifier::Action, [rec](B& b) {
        const auto fresh = [rec](B& b) { return rec(b, b.str("a"), i(b, 0)); };
        TavixEx x0 = app(b, "assign", {b.name("x"), i(b, 0)});
        TavixEx y0 = app(b, "assign", {b.name("y"), i(b, 0)});
        TavixEx h = b.name("h");
        TavixEx h0 = app(b, "assign",
                         {std::move(h), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"k"}, fresh)})});
        return app(b, "actionAll", {std::move(x0), std::move(y0), std::move(h0)});
    });
    b.def("step", OpQualifier::Action, [rec, part, keep](B& b) {
        const auto next = [](B& b, TavixEx v, std::int64_t n) {
            return app(b, "imod", {app(b, "iadd", {std::move(v), i(b, 1)}), i(b, n)});
        };
        // `h' = put(h, x, line)`.
        const auto put = [](B& b, const tavix::testing::Fn<TavixEx(B&)>& line) {
            TavixEx h = b.name("h");
            TavixEx held = b.name("h");
            TavixEx at = x(b);
            return app(b, "assign", {std::move(h), app(b, "put", {std::move(held), std::move(at), line(b)})});
        };
        const auto bumped = [rec, part, next](B& b) {
            return rec(b, part(b, x(b), "s"), next(b, part(b, x(b), "d"), 3));
        };
        TavixEx bumped_h = put(b, bumped);
        TavixEx bump =
            app(b, "actionAll", {std::move(bumped_h), app(b, "assign", {b.name("x"), next(b, x(b), 4)}), keep(b, "y")});
        const auto flipped = [rec, part](B& b) {
            return rec(b, app(b, "ite", {app(b, "eq", {part(b, x(b), "s"), b.str("a")}), b.str("b"), b.str("a")}),
                       part(b, x(b), "d"));
        };
        TavixEx flip = app(b, "actionAll", {put(b, flipped), keep(b, "x"), keep(b, "y")});
        TavixEx turn =
            app(b, "actionAll", {app(b, "assign", {b.name("y"), next(b, b.name("y"), 3)}), keep(b, "x"), keep(b, "h")});
        return app(b, "actionAny", {std::move(bump), std::move(flip), std::move(turn)});
    });
    const auto d = [](B& b) { return app(b, "dOf", {b.name("k")}); };
    const auto s = [](B& b) { return app(b, "sOf", {b.name("k")}); };
    // x among the "b" lines; no line's d is 2 or every line is "a"; some line's d is 0 or 1.
    b.def("xIsB", OpQualifier::Val, [keys, s](B& b) {
        const auto is_b = [s](B& b) { return app(b, "eq", {s(b), b.str("b")}); };
        TavixEx bs = app(b, "filter", {keys(b), b.lambda({"k"}, is_b)});
        return app(b, "contains", {std::move(bs), x(b)});
    });
    b.def("noTwo", OpQualifier::Val, [keys, d, s](B& b) {
        const auto is_two = [d](B& b) { return app(b, "eq", {d(b), i(b, 2)}); };
        const auto is_a = [s](B& b) { return app(b, "eq", {s(b), b.str("a")}); };
        TavixEx no_two = app(b, "not", {app(b, "exists", {keys(b), b.lambda({"k"}, is_two)})});
        return app(b, "or", {std::move(no_two), app(b, "forall", {keys(b), b.lambda({"k"}, is_a)})});
    });
    b.def("low", OpQualifier::Val, [keys, part](B& b) {
        const auto small = [part](B& b) {
            return app(b, "contains", {app(b, "Set", {i(b, 0), i(b, 1)}), part(b, b.name("k"), "d")});
        };
        return app(b, "exists", {keys(b), b.lambda({"k"}, small)});
    });
    // Every value below y is some line's d: the inner lambda reads the outer one's `j`.
    b.def("belowY", OpQualifier::Val, [keys, d](B& b) {
        const auto is_j = [d](B& b) { return app(b, "eq", {d(b), b.name("j")}); };
        const auto met = [keys, is_j](B& b) {
            TavixEx below = app(b, "ilt", {b.name("j"), b.name("y")});
            return app(b, "implies", {std::move(below), app(b, "exists", {keys(b), b.lambda({"k"}, is_j)})});
        };
        return app(b, "forall", {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"j"}, met)});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("xIsB"), b.name("noTwo"), b.name("low"), b.name("belowY")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 600);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 500u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.predicate_left, 0u);
}

// The lines `h` over 0..3, each a record of a text `s` and an integer `d`, gaining 4 and 5 one
// step at a time (while `x` counts to 2); a step relabels one line (a to c and back) or moves
// its `d` round 0, 101, -1, 1, so each key's answer changes on its own.
TavixEx line_part(B& b, TavixEx k, const char* f) {
    return app(b, "field", {app(b, "get", {b.name("h"), std::move(k)}), b.str(f)});
}

void growing_lines(B& b, const char* module) {
    b.module(module);
    b.var("x");
    b.var("h");
    const auto rec = [](B& b, TavixEx s, TavixEx d) {
        return app(b, "Rec", {b.str("s"), std::move(s), b.str("d"), std::move(d)});
    };
    const auto part = [](B& b, TavixEx k, const char* f) {
        return app(b, "field", {app(b, "get", {b.name("h"), std::move(k)}), b.str(f)});
    };
    b.def("init", OpQualifier::Action, [rec](B& b) {
        return app(b, "actionAll",
                   {app(b, "assign", {b.name("x"), i(b, 0)}),
                    app(b, "assign",
                        {b.name("h"), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"k"}, [rec](B& b) {
                                                           return rec(b, b.str("a"), i(b, 0));
                                                       })})})});
    });
    b.def("step", OpQualifier::Action, [rec, part](B& b) {
        TavixEx grow =
            app(b, "actionAll",
                {app(b, "ilt", {x(b), i(b, 2)}), app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})}),
                 app(b, "assign",
                     {b.name("h"), app(b, "put",
                                       {b.name("h"), app(b, "iadd", {x(b), i(b, 4)}),
                                        rec(b, b.str("b"), app(b, "isub", {i(b, 0), i(b, 1)}))})})});
        TavixEx change = b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 3)});
            },
            [rec, part](B& b) {
                TavixEx label =
                    app(b, "ite", {app(b, "eq", {part(b, b.name("k"), "s"), b.str("a")}), b.str("c"), b.str("a")});
                // d goes round 0, 101, -1, 1.
                const auto is = [part](B& b, TavixEx v) {
                    return app(b, "eq", {part(b, b.name("k"), "d"), std::move(v)});
                };
                TavixEx d = app(b, "ite",
                                {is(b, i(b, 0)), i(b, 101),
                                 app(b, "ite",
                                     {is(b, i(b, 101)), app(b, "isub", {i(b, 0), i(b, 1)}),
                                      app(b, "ite", {is(b, i(b, 1)), i(b, 0), i(b, 1)})})});
                TavixEx relabel =
                    app(b, "actionAll",
                        {app(b, "assign", {b.name("x"), x(b)}),
                         app(b, "assign",
                             {b.name("h"),
                              app(b, "set",
                                  {b.name("h"), b.name("k"), rec(b, std::move(label), part(b, b.name("k"), "d"))})})});
                TavixEx move =
                    app(b, "actionAll",
                        {app(b, "assign", {b.name("x"), x(b)}),
                         app(b, "assign",
                             {b.name("h"),
                              app(b, "set",
                                  {b.name("h"), b.name("k"), rec(b, part(b, b.name("k"), "s"), std::move(d))})})});
                return app(b, "actionAny", {std::move(relabel), std::move(move)});
            });
        return app(b, "actionAny", {std::move(grow), std::move(change)});
    });
}

// Filters over constant keys by the membership of a map of records' field in a constant set
// (`filter(0..3, k => contains(K, h[k].f))`): texts, integers from a negative least, and a set
// spread past 64 of its least, each compared with the same filter by a disjunction of equalities
// (no slot test), so that a key's bit gathered wrongly shows; over 0..3, which every state holds,
// and over 0..5, which the map gains a key at a time (the general operator errs on a key it
// lacks). A step relabels one line or moves its `d`, so each key's answer changes on its own.
TEST(SlotExpressions, FiltersOfMapSlotsByMembershipAnswerAsTheBody) {
    B b;
    growing_lines(b, "members");
    const auto part = [](B& b, TavixEx k, const char* f) { return line_part(b, std::move(k), f); };
    using Make = TavixEx (*)(B&);
    // The filter by membership in `members`, equal to the one by a disjunction of equalities.
    const auto agree = [part](std::int64_t last, const char* f, std::vector<Make> members) {
        return [part, last, f, members](B& b) {
            TavixEx keys = app(b, "to", {i(b, 0), i(b, last)});
            TavixEx by_member =
                app(b, "filter", {keys, b.lambda({"k"}, [part, f, members](B& b) {
                                      std::vector<TavixEx> m;
                                      for (Make e : members) m.push_back(e(b));
                                      return app(b, "contains", {app(b, "Set", std::move(m)), part(b, b.name("k"), f)});
                                  })});
            TavixEx by_equal =
                app(b, "filter", {app(b, "to", {i(b, 0), i(b, last)}), b.lambda({"k"}, [part, f, members](B& b) {
                                      std::vector<TavixEx> any;
                                      for (Make e : members)
                                          any.push_back(app(b, "eq", {part(b, b.name("k"), f), e(b)}));
                                      any.push_back(app(b, "eq", {part(b, b.name("k"), f), members[0](b)}));
                                      return app(b, "or", std::move(any));
                                  })});
            return app(b, "eq", {std::move(by_member), std::move(by_equal)});
        };
    };
    const Make a = [](B& b) { return b.str("a"); };
    const Make c = [](B& b) { return b.str("c"); };
    const Make minus = [](B& b) { return app(b, "isub", {i(b, 0), i(b, 1)}); };
    const Make one = [](B& b) { return i(b, 1); };
    const Make far = [](B& b) { return i(b, 101); };
    b.def("texts", OpQualifier::Val, agree(3, "s", {a, c}));
    b.def("numbers", OpQualifier::Val, agree(3, "d", {minus, one}));
    b.def("spread", OpQualifier::Val, agree(3, "d", {one, far}));
    b.def("past", OpQualifier::Val, agree(5, "s", {c}));
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("texts"), b.name("numbers"), b.name("spread"), b.name("past")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 1500);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 500u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // Answered in place where every key is held; over 0..5 left to the general closures, which
    // err, until the map holds them all.
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates / 4);
}

// Filters of a map's slots by an equality and by a membership over the first n keys, for n from
// 1 to 12 (the filter reads each key's word; a few keys are read by a layout of their own), each
// equal to the filter by a disjunction that is no slot test. The map's ten texts change one at a
// time, "a" to "b" to "c" and back, so each key's bit is met set and clear; keys 10 and 11 are
// never held, so the filters over 11 and 12 keys are left to the general closures, which err.
TEST(SlotExpressions, FiltersOfMapSlotsOverEachCountOfKeysAnswerAsTheBody) {
    B b;
    b.module("counts");
    b.var("h");
    const auto at = [](B& b, const char* k) { return app(b, "get", {b.name("h"), b.name(k)}); };
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(
            b, "assign",
            {b.name("h"),
             app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 9)}), b.lambda({"k"}, [](B& b) { return b.str("a"); })})});
    });
    b.def("step", OpQualifier::Action, [at](B& b) {
        return b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 9)});
            },
            [at](B& b) {
                TavixEx next = app(b, "ite",
                                   {app(b, "eq", {at(b, "k"), b.str("a")}), b.str("b"),
                                    app(b, "ite", {app(b, "eq", {at(b, "k"), b.str("b")}), b.str("c"), b.str("a")})});
                return app(b, "assign", {b.name("h"), app(b, "put", {b.name("h"), b.name("k"), std::move(next)})});
            });
    });
    const auto agree = [at](std::int64_t n, bool member) {
        return [at, n, member](B& b) {
            const auto keys = [n](B& b) { return app(b, "to", {i(b, 0), i(b, n - 1)}); };
            TavixEx tested = app(
                b, "filter", {keys(b), b.lambda({"k"}, [at, member](B& b) {
                                  if (member)
                                      return app(b, "contains", {app(b, "Set", {b.str("b"), b.str("c")}), at(b, "k")});
                                  return app(b, "eq", {at(b, "k"), b.str("b")});
                              })});
            TavixEx spelled = app(b, "filter", {keys(b), b.lambda({"k"}, [at, member](B& b) {
                                                    TavixEx other = member ? b.str("c") : b.str("b");
                                                    return app(b, "or",
                                                               {app(b, "eq", {at(b, "k"), b.str("b")}),
                                                                app(b, "eq", {at(b, "k"), std::move(other)})});
                                                })});
            return app(b, "eq", {std::move(tested), std::move(spelled)});
        };
    };
    std::vector<TavixEx> names;
    for (std::int64_t n = 1; n <= 12; ++n)
        for (const bool member : {false, true}) {
            const std::string name = std::string(member ? "members" : "equal") + std::to_string(n);
            b.def(name, OpQualifier::Val, agree(n, member));
            names.push_back(b.name(name));
        }
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = names;
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 800);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 500u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // The four filters over 11 and 12 keys, left on every state; the others answered in place.
    EXPECT_EQ(t.predicate_left, 4 * t.states);
}

// Quantifiers over constant keys whose lambda is led by a test of a line's slot (`implies`,
// `and`, `or` of `h[k].s == "c"` or a membership of `h[k].d`, also through an operator given the
// key) and a rest read only where the lead does not answer: a rest that is a loop reading the
// key, a rest whose division by zero errs only on the keys the lead passes (the general operator
// meets the error there alone), keys 0..5 before the map holds 4 and 5 (left to the general
// closures, which err, and answered in place once it does), and leads that are no slot test
// (the loop kept by its words as before).
TEST(SlotExpressions, QuantifiersLedByATestOfASlotAnswerAsTheGeneralOnes) {
    B b;
    growing_lines(b, "ledLines");
    b.def("sOf", OpQualifier::Def, {"c"}, [](B& b) { return line_part(b, b.name("c"), "s"); });
    const auto keys = [](B& b, std::int64_t last) { return app(b, "to", {i(b, 0), i(b, last)}); };
    const auto d = [](B& b, const char* k) { return line_part(b, b.name(k), "d"); };
    const auto is_c = [](B& b) { return app(b, "eq", {app(b, "sOf", {b.name("k")}), b.str("c")}); };
    const auto quantified = [keys](const char* q, std::int64_t last, const char* junction,
                                   tavix::testing::Fn<TavixEx(B&)> lead, tavix::testing::Fn<TavixEx(B&)> rest) {
        return [=](B& b) {
            return app(b, q, {keys(b, last), b.lambda({"k"}, [=](B& b) {
                                  return app(b, junction, {lead(b), rest(b)});
                              })});
        };
    };
    // Every "c" line's d below 101; some line's d is -1 or 1 and it is "c"; every line is "a" or
    // some line's d is above its own.
    b.def("capped", OpQualifier::Val, quantified("forall", 3, "implies", is_c, [d](B& b) {
              return app(b, "ilt", {d(b, "k"), i(b, 101)});
          }));
    b.def("oddC", OpQualifier::Val,
          quantified(
              "exists", 3, "and",
              [d](B& b) {
                  return app(b, "contains", {app(b, "Set", {app(b, "isub", {i(b, 0), i(b, 1)}), i(b, 1)}), d(b, "k")});
              },
              is_c));
    b.def("notTop", OpQualifier::Val,
          quantified(
              "forall", 3, "or",
              [](B& b) {
                  return app(b, "eq", {line_part(b, b.name("k"), "s"), b.str("a")});
              },
              [keys, d](B& b) {
                  return app(b, "exists", {keys(b, 3), b.lambda({"j"}, [d](B& b) {
                                               return app(b, "ilt", {d(b, "k"), d(b, "j")});
                                           })});
              }));
    // 6 / d of the "c" lines: the general operator errs where a "c" line's d is 0, and only there.
    b.def("divides", OpQualifier::Val, quantified("forall", 3, "implies", is_c, [d](B& b) {
              return app(b, "igte", {app(b, "idiv", {i(b, 6), d(b, "k")}), i(b, 0)});
          }));
    // Over 0..5: the lines 4 and 5 are "b" with d -1 once grown.
    b.def("pastB", OpQualifier::Val,
          quantified(
              "forall", 5, "implies",
              [](B& b) {
                  return app(b, "eq", {line_part(b, b.name("k"), "s"), b.str("b")});
              },
              [d](B& b) {
                  return app(b, "ilt", {d(b, "k"), i(b, 0)});
              }));
    // Some line is "c", or 6 / d of a line before the first "c" one is positive: the loop ends at
    // the first "c" line, the rests after it never evaluated (their division would err).
    b.def("firstC", OpQualifier::Val, quantified("exists", 3, "or", is_c, [d](B& b) {
              return app(b, "igt", {app(b, "idiv", {i(b, 6), d(b, "k")}), i(b, 0)});
          }));
    // Led by a comparison with the variable `x`, no slot test.
    b.def("byX", OpQualifier::Val,
          quantified(
              "exists", 3, "and",
              [](B& b) {
                  return app(b, "ilt", {x(b), b.name("k")});
              },
              is_c));
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("capped"), b.name("oddC"),   b.name("notTop"), b.name("divides"),
                    b.name("pastB"),  b.name("firstC"), b.name("byX")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 1500);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 500u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // The division's and the absent keys' errors, left to the general closures.
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates / 2);
}

// A whole record put into a map's slot (`set`, `put`: every field named, in another order than
// the record's), also through a user operator whose arguments are computed first or held in
// place, written field by field in the successor: a field computed from the line it replaces,
// a key the map lacks (`set`: the general operator's error; `put`: a new key, the layout widened),
// a new text, and a field whose division by zero is the general operator's error.
TEST(SlotExpressions, AWholeRecordPutIntoAMapSlotAnswersAsTheGeneralUpdate) {
    B b;
    b.module("wholeRecords");
    b.var("x");
    b.var("h");
    const auto rec = [](B& b, TavixEx s, TavixEx d) {
        return app(b, "Rec", {b.str("d"), std::move(d), b.str("s"), std::move(s)});
    };
    const auto part = [](B& b, TavixEx k, const char* f) {
        return app(b, "field", {app(b, "get", {b.name("h"), std::move(k)}), b.str(f)});
    };
    b.def("withLine", OpQualifier::Def, {"m", "c", "st", "v"}, [rec](B& b) {
        return app(b, "set", {b.name("m"), b.name("c"), rec(b, b.name("st"), b.name("v"))});
    });
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(
            b, "actionAll",
            {app(b, "assign", {b.name("x"), i(b, 0)}),
             app(b, "assign",
                 {b.name("h"), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"k"}, [](B& b) {
                                                    return app(b, "Rec", {b.str("s"), b.str("a"), b.str("d"), i(b, 0)});
                                                })})})});
    });
    b.def("step", OpQualifier::Action, [rec, part](B& b) {
        const auto next_x = [](B& b) {
            return app(b, "assign", {b.name("x"), app(b, "imod", {app(b, "iadd", {x(b), i(b, 1)}), i(b, 5)})});
        };
        // Through the operator, its arguments computed from the line it replaces.
        TavixEx bump = b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 2)});
            },
            [part](B& b) {
                TavixEx label =
                    app(b, "ite", {app(b, "eq", {part(b, b.name("k"), "s"), b.str("a")}), b.str("b"), b.str("a")});
                TavixEx d = app(b, "imod", {app(b, "iadd", {part(b, b.name("k"), "d"), i(b, 1)}), i(b, 3)});
                return app(b, "actionAll",
                           {app(b, "assign", {b.name("x"), x(b)}),
                            app(b, "assign",
                                {b.name("h"),
                                 app(b, "withLine", {b.name("h"), b.name("k"), std::move(label), std::move(d)})})});
            });
        // Through the operator, its arguments literals or the state's words; a key past the map's
        // (x is 3 or 4 at times): the general `set` errs.
        TavixEx reset = app(
            b, "actionAll",
            {app(b, "assign", {b.name("h"), app(b, "withLine", {b.name("h"), x(b), b.str("a"), x(b)})}), next_x(b)});
        // Written in place: a field that divides by x (the general operator errs at 0), a new
        // key and a new text by `put`.
        TavixEx divide =
            app(b, "actionAll",
                {app(b, "ilt", {x(b), i(b, 3)}),
                 app(b, "assign",
                     {b.name("h"),
                      app(b, "set", {b.name("h"), x(b), rec(b, b.str("c"), app(b, "idiv", {i(b, 6), x(b)}))})}),
                 next_x(b)});
        TavixEx add =
            app(b, "actionAll",
                {app(b, "eq", {x(b), i(b, 2)}),
                 app(b, "assign",
                     {b.name("h"), app(b, "put", {b.name("h"), i(b, 3), rec(b, b.str("z"), part(b, i(b, 0), "d"))})}),
                 next_x(b)});
        return app(b, "actionAny", {std::move(bump), std::move(reset), std::move(divide), std::move(add)});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    // A short pre-pass: the new key and text are met after it, and the layout widens.
    const testing::Tally t = testing::compare(p, 2000, 4);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 100u);
    EXPECT_EQ(t.uncovered, 0u);
    EXPECT_GT(t.successors, 0u);
    // The division by zero and the key the map lacks are the general closures' errors.
    EXPECT_GT(t.left, 0u);
    EXPECT_GT(t.widenings, 0u);
}

// Bindings led by a comparison of the candidate (`c > hi[a]`, `m.bal >= hi[a]`, `hi[a] < k`) with
// a value that reads no candidate: the candidates passing are found before the loop, and a call
// meeting the same domain and value as one before (another acceptor's `hi`, a later state) finds
// what that one found. Each row's binding sits beside steps that grow the set `s`, the records
// `r` and the bound `n` and raise or reset `hi`, so that one domain meets several values and one
// value several domains: a candidate taken from an earlier call is found out.
TEST(SlotExpressions, BindingsLedByComparisonsAnswerAsTheGeneralOnesWhereCallsRepeat) {
    const auto get = [](B& b, const char* var, TavixEx key) { return app(b, "get", {b.name(var), std::move(key)}); };
    const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
    const auto put = [](B& b, const char* v, TavixEx e) {
        return app(b, "assign", {b.name(v), app(b, "union", {b.name(v), app(b, "Set", {std::move(e)})})});
    };
    const auto rec = [](B& b, TavixEx bal, const char* v) {
        return app(b, "Rec", {b.str("bal"), std::move(bal), b.str("v"), b.str(v)});
    };
    const auto bal = [](B& b) { return app(b, "field", {b.name("m"), b.str("bal")}); };
    const auto acceptors = [](B& b) { return app(b, "to", {i(b, 1), i(b, 2)}); };
    // An `actionAll` of `parts`, then `vars` kept.
    const auto keeping = [keep](B& b, std::vector<TavixEx> parts, std::vector<const char*> vars) {
        for (const char* v : vars) parts.push_back(keep(b, v));
        return app(b, "actionAll", std::move(parts));
    };
    struct Case {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> binding;
        bool errs; // the general binding errs on some candidate, after others passed
    };
    const std::vector<Case> cases = {
        {"a set of integers, the candidate on the left",
         [=](B& b) {
             return b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "c", [](B& b) { return b.name("s"); },
                     [=](B& b) {
                         return keeping(b,
                                        {app(b, "igt", {b.name("c"), get(b, "hi", b.name("a"))}),
                                         app(b, "assign",
                                             {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), b.name("c")})})},
                                        {"s", "r", "n"});
                     });
             });
         },
         false},
        {"a range of moving bounds, the candidate on the right",
         [=](B& b) {
             return b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "k",
                     [](B& b) {
                         return app(b, "to", {app(b, "imod", {b.name("n"), i(b, 2)}), b.name("n")});
                     },
                     [=](B& b) {
                         return keeping(b,
                                        {app(b, "ilt", {get(b, "hi", b.name("a")), b.name("k")}),
                                         app(b, "assign",
                                             {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), b.name("k")})})},
                                        {"s", "r", "n"});
                     });
             });
         },
         false},
        {"records, a passing candidate failing a later conjunct",
         [=](B& b) {
             return b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "m", [](B& b) { return b.name("r"); },
                     [=](B& b) {
                         return keeping(
                             b,
                             {app(b, "igte", {bal(b), get(b, "hi", b.name("a"))}),
                              app(b, "not", {app(b, "eq", {bal(b), get(b, "hi", b.name("a"))})}),
                              app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), bal(b)})})},
                             {"s", "r", "n"});
                     });
             });
         },
         false},
        {"records, one without the field once hi[1] is 2",
         [=](B& b) {
             TavixEx vote = b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "m", [](B& b) { return b.name("r"); },
                     [=](B& b) {
                         return keeping(
                             b,
                             {app(b, "igte", {bal(b), get(b, "hi", b.name("a"))}),
                              app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), bal(b)})})},
                             {"s", "r", "n"});
                     });
             });
             TavixEx odd = keeping(b,
                                   {app(b, "igte", {get(b, "hi", i(b, 1)), i(b, 2)}),
                                    put(b, "r", app(b, "Rec", {b.str("v"), b.str("w")}))},
                                   {"hi", "s", "n"});
             return app(b, "actionAny", {std::move(vote), std::move(odd)});
         },
         true},
        {"a call around the binding, under a binding of the acceptor",
         [=](B& b) { return b.nondet("a", acceptors, [](B& b) { return app(b, "join", {b.name("a")}); }); }, false},
        {"a choice of bindings, each told none or walked",
         [=](B& b) {
             TavixEx joins = b.nondet("a", acceptors, [](B& b) { return app(b, "join", {b.name("a")}); });
             // `k`'s records are sent once: a value for each `k` left.
             TavixEx fresh = b.nondet(
                 "k",
                 [](B& b) {
                     return app(b, "to", {i(b, 0), i(b, 2)});
                 },
                 [=](B& b) {
                     return b.nondet(
                         "v",
                         [](B& b) {
                             return app(b, "Set", {b.str("x"), b.str("y")});
                         },
                         [=](B& b) {
                             TavixEx sent = app(b, "exists", {b.name("r"), b.lambda({"m"}, [=](B& b) {
                                                                  return app(b, "eq", {bal(b), b.name("k")});
                                                              })});
                             return keeping(
                                 b,
                                 {app(b, "not", {std::move(sent)}),
                                  app(b, "assign",
                                      {b.name("r"), app(b, "union",
                                                        {b.name("r"), app(b, "Set",
                                                                          {app(b, "Rec",
                                                                               {b.str("bal"), b.name("k"), b.str("v"),
                                                                                b.name("v")})})})})},
                                 {"hi", "s", "n"});
                         });
                 });
             return app(b, "actionAny", {std::move(joins), std::move(fresh)});
         },
         false},
        {"a call around a binding over records, one without the field once hi[1] is 2",
         [=](B& b) {
             TavixEx votes = b.nondet("a", acceptors, [](B& b) { return app(b, "vote", {b.name("a")}); });
             TavixEx odd = keeping(b,
                                   {app(b, "igte", {get(b, "hi", i(b, 1)), i(b, 2)}),
                                    put(b, "r", app(b, "Rec", {b.str("v"), b.str("w")}))},
                                   {"hi", "s", "n"});
             return app(b, "actionAny", {std::move(votes), std::move(odd)});
         },
         true},
        {"a range from the acceptor on, under a binding of the acceptor",
         [=](B& b) {
             // The inner domain's words differ from one acceptor to the next: what the first found
             // of its candidates is not the second's.
             return b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "k",
                     [](B& b) {
                         return app(b, "to", {b.name("a"), b.name("n")});
                     },
                     [=](B& b) {
                         return keeping(b,
                                        {app(b, "ilt", {get(b, "hi", b.name("a")), b.name("k")}),
                                         app(b, "assign",
                                             {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), b.name("k")})})},
                                        {"s", "r", "n"});
                     });
             });
         },
         false},
        {"records under a binding of the acceptor, the record's own part compared",
         [=](B& b) {
             // The parts compared are the candidates' (`bal`), the other side the acceptor's `hi`:
             // one acceptor's passing records are not the next one's.
             return b.nondet("a", acceptors, [=](B& b) {
                 return b.nondet(
                     "m", [](B& b) { return b.name("r"); },
                     [=](B& b) {
                         return keeping(
                             b,
                             {app(b, "ilt", {get(b, "hi", b.name("a")), bal(b)}),
                              app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), bal(b)})})},
                             {"s", "r", "n"});
                     });
             });
         },
         false},
        {"acceptors up to n, past the map's keys once n is 3",
         [=](B& b) {
             // `hi[a]` read in place for the keys the map holds; `hi[3]` is no key of it: the
             // general `get` errs there, after the acceptors before it were walked.
             return b.nondet(
                 "a",
                 [](B& b) {
                     return app(b, "to", {i(b, 1), b.name("n")});
                 },
                 [=](B& b) {
                     return b.nondet(
                         "c", [](B& b) { return b.name("s"); },
                         [=](B& b) {
                             return keeping(
                                 b,
                                 {app(b, "igt", {b.name("c"), get(b, "hi", b.name("a"))}),
                                  app(b, "assign",
                                      {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), b.name("c")})})},
                                 {"s", "r", "n"});
                         });
                 });
         },
         true},
        {"a guard reading a variable an earlier conjunct wrote",
         [=](B& b) {
             // `hi` is written first; the guard reads the state's `hi`, as every read does.
             TavixEx next = app(b, "ite",
                                {app(b, "ilt", {get(b, "hi", i(b, 1)), i(b, 3)}),
                                 app(b, "iadd", {get(b, "hi", i(b, 1)), i(b, 1)}), i(b, -1)});
             return keeping(b,
                            {app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), i(b, 1), std::move(next)})}),
                             b.nondet(
                                 "c", [](B& b) { return b.name("s"); },
                                 [=](B& b) {
                                     return keeping(b,
                                                    {app(b, "igt", {b.name("c"), get(b, "hi", i(b, 1))}),
                                                     put(b, "r", rec(b, b.name("c"), "e"))},
                                                    {"s", "n"});
                                 })},
                            {});
         },
         false},
    };
    for (const Case& row : cases) {
        B b;
        b.module("comparedCalls");
        for (const char* v : {"hi", "s", "r", "n"}) b.var(v);
        // Acceptor a joins a larger integer of `s`, or votes for a record of `r` at least its `hi`.
        b.def("join", OpQualifier::Action, {"a"}, [=](B& b) {
            return b.nondet(
                "c", [](B& b) { return b.name("s"); },
                [=](B& b) {
                    return keeping(
                        b,
                        {app(b, "igt", {b.name("c"), get(b, "hi", b.name("a"))}),
                         app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), b.name("c")})})},
                        {"s", "r", "n"});
                });
        });
        b.def("vote", OpQualifier::Action, {"a"}, [=](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("r"); },
                [=](B& b) {
                    return keeping(
                        b,
                        {app(b, "igte", {bal(b), get(b, "hi", b.name("a"))}),
                         app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), bal(b)})})},
                        {"s", "r", "n"});
                });
        });
        b.def("init", OpQualifier::Action, [=](B& b) {
            return app(
                b, "actionAll",
                {app(b, "assign",
                     {b.name("hi"), app(b, "mapBy", {acceptors(b), b.lambda({"_"}, [](B& b) { return i(b, -1); })})}),
                 app(b, "assign", {b.name("s"), app(b, "Set", {i(b, 0)})}),
                 app(b, "assign", {b.name("r"), app(b, "Set", {rec(b, i(b, 0), "x")})}),
                 app(b, "assign", {b.name("n"), i(b, 1)})});
        });
        b.def("step", OpQualifier::Action, [=](B& b) {
            // The set, the records and the bound grow; an acceptor's `hi` is reset.
            TavixEx grow = b.nondet(
                "k",
                [](B& b) {
                    return app(b, "to", {i(b, 0), i(b, 3)});
                },
                [=](B& b) {
                    return keeping(b,
                                   {app(b, "not", {app(b, "contains", {b.name("s"), b.name("k")})}),
                                    put(b, "s", b.name("k")), put(b, "r", rec(b, b.name("k"), "y"))},
                                   {"hi", "n"});
                });
            TavixEx widen = keeping(b,
                                    {app(b, "ilt", {b.name("n"), i(b, 3)}),
                                     app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})})},
                                    {"hi", "s", "r"});
            TavixEx reset = b.nondet("a", acceptors, [=](B& b) {
                return keeping(b,
                               {app(b, "igte", {get(b, "hi", b.name("a")), i(b, 0)}),
                                app(b, "assign", {b.name("hi"), app(b, "set", {b.name("hi"), b.name("a"), i(b, -1)})})},
                               {"s", "r", "n"});
            });
            return app(b, "actionAny", {row.binding(b), std::move(grow), std::move(widen), std::move(reset)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 400);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        EXPECT_GT(t.states, 100u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        EXPECT_GT(t.cursor_successors, 0u) << row.name;
        if (row.errs)
            EXPECT_GT(t.left, 0u) << row.name;
        else
            EXPECT_EQ(t.left, 0u) << row.name;
    }
}

// A fold gathering a set of a part of each item (`foldl(q, {}, (s, e) => s + {e[1]})`) reads the
// part's word where the walk meets the item. Each row's fold is judged against the same fold
// written with the accumulator on the right of the union (which that reading does not take), on
// states whose queue of tuples and list of records grow by one item a step and lose their oldest
// at the last: integers and texts at either place of a tuple, a record's field, from the end, a
// list that errs where it is empty, integers whose ids fill the mask's second word (from either
// end), and more integers than the set's words hold (left to the general closures).
TEST(SlotExpressions, AFoldGatheringAPartOfEachItemAnswersAsTheGeneralFold) {
    const auto gather = [](B& b, const char* fold, TavixEx over, TavixEx init, tavix::testing::Fn<TavixEx(B&)> part,
                           bool left) {
        const bool right = std::string_view(fold) == "foldr";
        return app(b, fold,
                   {std::move(over), std::move(init),
                    b.lambda(right ? std::vector<std::string>{"e", "s"} : std::vector<std::string>{"s", "e"},
                             [part, left](B& b) {
                                 TavixEx one = app(b, "Set", {part(b)});
                                 return left ? app(b, "union", {b.name("s"), std::move(one)})
                                             : app(b, "union", {std::move(one), b.name("s")});
                             })});
    };
    const auto item = [](std::int64_t k) { return [k](B& b) { return app(b, "item", {b.name("e"), i(b, k)}); }; };
    const auto q = [](B& b) { return b.name("q"); };
    const auto empty = [](B& b) { return app(b, "Set", {}); };
    struct Case {
        const char* name;
        const char* fold;
        tavix::testing::Fn<TavixEx(B&)> over, init, part;
        // Left to the general closures on some state: where the general fold errs, or past the
        // set's words (a leave of the slot closures' own).
        enum class Left : std::uint8_t { Never, WhereGeneralErrs, PastTheWords } left;
    };
    using L = Case::Left;
    const std::vector<Case> cases = {
        {"integers, the first item of each tuple", "foldl", q, empty, item(1), L::Never},
        {"texts, the second item of each tuple", "foldl", q, empty, item(2), L::Never},
        {"a record's field", "foldl", [](B& b) { return b.name("r"); }, empty,
         [](B& b) {
             return app(b, "field", {b.name("e"), b.str("n")});
         },
         L::Never},
        {"from the end, from a set of one", "foldr", q, [](B& b) { return app(b, "Set", {i(b, 7)}); }, item(1),
         L::Never},
        {"over a list that errs where the queue is empty", "foldl",
         [](B& b) {
             return app(b, "ite",
                        {app(b, "eq", {app(b, "length", {b.name("q")}), i(b, 0)}), app(b, "tail", {b.name("q")}),
                         b.name("q")});
         },
         empty, item(1), L::WhereGeneralErrs},
        {"integers whose ids lie past the mask's first word", "foldl",
         [](B& b) {
             std::vector<TavixEx> many;
             for (int k = 0; k < 90; ++k) many.push_back(app(b, "iadd", {x(b), i(b, k)}));
             return app(b, "List", std::move(many));
         },
         empty, [](B& b) { return b.name("e"); }, L::Never},
        {"from the end, integers past the mask's first word", "foldr",
         [](B& b) {
             std::vector<TavixEx> many;
             for (int k = 0; k < 90; ++k) many.push_back(app(b, "isub", {x(b), i(b, k)}));
             return app(b, "List", std::move(many));
         },
         empty, [](B& b) { return b.name("e"); }, L::Never},
        {"more integers than the set's words hold", "foldl",
         [](B& b) {
             std::vector<TavixEx> many;
             for (int k = 0; k < 300; ++k)
                 many.push_back(app(b, "iadd", {app(b, "imul", {x(b), i(b, 1000)}), i(b, k)}));
             return app(b, "List", std::move(many));
         },
         empty, [](B& b) { return b.name("e"); }, L::PastTheWords},
    };
    for (const Case& row : cases) {
        B b;
        b.module("gathered");
        b.var("x");
        b.var("q");
        b.var("r");
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("x"), i(b, 0)}), app(b, "assign", {b.name("q"), app(b, "List", {})}),
                        app(b, "assign", {b.name("r"), app(b, "List", {})})});
        });
        b.def("step", OpQualifier::Action, [](B& b) {
            TavixEx kind = app(
                b, "ite", {app(b, "eq", {app(b, "imod", {x(b), i(b, 2)}), i(b, 0)}), b.str("read"), b.str("write")});
            TavixEx who = app(b, "imod", {app(b, "imul", {x(b), i(b, 2)}), i(b, 3)});
            TavixEx grow = app(
                b, "actionAll",
                {app(b, "ilt", {x(b), i(b, 3)}), app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})}),
                 app(b, "assign", {b.name("q"), app(b, "append", {b.name("q"), app(b, "Tup", {who, kind})})}),
                 app(b, "assign",
                     {b.name("r"),
                      app(b, "append",
                          {b.name("r"),
                           app(b, "Rec", {b.str("n"), app(b, "iadd", {x(b), i(b, 5)}), b.str("t"), b.str("a")})})})});
            TavixEx shrink = app(b, "actionAll",
                                 {app(b, "eq", {x(b), i(b, 3)}), app(b, "assign", {b.name("x"), i(b, 4)}),
                                  app(b, "assign", {b.name("q"), app(b, "tail", {b.name("q")})}),
                                  app(b, "assign", {b.name("r"), app(b, "tail", {b.name("r")})})});
            return app(b, "actionAny", {std::move(grow), std::move(shrink)});
        });
        b.def("same", OpQualifier::Val, [&](B& b) {
            return app(b, "eq",
                       {gather(b, row.fold, row.over(b), row.init(b), row.part, true),
                        gather(b, row.fold, row.over(b), row.init(b), row.part, false)});
        });
        b.def("held", OpQualifier::Val, [&](B& b) {
            return app(b, "contains", {gather(b, row.fold, row.over(b), row.init(b), row.part, true), i(b, 2)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("same"), b.name("held")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 16);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.states, 5u) << row.name;
        if (row.left != L::PastTheWords) {
            EXPECT_EQ(t.predicate_uncovered, 0u) << row.name;
        }
        if (row.left == L::Never) {
            EXPECT_EQ(t.predicate_left, 0u) << row.name;
        } else {
            EXPECT_GT(t.predicate_left, 0u) << row.name;
        }
    }
}

// Sums of a map's integer values over constant keys (`fold(K, 0, (s, k) => s + m[k])`, the
// operands either way round), in properties and in a step, read the slots in place: a key the
// map does not hold yet (2, until a step puts it) and a sum past the largest integer (once `m[1]`
// is set to it and `m[0]` above 0) are the general closures' errors, and every step moves some
// value, so an answer from an earlier state would be found out.
TEST(SlotExpressions, SumsOfMapSlotsOverConstantKeysAnswerAsTheBody) {
    B b;
    b.module("sums");
    for (const char* v : {"x", "m", "t"}) b.var(v);
    const auto sum = [](B& b, std::int64_t last, bool acc_first) {
        return app(b, "fold", {app(b, "to", {i(b, 0), i(b, last)}), i(b, 0), b.lambda({"s", "k"}, [acc_first](B& b) {
                                   TavixEx slot = app(b, "get", {b.name("m"), b.name("k")});
                                   return acc_first ? app(b, "iadd", {b.name("s"), std::move(slot)})
                                                    : app(b, "iadd", {std::move(slot), b.name("s")});
                               })});
    };
    const auto at = [](B& b, std::int64_t k) { return app(b, "get", {b.name("m"), i(b, k)}); };
    const auto assign = [](B& b, const char* v, TavixEx e) { return app(b, "assign", {b.name(v), std::move(e)}); };
    b.def("init", OpQualifier::Action, [assign](B& b) {
        return app(
            b, "actionAll",
            {assign(b, "x", i(b, 0)),
             assign(b, "m",
                    app(b, "mapBy",
                        {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"},
                                                                    [](B& b) {
                                                                        return app(b, "imul", {b.name("k"), i(b, 10)});
                                                                    })})),
             assign(b, "t", i(b, 0))});
    });
    b.def("step", OpQualifier::Action, [sum, at, assign](B& b) {
        const auto tick = [assign](B& b) {
            return app(b, "actionAll",
                       {app(b, "ilt", {x(b), i(b, 4)}), assign(b, "x", app(b, "iadd", {x(b), i(b, 1)}))});
        };
        // Key 2 put (the step's own sum taken over the keys held), m[1] set to the largest
        // integer, m[0] one more.
        TavixEx grow = app(
            b, "actionAll",
            {tick(b), assign(b, "m", app(b, "put", {b.name("m"), i(b, 2), x(b)})), assign(b, "t", sum(b, 1, true))});
        TavixEx big = app(b, "actionAll",
                          {tick(b), assign(b, "m", app(b, "set", {b.name("m"), i(b, 1), i(b, kMax)})),
                           assign(b, "t", sum(b, 2, false))});
        TavixEx inc =
            app(b, "actionAll",
                {tick(b), assign(b, "m", app(b, "set", {b.name("m"), i(b, 0), app(b, "iadd", {at(b, 0), i(b, 1)})})),
                 assign(b, "t", b.name("t"))});
        return app(b, "actionAny", {std::move(grow), std::move(big), std::move(inc)});
    });
    b.def("held", OpQualifier::Val, [sum](B& b) { return app(b, "igte", {sum(b, 1, true), i(b, 10)}); });
    b.def("all", OpQualifier::Val, [sum](B& b) { return app(b, "neq", {sum(b, 2, false), i(b, 7)}); });
    b.def("seen", OpQualifier::Val, [sum](B& b) { return app(b, "ilte", {b.name("t"), sum(b, 1, false)}); });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("held"), b.name("all"), b.name("seen")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 600);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 20u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // Absent keys and overflows met, in properties and in the step, and answers beside them.
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates / 2);
    EXPECT_GT(t.left, 0u);
    EXPECT_GT(t.successors, t.left);
}

// The greatest and the least of a map's integer values over constant keys (`fold(K, init, (s, k)
// => ite(m[k] > s, m[k], s))`, each comparison, either operand first and the branches either way
// round), in properties and in a step, read the slots in place: the values go below 0 and up to
// the largest and least integers, the initial value is the state's, a key the map does not hold
// yet (2, until a step puts it) is the general closures' error, and a fold whose branch is no
// slot read (`m[k] + 0`) is the general lowering's.
TEST(SlotExpressions, GreatestAndLeastOfMapSlotsOverConstantKeysAnswerAsTheBody) {
    struct Row {
        const char* op;
        bool term_left;  // `m[k] op s`, else `s op m[k]`
        bool term_first; // `ite(.., m[k], s)`, else `ite(.., s, m[k])`
        bool plain;      // the branch's term written `m[k] + 0`
    };
    const std::vector<Row> rows = {
        {"igt", true, true, false},   {"ilt", false, true, false},   {"igte", true, true, false},
        {"ilte", false, true, false}, {"ilt", true, true, false},    {"ilte", false, false, false},
        {"igt", true, false, false},  {"igte", false, false, false}, {"igt", true, true, true},
    };
    B b;
    b.module("extremes");
    for (const char* v : {"x", "m", "t"}) b.var(v);
    const auto fold = [](B& b, const Row& row, std::int64_t last) {
        return app(
            b, "fold",
            {app(b, "to", {i(b, 0), i(b, last)}), app(b, "isub", {x(b), i(b, 3)}), b.lambda({"s", "k"}, [&row](B& b) {
                 const auto slot = [](B& b) { return app(b, "get", {b.name("m"), b.name("k")}); };
                 TavixEx cmp =
                     row.term_left ? app(b, row.op, {slot(b), b.name("s")}) : app(b, row.op, {b.name("s"), slot(b)});
                 TavixEx term = row.plain ? app(b, "iadd", {slot(b), i(b, 0)}) : slot(b);
                 return row.term_first ? app(b, "ite", {std::move(cmp), std::move(term), b.name("s")})
                                       : app(b, "ite", {std::move(cmp), b.name("s"), std::move(term)});
             })});
    };
    const auto at = [](B& b, std::int64_t k) { return app(b, "get", {b.name("m"), i(b, k)}); };
    const auto assign = [](B& b, const char* v, TavixEx e) { return app(b, "assign", {b.name(v), std::move(e)}); };
    b.def("init", OpQualifier::Action, [assign](B& b) {
        TavixEx values = app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) {
                                              return app(b, "isub", {app(b, "imul", {b.name("k"), i(b, 10)}), i(b, 5)});
                                          })});
        return app(b, "actionAll",
                   {assign(b, "x", i(b, 0)), assign(b, "m", std::move(values)), assign(b, "t", i(b, 0))});
    });
    b.def("step", OpQualifier::Action, [&rows, fold, at, assign](B& b) {
        const auto tick = [assign](B& b) {
            return app(b, "actionAll",
                       {app(b, "ilt", {x(b), i(b, 4)}), assign(b, "x", app(b, "iadd", {x(b), i(b, 1)}))});
        };
        // Key 2 put below the others (the step's own greatest taken over the keys held), m[1] set
        // to the largest integer or the least, m[0] one less.
        TavixEx grow =
            app(b, "actionAll",
                {tick(b), assign(b, "m", app(b, "put", {b.name("m"), i(b, 2), app(b, "isub", {x(b), i(b, 9)})})),
                 assign(b, "t", fold(b, rows[0], 1))});
        TavixEx big = app(b, "actionAll",
                          {tick(b), assign(b, "m", app(b, "set", {b.name("m"), i(b, 1), i(b, kMax)})),
                           assign(b, "t", fold(b, rows[5], 2))});
        TavixEx small =
            app(b, "actionAll",
                {tick(b), assign(b, "m", app(b, "set", {b.name("m"), i(b, 1), app(b, "isub", {i(b, -kMax), i(b, 1)})})),
                 assign(b, "t", b.name("t"))});
        TavixEx dec =
            app(b, "actionAll",
                {tick(b), assign(b, "m", app(b, "set", {b.name("m"), i(b, 0), app(b, "isub", {at(b, 0), i(b, 1)})})),
                 assign(b, "t", b.name("t"))});
        return app(b, "actionAny", {std::move(grow), std::move(big), std::move(small), std::move(dec)});
    });
    io::ParsedTavix p;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::string held = "held" + std::to_string(k), all = "all" + std::to_string(k);
        b.def(held.c_str(), OpQualifier::Val, [&rows, fold, k](B& b) {
            return app(b, "neq", {fold(b, rows[k], 1), i(b, 7)});
        });
        b.def(all.c_str(), OpQualifier::Val, [&rows, fold, k](B& b) {
            return app(b, "neq", {fold(b, rows[k], 2), b.name("t")});
        });
        p.invariants.push_back(b.name(held.c_str()));
        p.invariants.push_back(b.name(all.c_str()));
    }
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 600);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 20u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_EQ(t.uncovered, 0u);
    // Absent keys met, in properties and in the step, and answers beside them.
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates);
    EXPECT_GT(t.left, 0u);
    EXPECT_GT(t.successors, t.left);
}

// Sums over constant keys of a term that folds one key's list (`fold(K, 0, (s, k) => s +
// foldl(m[k], k, ...))`, over integer keys and over pairs) keep each key's term by the words of
// its list: steps append to and take from one key's list at a time, two keys often hold the same
// list (the term reads the key too, so one key's term is no other's), and a list may hold the
// largest integer (the term or the sum past it), a zero (a division by it in the term) or be
// absent (key 2, until a step puts it): the general closures' errors.
TEST(SlotExpressions, SumsOfKeysTermsKeptByTheirSlotsAnswerAsTheBody) {
    B b;
    b.module("keptSums");
    for (const char* v : {"m", "q"}) b.var(v);
    const auto pairs = [](B& b) {
        return app(b, "Set", {app(b, "Tup", {i(b, 0), i(b, 1)}), app(b, "Tup", {i(b, 1), i(b, 0)})});
    };
    const auto assign = [](B& b, const char* v, TavixEx e) { return app(b, "assign", {b.name(v), std::move(e)}); };
    const auto keep = [assign](B& b, const char* v) { return assign(b, v, b.name(v)); };
    const auto len = [](B& b, const char* var, const char* key) {
        return app(b, "length", {app(b, "get", {b.name(var), b.name(key)})});
    };
    b.def("Pairs", OpQualifier::Val, pairs);
    b.def("init", OpQualifier::Action, [assign](B& b) {
        const auto empty = [](B& b, TavixEx over) {
            return app(b, "mapBy", {std::move(over), b.lambda({"k"}, [](B& b) { return app(b, "List", {}); })});
        };
        return app(
            b, "actionAll",
            {assign(b, "m", empty(b, app(b, "to", {i(b, 0), i(b, 1)}))), assign(b, "q", empty(b, b.name("Pairs")))});
    });
    b.def("step", OpQualifier::Action, [assign, keep, len](B& b) {
        // The key's list with an item more, or without its first.
        const auto by = [](B& b, const char* var, const char* key, std::optional<std::int64_t> item) {
            return app(b, "setBy",
                       {b.name(var), b.name(key), b.lambda({"l"}, [item](B& b) {
                            return item ? app(b, "append", {b.name("l"), i(b, *item)}) : app(b, "tail", {b.name("l")});
                        })});
        };
        TavixEx add = b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 1)});
            },
            [keep, assign, len](B& b) {
                return b.nondet(
                    "v",
                    [](B& b) {
                        return app(b, "Set", {i(b, 0), i(b, 1), i(b, kMax)});
                    },
                    [keep, assign, len](B& b) {
                        return app(b, "actionAll",
                                   {app(b, "ilt", {len(b, "m", "k"), i(b, 2)}),
                                    assign(b, "m",
                                           app(b, "setBy",
                                               {b.name("m"), b.name("k"),
                                                b.lambda({"l"},
                                                         [](B& b) {
                                                             return app(b, "append", {b.name("l"), b.name("v")});
                                                         })})),
                                    keep(b, "q")});
                    });
            });
        TavixEx drop = b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 1)});
            },
            [by, keep, assign, len](B& b) {
                return app(b, "actionAll",
                           {app(b, "igt", {len(b, "m", "k"), i(b, 0)}), assign(b, "m", by(b, "m", "k", std::nullopt)),
                            keep(b, "q")});
            });
        TavixEx grow =
            app(b, "actionAll",
                {assign(b, "m", app(b, "put", {b.name("m"), i(b, 2), app(b, "List", {i(b, 1)})})), keep(b, "q")});
        TavixEx send = b.nondet(
            "p", [](B& b) { return b.name("Pairs"); },
            [by, keep, assign, len](B& b) {
                return app(
                    b, "actionAll",
                    {app(b, "ilt", {len(b, "q", "p"), i(b, 2)}), assign(b, "q", by(b, "q", "p", 3)), keep(b, "m")});
            });
        return app(b, "actionAny", {std::move(add), std::move(drop), std::move(grow), std::move(send)});
    });
    // Each key's items summed from the key itself; six divided by each item; a pair's items.
    const auto sum = [](B& b, TavixEx over, const char* var, bool from_key, bool divided) {
        return app(b, "fold", {std::move(over), i(b, 0), b.lambda({"s", "k"}, [var, from_key, divided](B& b) {
                                   TavixEx items = app(
                                       b, "foldl",
                                       {app(b, "get", {b.name(var), b.name("k")}), from_key ? b.name("k") : i(b, 0),
                                        b.lambda({"t", "v"}, [divided](B& b) {
                                            return app(b, "iadd",
                                                       {b.name("t"), divided ? app(b, "idiv", {i(b, 6), b.name("v")})
                                                                             : b.name("v")});
                                        })});
                                   return divided ? app(b, "iadd", {std::move(items), b.name("s")})
                                                  : app(b, "iadd", {b.name("s"), std::move(items)});
                               })});
    };
    b.def("total", OpQualifier::Val, [sum](B& b) {
        return app(b, "igte", {sum(b, app(b, "to", {i(b, 0), i(b, 1)}), "m", true, false), i(b, 1)});
    });
    b.def("ratio", OpQualifier::Val, [sum](B& b) {
        return app(b, "neq", {sum(b, app(b, "to", {i(b, 0), i(b, 2)}), "m", false, true), i(b, 9)});
    });
    b.def("sent", OpQualifier::Val, [sum](B& b) {
        return app(b, "ilte", {sum(b, b.name("Pairs"), "q", false, false), i(b, 9)});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("total"), b.name("ratio"), b.name("sent")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 600);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 500u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates / 2);
}

// A fold whose body sets one key of its accumulator (`fold(S, m, (a, k) => setBy(a, k, f))`, a map
// of lists appended to) keeps the accumulator in place: over a filtered set, with `f` reading the
// accumulator, over a key the map does not hold (the general operator errs, only where x = 2), and
// with the body updating the state's map rather than the accumulator (no such fold: the general
// lowering answers). Both the step and a property fold; the property's lists grow one past the
// state's (four appends), which leaves where the lists are longest (the general closures answer).
TEST(SlotExpressions, AFoldSettingItsAccumulatorByKeyAnswersAsTheGeneralFold) {
    struct Row {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> over;
        tavix::testing::Fn<TavixEx(B&)> item;
        const char* updated;
        // Whether the step leaves (the general operator errs), and whether every evaluation is
        // the tier's own (not where every key is appended to each step: the property's lists
        // then grow past the item's words on the last state and leave as not covered).
        bool left, covered;
    };
    const auto range = [](std::int64_t last) { return [last](B& b) { return app(b, "to", {i(b, 0), i(b, last)}); }; };
    const auto x_item = [](B& b) { return x(b); };
    const std::vector<Row> rows = {
        {"over a filtered set",
         [](B& b) {
             return app(b, "filter", {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"k"}, [](B& b) {
                                          return app(b, "neq", {b.name("k"), app(b, "imod", {x(b), i(b, 3)})});
                                      })});
         },
         x_item, "a", false, true},
        {"the key's value reading the accumulator", range(2),
         [](B& b) {
             return app(b, "length", {app(b, "get", {b.name("a"), i(b, 0)})});
         },
         "a", false, false},
        {"a key the map does not hold where x = 2",
         [](B& b) {
             return app(
                 b, "ite",
                 {app(b, "eq", {x(b), i(b, 2)}), app(b, "to", {i(b, 0), i(b, 3)}), app(b, "to", {i(b, 0), i(b, 2)})});
         },
         x_item, "a", true, false},
        {"the state's map updated, not the accumulator", range(2), x_item, "m", false, true},
    };
    for (const Row& row : rows) {
        const auto fold = [&row](B& b) {
            return app(b, "fold", {row.over(b), b.name("m"), b.lambda({"a", "k"}, [&row](B& b) {
                                       return app(b, "setBy",
                                                  {b.name(row.updated), b.name("k"), b.lambda({"l"}, [&row](B& b) {
                                                       return app(b, "append", {b.name("l"), row.item(b)});
                                                   })});
                                   })});
        };
        B b;
        b.module("foldByKey");
        b.var("x");
        b.var("m");
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("x"), i(b, 0)}),
                        app(b, "assign",
                            {b.name("m"), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"k"}, [](B& b) {
                                                               return app(b, "List", {});
                                                           })})})});
        });
        b.def("step", OpQualifier::Action, [fold](B& b) {
            return app(b, "actionAll",
                       {app(b, "ilt", {x(b), i(b, 4)}),
                        app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})}),
                        app(b, "assign", {b.name("m"), fold(b)})});
        });
        b.def("short", OpQualifier::Val, [fold](B& b) {
            return app(b, "ilte", {app(b, "length", {app(b, "get", {fold(b), i(b, 1)})}), i(b, 4)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("short")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 16);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_GE(t.states, 3u) << row.name;
        EXPECT_GT(t.predicates, t.predicate_left) << row.name;
        std::string uncovered;
        for (const auto& [w, n] : t.uncovered_at) uncovered += " [" + w + "]=" + std::to_string(n);
        if (row.covered) {
            EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << uncovered;
        }
        if (row.left) {
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_EQ(t.left, 0u) << row.name;
        }
    }
}

// Reads of a map keyed by pairs (element ids) at a key bound in the frame, in a step's binding and
// in properties: the keys the map's list held when compiled are found by the key's id in a table,
// the rest as before. Each bound key's value moves on its own (a wrong slot is found out), and a
// third key is put only by a step from x = 0, so a property over all three errs in the general
// operator wherever the map does not hold it yet (the tier leaves there), and answers past it.
TEST(SlotExpressions, ReadsOfAMapByElementKeysAnswerAsTheGeneralGet) {
    B b;
    b.module("pairKeys");
    for (const char* v : {"x", "h"}) b.var(v);
    const auto pair = [](B& b, std::int64_t p, std::int64_t q) { return app(b, "Tup", {i(b, p), i(b, q)}); };
    const auto at = [](B& b) { return app(b, "get", {b.name("h"), b.name("k")}); };
    const auto assign = [](B& b, const char* v, TavixEx e) { return app(b, "assign", {b.name(v), std::move(e)}); };
    b.def("Pairs", OpQualifier::Val, [pair](B& b) { return app(b, "Set", {pair(b, 0, 1), pair(b, 1, 0)}); });
    b.def("init", OpQualifier::Action, [assign](B& b) {
        return app(b, "actionAll",
                   {assign(b, "x", i(b, 0)),
                    assign(b, "h", app(b, "mapBy", {b.name("Pairs"), b.lambda({"k"}, [](B& b) { return i(b, 0); })}))});
    });
    b.def("step", OpQualifier::Action, [assign, at, pair](B& b) {
        // The first pair's value by one, the second's by two.
        TavixEx bump = b.nondet(
            "k", [](B& b) { return b.name("Pairs"); },
            [assign, at](B& b) {
                TavixEx by =
                    app(b, "ite", {app(b, "eq", {app(b, "item", {b.name("k"), i(b, 1)}), i(b, 0)}), i(b, 1), i(b, 2)});
                return app(b, "actionAll",
                           {app(b, "ilt", {at(b), i(b, 4)}),
                            assign(b, "h", app(b, "set", {b.name("h"), b.name("k"), app(b, "iadd", {at(b), by})})),
                            assign(b, "x", x(b))});
            });
        TavixEx grow = app(b, "actionAll",
                           {app(b, "eq", {x(b), i(b, 0)}), assign(b, "x", i(b, 1)),
                            assign(b, "h", app(b, "put", {b.name("h"), pair(b, 2, 2), i(b, 7)}))});
        return app(b, "actionAny", {std::move(bump), std::move(grow)});
    });
    b.def("small", OpQualifier::Val, [at](B& b) {
        return app(b, "forall", {b.name("Pairs"), b.lambda({"k"}, [at](B& b) {
                                     return app(b, "ilt", {at(b), i(b, 5)});
                                 })});
    });
    b.def("all", OpQualifier::Val, [at, pair](B& b) {
        TavixEx three = app(b, "union", {b.name("Pairs"), app(b, "Set", {pair(b, 2, 2)})});
        return app(b, "forall", {std::move(three), b.lambda({"k"}, [at](B& b) {
                                     return app(b, "neq", {at(b), i(b, 3)});
                                 })});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.invariants = {b.name("small"), b.name("all")};
    p.table = b.table();
    const testing::Tally t = testing::compare(p, 200);
    for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
    EXPECT_GT(t.states, 20u);
    EXPECT_EQ(t.uncovered, 0u);
    EXPECT_EQ(t.predicate_uncovered, 0u);
    EXPECT_GT(t.predicate_left, 0u);
    EXPECT_LT(t.predicate_left, t.predicates / 2);
}

// A map read and set at parts of a bound element (`h[c[1]]`, `h[m.to]`): the slot each whole's
// part keys, kept per whole's id, answers as the general `get` and `set`; a part the map holds no
// key of (4) errs where it is read, as does a whole that has no such part.
TEST(SlotExpressions, ReadsOfAMapAtPartsOfABoundElementAnswerAsTheGeneralGet) {
    struct Row {
        const char* name;
        bool records;                                              // `Rec(from, to)` wholes, else pairs
        std::vector<std::pair<std::int64_t, std::int64_t>> wholes; // (from, to)
        bool other = false;                                        // a whole of the other kind beside them
        bool errs = false;                                         // the general step errs (on the first state)
    };
    const std::vector<Row> rows = {
        {"pairs, each part a key", false, {{1, 2}, {2, 3}, {3, 1}, {2, 1}}},
        {"records, each part a key", true, {{1, 3}, {3, 2}, {2, 2}}},
        {"a part that is no key", false, {{1, 2}, {4, 1}, {2, 3}}, false, true},
        {"a whole without the part", true, {{1, 2}, {2, 1}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("partKeys");
        b.var("h");
        const auto whole = [row](B& b, std::int64_t from, std::int64_t to, bool records) {
            if (records) return app(b, "Rec", {b.str("from"), i(b, from), b.str("to"), i(b, to)});
            return app(b, "Tup", {i(b, from), i(b, to)});
        };
        const auto part = [row](B& b, bool first) {
            if (row.records) return app(b, "field", {b.name("c"), b.str(first ? "from" : "to")});
            return app(b, "item", {b.name("c"), i(b, first ? 1 : 2)});
        };
        b.def("Wholes", OpQualifier::Val, [row, whole](B& b) {
            std::vector<TavixEx> all;
            for (const auto& [from, to] : row.wholes) all.push_back(whole(b, from, to, row.records));
            if (row.other) all.push_back(whole(b, 1, 1, !row.records));
            return app(b, "Set", std::move(all));
        });
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(
                b, "assign",
                {b.name("h"),
                 app(b, "mapBy", {app(b, "to", {i(b, 1), i(b, 3)}), b.lambda({"k"}, [](B& b) { return i(b, 0); })})});
        });
        b.def("step", OpQualifier::Action, [part](B& b) {
            // Money moved from the first part's key to the second's, while the first has less than 2.
            return b.nondet(
                "c", [](B& b) { return b.name("Wholes"); },
                [part](B& b) {
                    const auto at = [part](B& b, bool first) { return app(b, "get", {b.name("h"), part(b, first)}); };
                    TavixEx less = app(b, "isub", {at(b, true), i(b, 1)});
                    TavixEx moved = app(b, "set", {b.name("h"), part(b, true), app(b, "iadd", {at(b, true), i(b, 2)})});
                    return app(
                        b, "actionAll",
                        {app(b, "ilt", {at(b, true), i(b, 2)}), app(b, "ilte", {at(b, false), i(b, 3)}),
                         app(b, "assign",
                             {b.name("h"), app(b, "set", {std::move(moved), part(b, false), std::move(less)})})});
                });
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 200);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
        EXPECT_EQ(t.uncovered, 0u);
        if (row.errs) {
            // Left where the general step errs, which names the error.
            EXPECT_GT(t.left, 0u);
            continue;
        }
        EXPECT_GT(t.states, 5u) << "left " << t.left;
        EXPECT_GT(t.successors, 5u);
    }
}

// Alternatives that bind a key of one map over one range, each led by its own test of the key's
// slot (an equality, a small membership, an inequality, a membership spread past 64 words), read
// together: every member's passing keys found from one read of the slots. A slot's word that no
// test names (9) passes the inequality alone; over a range past the map's keys, the general
// operator's error.
TEST(SlotExpressions, AlternativesLedByTestsOfOneSlotAnswerAsTheGeneralOnes) {
    struct Row {
        const char* name;
        std::int64_t far;  // the membership's second value: 4 within 64 words of the others, 100 past
        std::int64_t last; // the bindings' range 1..last; the map's keys are 1..3
    };
    for (const Row& row : {Row{"near", 4, 3}, Row{"spread", 100, 3}, Row{"past the keys", 4, 4}}) {
        B b;
        b.module("slotLeads");
        b.var("pc");
        b.var("n");
        b.def("init", OpQualifier::Action, [](B& b) {
            TavixEx zeros =
                app(b, "mapBy", {app(b, "to", {i(b, 1), i(b, 3)}), b.lambda({"_"}, [](B& b) { return i(b, 0); })});
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("pc"), std::move(zeros)}), app(b, "assign", {b.name("n"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [row](B& b) {
            const auto slot = [](B& b) { return app(b, "get", {b.name("pc"), b.name("p")}); };
            const auto go = [](B& b, TavixEx v) {
                return app(b, "assign", {b.name("pc"), app(b, "set", {b.name("pc"), b.name("p"), std::move(v)})});
            };
            const auto n_to = [](B& b, TavixEx v) { return app(b, "assign", {b.name("n"), std::move(v)}); };
            using Lead = tavix::testing::Fn<std::vector<TavixEx>(B&)>;
            const auto each = [row](B& b, Lead body) {
                return b.nondet(
                    "p",
                    [row](B& b) {
                        return app(b, "to", {i(b, 1), i(b, row.last)});
                    },
                    [body](B& b) { return app(b, "actionAll", body(b)); });
            };
            std::vector<TavixEx> alternatives;
            alternatives.push_back(each(b, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(app(b, "eq", {slot(b), i(b, 0)}));
                r.push_back(go(b, i(b, 1)));
                r.push_back(n_to(b, b.name("n")));
                return r;
            }));
            alternatives.push_back(each(b, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(app(b, "contains", {app(b, "Set", {i(b, 1), i(b, 2)}), slot(b)}));
                r.push_back(go(b, app(b, "iadd", {slot(b), i(b, 1)})));
                r.push_back(n_to(b, b.name("n")));
                return r;
            }));
            alternatives.push_back(each(b, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(app(b, "not", {app(b, "eq", {slot(b), i(b, 3)})}));
                r.push_back(app(b, "ilt", {b.name("n"), i(b, 2)}));
                r.push_back(go(b, app(b, "ite", {app(b, "eq", {slot(b), i(b, 9)}), i(b, 0), slot(b)})));
                r.push_back(n_to(b, app(b, "iadd", {b.name("n"), i(b, 1)})));
                return r;
            }));
            alternatives.push_back(each(b, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(app(b, "contains", {app(b, "Set", {i(b, 3), i(b, row.far)}), slot(b)}));
                r.push_back(go(b, app(b, "ite", {app(b, "eq", {slot(b), i(b, 3)}), i(b, row.far), i(b, 9)})));
                r.push_back(n_to(b, i(b, 0)));
                return r;
            }));
            return app(b, "actionAny", std::move(alternatives));
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 2000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.uncovered, 0u) << row.name;
        if (row.last > 3) {
            // Only the initial state: the general binding errs at key 4.
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_GT(t.states, 300u) << row.name;
            EXPECT_EQ(t.left, 0u) << row.name;
        }
    }
}

// A list cut at a position into itself, `concat(slice(q, 0, k), slice(q, k + 1, e))`: `q` grows to
// 3 items and `p` runs -1..4 beside it; the cut is tried where `q` holds 2 or more. At the indices
// (a binding, written `k + 1` and `1 + k`, called as a user operator's) every cut answers; at `p`
// (a state's slot) the first slice errs where `p` is below 0 or past the length and the second
// where `p` is the length (its end the length) or where `p + 1` passes an end of 2; a start of
// `p + 2` is no position after `p`.
TEST(SlotExpressions, ACutAtAPositionAnswersOrErrsAsTheGeneralSlices) {
    using Cut = tavix::testing::Fn<TavixEx(B&)>;
    const auto cut = [](B& b, TavixEx k, TavixEx from, TavixEx to) {
        TavixEx kept = app(b, "slice", {b.name("q"), i(b, 0), std::move(k)});
        return app(b, "concat", {std::move(kept), app(b, "slice", {b.name("q"), std::move(from), std::move(to)})});
    };
    const auto length = [](B& b) { return app(b, "length", {b.name("q")}); };
    const auto plus = [](B& b, TavixEx a, std::int64_t k) { return app(b, "iadd", {std::move(a), i(b, k)}); };
    struct CutRow {
        const char* name;
        Cut removal;  // the value assigned to `q`
        bool indices; // whether the step binds `k` to each of `q`'s indices
        bool errs;
    };
    const std::vector<CutRow> cuts = {
        {"at the indices, k + 1", [&](B& b) { return cut(b, b.name("k"), plus(b, b.name("k"), 1), length(b)); }, true,
         false},
        {"at the indices, 1 + k",
         [&](B& b) {
             return cut(b, b.name("k"), app(b, "iadd", {i(b, 1), b.name("k")}), length(b));
         },
         true, false},
        {"at the indices, by a user operator",
         [](B& b) {
             return app(b, "removeAt", {b.name("q"), b.name("k")});
         },
         true, false},
        {"at a slot, its end the length", [&](B& b) { return cut(b, b.name("p"), plus(b, b.name("p"), 1), length(b)); },
         false, true},
        {"at a slot, its end 2", [&](B& b) { return cut(b, b.name("p"), plus(b, b.name("p"), 1), i(b, 2)); }, false,
         true},
        {"at a slot, two after it", [&](B& b) { return cut(b, b.name("p"), plus(b, b.name("p"), 2), length(b)); },
         false, true},
    };
    for (const CutRow& row : cuts) {
        B b;
        b.module("cuts");
        b.var("q");
        b.var("p");
        b.def("removeAt", OpQualifier::Def, {"l", "j"}, [](B& b) {
            TavixEx kept = app(b, "slice", {b.name("l"), i(b, 0), b.name("j")});
            TavixEx rest =
                app(b, "slice", {b.name("l"), app(b, "iadd", {b.name("j"), i(b, 1)}), app(b, "length", {b.name("l")})});
            return app(b, "concat", {std::move(kept), std::move(rest)});
        });
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(
                b, "actionAll",
                {app(b, "assign", {b.name("q"), app(b, "List", {})}), app(b, "assign", {b.name("p"), i(b, -1)})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
            TavixEx grow =
                app(b, "actionAll",
                    {app(b, "ilt", {length(b), i(b, 3)}),
                     app(b, "assign", {b.name("q"), app(b, "append", {b.name("q"), plus(b, length(b), 10)})}),
                     keep(b, "p")});
            TavixEx later = app(b, "ite", {app(b, "ilt", {b.name("p"), i(b, 4)}), plus(b, b.name("p"), 1), i(b, -1)});
            TavixEx turn = app(b, "actionAll", {app(b, "assign", {b.name("p"), std::move(later)}), keep(b, "q")});
            const auto removal = [&](B& b) {
                return app(b, "actionAll",
                           {app(b, "igte", {length(b), i(b, 2)}), app(b, "assign", {b.name("q"), row.removal(b)}),
                            keep(b, "p")});
            };
            TavixEx removed = row.indices ? b.nondet(
                                                "k", [](B& b) { return app(b, "indices", {b.name("q")}); }, removal)
                                          : removal(b);
            return app(b, "actionAny", {std::move(grow), std::move(turn), std::move(removed)});
        });
        io::ParsedTavix parsed;
        parsed.init = b.name("init");
        parsed.step = b.name("step");
        parsed.table = b.table();
        const testing::Tally t = testing::compare(parsed, 100);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
        EXPECT_GE(t.states, 12u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        std::size_t slices = 0; // sites of the slices met erring
        for (const auto& [w, n] : t.left_at) slices += w.starts_with("error slice") ? 1 : 0;
        if (row.errs)
            EXPECT_EQ(slices, 2u) << row.name << ":" << at;
        else
            EXPECT_EQ(t.left, 0u) << row.name << ":" << at;
    }
}

// Bindings led by the candidate's membership in a set variable, told from the set's words: an
// empty set passes no candidate (a first alternative told none, the last one walked past), a set
// of elements whose ids are known passes its members; a candidate never made an element (6, 7)
// or a range past 64 values goes candidate by candidate; a member past the map's keys (4) meets
// the general operator's error. With alternatives led by tests of the map's slot over the first
// one's range, the memberships over that range are read with the slots (a first membership told
// none, a last one walked; an id not known yet sends it alone); over a range past the map's
// keys, every one goes alone and meets the general error.
TEST(SlotExpressions, BindingsLedByMembershipInASetVariableAnswerAsTheGeneralOnes) {
    struct Row {
        const char* name;
        std::int64_t first; // the first alternative's range 1..first; the map's keys are 1..3
        std::int64_t last;  // the last alternative's range 1..last; the elements ever added are 1..5
        bool slots = false; // two alternatives led by `m[p] == 0`, `m[p] == 1` over 1..first
    };
    for (const Row& row :
         {Row{"known ids", 3, 5}, Row{"never elements", 3, 7}, Row{"past 64", 3, 70}, Row{"past the keys", 4, 5},
          Row{"beside slot leads", 3, 5, true}, Row{"beside slot leads, the last over their keys", 3, 3, true},
          Row{"beside slot leads past the keys", 4, 5, true}}) {
        B b;
        b.module("memberLeads");
        b.var("s");
        b.var("n");
        b.var("m");
        b.def("init", OpQualifier::Action, [](B& b) {
            TavixEx zeros =
                app(b, "mapBy", {app(b, "to", {i(b, 1), i(b, 3)}), b.lambda({"_"}, [](B& b) { return i(b, 0); })});
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("s"), app(b, "Set", {})}), app(b, "assign", {b.name("n"), i(b, 0)}),
                        app(b, "assign", {b.name("m"), std::move(zeros)})});
        });
        b.def("step", OpQualifier::Action, [row](B& b) {
            const auto in_s = [](B& b) { return app(b, "contains", {b.name("s"), b.name("p")}); };
            const auto just_p = [](B& b) { return app(b, "Set", {b.name("p")}); };
            const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
            using Body = tavix::testing::Fn<std::vector<TavixEx>(B&)>;
            const auto each = [](B& b, std::int64_t last, Body body) {
                return b.nondet(
                    "p",
                    [last](B& b) {
                        return app(b, "to", {i(b, 1), i(b, last)});
                    },
                    [body](B& b) { return app(b, "actionAll", body(b)); });
            };
            std::vector<TavixEx> alternatives;
            alternatives.push_back(each(b, row.first, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(in_s(b));
                r.push_back(app(b, "assign", {b.name("s"), app(b, "exclude", {b.name("s"), just_p(b)})}));
                TavixEx flipped =
                    app(b, "imod", {app(b, "iadd", {app(b, "get", {b.name("m"), b.name("p")}), i(b, 1)}), i(b, 2)});
                r.push_back(
                    app(b, "assign", {b.name("m"), app(b, "set", {b.name("m"), b.name("p"), std::move(flipped)})}));
                r.push_back(keep(b, "n"));
                return r;
            }));
            if (row.slots) {
                const auto slot_is = [](B& b, std::int64_t v) {
                    return app(b, "eq", {app(b, "get", {b.name("m"), b.name("p")}), i(b, v)});
                };
                alternatives.push_back(each(b, row.first, [=](B& b) {
                    std::vector<TavixEx> r;
                    r.push_back(slot_is(b, 0));
                    r.push_back(app(b, "ilt", {b.name("n"), i(b, 3)}));
                    r.push_back(app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})}));
                    r.push_back(keep(b, "s"));
                    r.push_back(keep(b, "m"));
                    return r;
                }));
                alternatives.push_back(each(b, row.first, [=](B& b) {
                    std::vector<TavixEx> r;
                    r.push_back(slot_is(b, 1));
                    r.push_back(app(b, "assign", {b.name("m"), app(b, "set", {b.name("m"), b.name("p"), i(b, 0)})}));
                    r.push_back(keep(b, "n"));
                    r.push_back(keep(b, "s"));
                    return r;
                }));
            }
            alternatives.push_back(each(b, 5, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(app(b, "not", {in_s(b)}));
                r.push_back(app(b, "ilt", {b.name("n"), i(b, 3)}));
                r.push_back(app(b, "assign", {b.name("s"), app(b, "union", {b.name("s"), just_p(b)})}));
                r.push_back(app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})}));
                r.push_back(keep(b, "m"));
                return r;
            }));
            alternatives.push_back(each(b, row.last, [=](B& b) {
                std::vector<TavixEx> r;
                r.push_back(in_s(b));
                r.push_back(app(b, "assign", {b.name("n"), i(b, 0)}));
                r.push_back(keep(b, "s"));
                r.push_back(keep(b, "m"));
                return r;
            }));
            return app(b, "actionAny", std::move(alternatives));
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        EXPECT_EQ(t.uncovered, 0u) << row.name;
        if (row.first > 3) {
            // The general binding errs at key 4 once 4 is in the set.
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_GT(t.states, 300u) << row.name;
            EXPECT_EQ(t.left, 0u) << row.name;
        }
    }
}

// Bindings over constant sets whose elements a list orders (texts and integers written out of
// their order, tuples filtered from a product, records), judged by the general closures on every
// state of a model taking each element once until all are taken: a binding whose body is false
// for the elements taken, a value chosen of the set at the start, and a binding over the set whose
// whole body is a binding led by a comparison. Their candidates come in the set's order, as the general
// binding's do, with the same choice points.
TEST(SlotExpressions, BindingsOverConstantSetsTakeTheirCandidatesInTheSetsOrder) {
    struct Row {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> set;
    };
    const auto rec = [](B& b, std::int64_t a, const char* t) {
        return app(b, "Rec", {b.str("a"), i(b, a), b.str("t"), b.str(t)});
    };
    const std::vector<Row> rows = {
        {"texts out of their order",
         [](B& b) {
             return app(b, "Set", {b.str("c"), b.str("a"), b.str("d"), b.str("b")});
         }},
        {"integers out of their order",
         [](B& b) {
             return app(b, "Set", {i(b, 7), i(b, 3), i(b, -1), i(b, 5)});
         }},
        {"tuples filtered from a product",
         [](B& b) {
             TavixEx procs = app(b, "to", {i(b, 1), i(b, 3)});
             return app(b, "filter", {app(b, "tuples", {procs, procs}), b.lambda({"c"}, [](B& b) {
                                          return app(b, "neq",
                                                     {app(b, "item", {b.name("c"), i(b, 1)}),
                                                      app(b, "item", {b.name("c"), i(b, 2)})});
                                      })});
         }},
        {"records",
         [=](B& b) {
             return app(b, "Set", {rec(b, 2, "x"), rec(b, 1, "y"), rec(b, 3, "x")});
         }},
    };
    const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
    for (const Row& row : rows) {
        B b;
        b.module("constantDomains");
        for (const char* v : {"seen", "last", "bal"}) b.var(v);
        b.def("S", OpQualifier::Val, row.set);
        // A value chosen of the set (which the cursor does not go on from: at the start only).
        b.def("init", OpQualifier::Action, [=](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("seen"), app(b, "Set", {})}),
                        app(b, "assign", {b.name("last"), app(b, "oneOf", {b.name("S")})}),
                        app(b, "assign", {b.name("bal"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [=](B& b) {
            // Each element taken once, in any order.
            TavixEx take = b.nondet(
                "c", [](B& b) { return b.name("S"); },
                [=](B& b) {
                    return app(b, "actionAll",
                               {app(b, "not", {app(b, "contains", {b.name("seen"), b.name("c")})}),
                                app(b, "assign",
                                    {b.name("seen"), app(b, "union", {b.name("seen"), app(b, "Set", {b.name("c")})})}),
                                app(b, "assign", {b.name("last"), b.name("c")}), keep(b, "bal")});
                });
            // Once two are taken: none taken.
            TavixEx again =
                app(b, "actionAll",
                    {app(b, "igt", {app(b, "size", {b.name("seen")}), i(b, 1)}),
                     app(b, "assign", {b.name("seen"), app(b, "Set", {})}), keep(b, "last"), keep(b, "bal")});
            // An element and an amount above the balance.
            TavixEx raise = b.nondet(
                "c", [](B& b) { return b.name("S"); },
                [=](B& b) {
                    return b.nondet(
                        "k",
                        [](B& b) {
                            return app(b, "to", {i(b, 1), i(b, 2)});
                        },
                        [=](B& b) {
                            return app(b, "actionAll",
                                       {app(b, "igt", {b.name("k"), b.name("bal")}),
                                        app(b, "assign", {b.name("bal"), b.name("k")}),
                                        app(b, "assign", {b.name("last"), b.name("c")}), keep(b, "seen")});
                        });
                });
            TavixEx reset = app(b, "actionAll",
                                {app(b, "eq", {b.name("bal"), i(b, 2)}), app(b, "assign", {b.name("bal"), i(b, 0)}),
                                 keep(b, "seen"), keep(b, "last")});
            return app(b, "actionAny", {std::move(take), std::move(again), std::move(raise), std::move(reset)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        // Every set of elements taken, beside each last one and balance (72 states of 3 elements).
        EXPECT_GE(t.states, 72u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        EXPECT_EQ(t.left, 0u) << row.name;
        EXPECT_GT(t.cursor_successors, 0u) << row.name;
    }
}

// Bindings over a set variable whose elements' ids are not in their set order (texts, integers
// and tuples added out of their order, as messages are sent), judged by the general closures on
// every state: a binding whose body has two alternatives, so that the cursor goes on from a later
// candidate after each successor, and a binding whose body is false for the elements past the
// last one added (`last`), taken by the cursor and by one evaluation. Their candidates come in the
// set's order, as the general binding's do, with the same choice points.
TEST(SlotExpressions, BindingsOverASetVariableTakeTheirCandidatesInTheSetsOrder) {
    struct Row {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> universe; // the elements that may be added, out of their order
    };
    const std::vector<Row> rows = {
        {"texts",
         [](B& b) {
             return app(b, "Set", {b.str("d"), b.str("b"), b.str("e"), b.str("a"), b.str("c")});
         }},
        {"integers",
         [](B& b) {
             return app(b, "Set", {i(b, 9), i(b, -4), i(b, 70), i(b, 2), i(b, 0)});
         }},
        {"tuples",
         [](B& b) {
             const auto tup = [&b](const char* k, std::int64_t c, std::int64_t n) {
                 return app(b, "Tup", {b.str(k), i(b, c), i(b, n)});
             };
             return app(b, "Set",
                        {tup("rep", 1, 0), tup("req", 0, 1), tup("req", 1, 0), tup("rep", 0, 1), tup("req", 0, 0)});
         }},
    };
    const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
    for (const Row& row : rows) {
        B b;
        b.module("setDomains");
        for (const char* v : {"s", "last", "n"}) b.var(v);
        b.def("U", OpQualifier::Val, row.universe);
        b.def("init", OpQualifier::Action, [=](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("s"), app(b, "Set", {})}),
                        app(b, "assign", {b.name("last"), app(b, "oneOf", {b.name("U")})}),
                        app(b, "assign", {b.name("n"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [=](B& b) {
            // An element added, up to four.
            TavixEx add = b.nondet(
                "x", [](B& b) { return b.name("U"); },
                [=](B& b) {
                    return app(
                        b, "actionAll",
                        {app(b, "not", {app(b, "contains", {b.name("s"), b.name("x")})}),
                         app(b, "ilt", {app(b, "size", {b.name("s")}), i(b, 4)}),
                         app(b, "assign", {b.name("s"), app(b, "union", {b.name("s"), app(b, "Set", {b.name("x")})})}),
                         app(b, "assign", {b.name("last"), b.name("x")}), keep(b, "n")});
                });
            // Each element held: noted, or taken out (the delivery of a message or its loss).
            TavixEx each = b.nondet(
                "m", [](B& b) { return b.name("s"); },
                [=](B& b) {
                    TavixEx noted = app(b, "actionAll",
                                        {app(b, "ilt", {b.name("n"), i(b, 2)}),
                                         app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})}),
                                         keep(b, "s"), keep(b, "last")});
                    TavixEx taken =
                        app(b, "actionAll",
                            {app(b, "assign",
                                 {b.name("s"), app(b, "exclude", {b.name("s"), app(b, "Set", {b.name("m")})})}),
                             app(b, "assign", {b.name("n"), i(b, 0)}), keep(b, "last")});
                    return app(b, "actionAny", {std::move(noted), std::move(taken)});
                });
            // The element added last, found among those held: the others are false.
            TavixEx again = b.nondet(
                "m", [](B& b) { return b.name("s"); },
                [=](B& b) {
                    return app(b, "actionAll",
                               {app(b, "eq", {b.name("m"), b.name("last")}), app(b, "eq", {b.name("n"), i(b, 2)}),
                                app(b, "assign", {b.name("n"), i(b, 0)}), keep(b, "s"), keep(b, "last")});
                });
            return app(b, "actionAny", {std::move(add), std::move(each), std::move(again)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        // Every set of up to four of the five elements (31 of them), beside the last one and `n`.
        EXPECT_GE(t.states, 150u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        EXPECT_EQ(t.left, 0u) << row.name;
        EXPECT_GT(t.cursor_successors, 0u) << row.name;
    }
}

// A binding led by a comparison whose body's next conjunct is a guard reading none of its
// candidates (under a binding over a constant set of pairs, or alone), judged by the general
// closures on every state: a guard on a variable, on the outer candidate's slot, one that errs
// where a variable is 1, and guards that read the candidate or ask the picker (answered per
// candidate as before). Where the guard is false no candidate holds; where it errs the step
// leaves where the general one errs.
TEST(SlotExpressions, BindingsAnswerAGuardOfNoCandidateOnceForAllCandidates) {
    struct Row {
        const char* name;
        tavix::testing::Fn<TavixEx(B&)> guard;
        bool nested;
        bool errs;
        bool cursor = true;
    };
    const auto slot = [](B& b) { return app(b, "get", {b.name("m"), b.name("c")}); };
    const std::vector<Row> rows = {
        {"a variable",
         [](B& b) {
             return app(b, "ilt", {b.name("n"), i(b, 2)});
         },
         true, false},
        {"a variable, no outer binding",
         [](B& b) {
             return app(b, "ilt", {b.name("n"), i(b, 2)});
         },
         false, false},
        {"the outer candidate's slot",
         [=](B& b) {
             return app(b, "ilt", {slot(b), i(b, 2)});
         },
         true, false},
        {"errs where n is 1",
         [](B& b) {
             return app(b, "igt", {app(b, "idiv", {i(b, 4), app(b, "isub", {b.name("n"), i(b, 1)})}), i(b, -8)});
         },
         true, true},
        {"reads the candidate",
         [=](B& b) {
             return app(b, "ilt", {app(b, "iadd", {slot(b), b.name("k")}), i(b, 3)});
         },
         true, false},
        {"asks the picker",
         [](B& b) {
             return app(b, "ilte", {app(b, "oneOf", {app(b, "to", {i(b, 0), i(b, 1)})}), b.name("n")});
         },
         true, false, false},
    };
    for (const Row& row : rows) {
        B b;
        b.module("guardedBindings");
        for (const char* v : {"n", "bal", "m"}) b.var(v);
        b.def("Pairs", OpQualifier::Val, [](B& b) {
            TavixEx ps = app(b, "to", {i(b, 1), i(b, 2)});
            return app(b, "filter", {app(b, "tuples", {ps, ps}), b.lambda({"c"}, [](B& b) {
                                         return app(b, "neq",
                                                    {app(b, "item", {b.name("c"), i(b, 1)}),
                                                     app(b, "item", {b.name("c"), i(b, 2)})});
                                     })});
        });
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("n"), i(b, 0)}), app(b, "assign", {b.name("bal"), i(b, 2)}),
                        app(b, "assign", {b.name("m"), app(b, "mapBy", {b.name("Pairs"), b.lambda({"x"}, [](B& b) {
                                                                            return i(b, 0);
                                                                        })})})});
        });
        b.def("step", OpQualifier::Action, [=](B& b) {
            // An amount up to the balance moved to a pair's slot (modulo 3), where the guard holds.
            const auto move = [=](B& b) {
                return b.nondet(
                    "k",
                    [](B& b) {
                        return app(b, "to", {i(b, 1), i(b, 2)});
                    },
                    [=](B& b) {
                        TavixEx moved =
                            app(b, "imod",
                                {app(b, "iadd", {app(b, "get", {b.name("m"), b.name("c")}), b.name("k")}), i(b, 3)});
                        return app(b, "actionAll",
                                   {app(b, "ilte", {b.name("k"), b.name("bal")}), row.guard(b),
                                    app(b, "assign", {b.name("bal"), app(b, "isub", {b.name("bal"), b.name("k")})}),
                                    app(b, "assign",
                                        {b.name("m"), app(b, "set", {b.name("m"), b.name("c"), std::move(moved)})}),
                                    app(b, "assign", {b.name("n"), b.name("n")})});
                    });
            };
            TavixEx moves = row.nested ? b.nondet(
                                             "c", [](B& b) { return b.name("Pairs"); }, move)
                                       : b.let(
                                             "c", OpQualifier::Val,
                                             [](B& b) {
                                                 return app(b, "Tup", {i(b, 2), i(b, 1)});
                                             },
                                             move);
            // The balance refilled and n counted round 0..2.
            TavixEx tick = app(
                b, "actionAll",
                {app(b, "assign", {b.name("n"), app(b, "imod", {app(b, "iadd", {b.name("n"), i(b, 1)}), i(b, 3)})}),
                 app(b, "assign", {b.name("bal"), app(b, "imod", {app(b, "iadd", {b.name("bal"), i(b, 1)}), i(b, 3)})}),
                 app(b, "assign", {b.name("m"), b.name("m")})});
            return app(b, "actionAny", {std::move(moves), std::move(tick)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        // n and the balance in step, the slots 0..2 of the pair (2, 1), or of both pairs as well
        // (the search stops at the states where the step errs).
        EXPECT_GE(t.states, row.errs ? 12u : row.nested ? 27u : 9u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        if (row.errs) {
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_EQ(t.left, 0u) << row.name;
        }
        // A choice inside a value leaves no cursor: the step's run alone.
        if (row.cursor) {
            EXPECT_GT(t.cursor_successors, 0u) << row.name;
        }
    }
}

// A binding's lead, or the guard of a binding within it, comparing with an integer one word of
// the slot of a map in the state at the candidate (`length(l[c]) > 0`, `v[c] == 1`): which
// candidates pass is read from the state's words for all of them at once, a candidate whose slot
// is not held (the general `get` errs) sending the loop back to the node's answers. Every state
// judged against the general closures (successors, choice points, leaves): a lead read from
// another word than the slot's, or a held bit not checked, gives other successors or none.
TEST(SlotExpressions, BindingsReadTheCandidatesSlotWordForTheirLeads) {
    struct Row {
        const char* name;
        // The lead on candidate `c` (read by both bindings); the other variable's slot, for
        // the rows on the map of integers.
        tavix::testing::Fn<TavixEx(B&)> lead;
        bool called;       // the plain binding's body an action definition's, called with `c`
        bool errs = false; // an initial state's step meets a key the map lacks
    };
    const auto len = [](B& b) { return app(b, "length", {app(b, "get", {b.name("l"), b.name("c")})}); };
    const auto val = [](B& b) { return app(b, "get", {b.name("v"), b.name("c")}); };
    const auto part = [](B& b) { return app(b, "get", {b.name("w"), b.name("c")}); };
    const std::vector<Row> rows = {
        {"a list's length above 0",
         [=](B& b) {
             return app(b, "igt", {len(b), i(b, 0)});
         },
         false},
        {"a list's length above 0, called",
         [=](B& b) {
             return app(b, "igt", {len(b), i(b, 0)});
         },
         true},
        {"a list's length below 2",
         [=](B& b) {
             return app(b, "ilt", {len(b), i(b, 2)});
         },
         false},
        {"2 above a list's length",
         [=](B& b) {
             return app(b, "igt", {i(b, 2), len(b)});
         },
         true},
        {"an integer equal to 1",
         [=](B& b) {
             return app(b, "eq", {val(b), i(b, 1)});
         },
         false},
        {"an integer other than 0",
         [=](B& b) {
             return app(b, "neq", {val(b), i(b, 0)});
         },
         true},
        {"an integer at least 1",
         [=](B& b) {
             return app(b, "igte", {val(b), i(b, 1)});
         },
         false},
        {"an integer at most 1",
         [=](B& b) {
             return app(b, "ilte", {val(b), i(b, 1)});
         },
         false},
        {"a key the map lacks at first",
         [=](B& b) {
             return app(b, "igt", {part(b), i(b, 0)});
         },
         false, true},
    };
    for (const Row& row : rows) {
        B b;
        b.module("keyedLeads");
        for (const char* v : {"n", "l", "v", "w"}) b.var(v);
        b.def("Pairs", OpQualifier::Val, [](B& b) {
            TavixEx ps = app(b, "to", {i(b, 1), i(b, 2)});
            return app(b, "filter", {app(b, "tuples", {ps, ps}), b.lambda({"c"}, [](B& b) {
                                         return app(b, "neq",
                                                    {app(b, "item", {b.name("c"), i(b, 1)}),
                                                     app(b, "item", {b.name("c"), i(b, 2)})});
                                     })});
        });
        b.def("init", OpQualifier::Action, [](B& b) {
            const auto every = [](B& b, TavixEx value) {
                return app(b, "mapBy", {b.name("Pairs"), b.lambda({"x"}, [value](B&) { return value; })});
            };
            // Two initial states: the other map with the key (1, 2) alone, and with both keys.
            TavixEx one = app(
                b, "mapBy",
                {app(b, "Set", {app(b, "Tup", {i(b, 1), i(b, 2)})}), b.lambda({"x"}, [](B& b) { return i(b, 0); })});
            TavixEx w = b.nondet(
                "y",
                [](B& b) {
                    return app(b, "to", {i(b, 0), i(b, 1)});
                },
                [one, every](B& b) {
                    return app(
                        b, "assign",
                        {b.name("w"), app(b, "ite", {app(b, "eq", {b.name("y"), i(b, 0)}), one, every(b, i(b, 1))})});
                });
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("n"), i(b, 0)}),
                        app(b, "assign", {b.name("l"), every(b, app(b, "List", {}))}),
                        app(b, "assign", {b.name("v"), every(b, i(b, 0))}), std::move(w)});
        });
        // The candidate's list grows by n up to two items, else loses its head; its integer and
        // the other map's (where it has the key) go round 0..2.
        const auto moved = [len, val](B& b) {
            TavixEx list = app(b, "get", {b.name("l"), b.name("c")});
            TavixEx grown =
                app(b, "ite",
                    {app(b, "ilt", {len(b), i(b, 2)}), app(b, "append", {list, b.name("n")}), app(b, "tail", {list})});
            return std::vector<TavixEx>{
                app(b, "assign", {b.name("l"), app(b, "set", {b.name("l"), b.name("c"), std::move(grown)})}),
                app(b, "assign",
                    {b.name("v"),
                     app(b, "set",
                         {b.name("v"), b.name("c"), app(b, "imod", {app(b, "iadd", {val(b), i(b, 1)}), i(b, 3)})})})};
        };
        b.def("take", OpQualifier::Action, {"c"}, [&row, moved](B& b) {
            std::vector<TavixEx> all = {row.lead(b)};
            for (TavixEx& e : moved(b)) all.push_back(std::move(e));
            all.push_back(app(b, "assign", {b.name("n"), b.name("n")}));
            all.push_back(app(b, "assign", {b.name("w"), b.name("w")}));
            return app(b, "actionAll", std::move(all));
        });
        b.def("step", OpQualifier::Action, [&row, moved](B& b) {
            // The plain binding: led by the row's lead.
            TavixEx plain = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [&row](B& b) {
                    if (row.called) return app(b, "take", {b.name("c")});
                    std::vector<TavixEx> all = {row.lead(b)};
                    TavixEx list = app(b, "get", {b.name("l"), b.name("c")});
                    all.push_back(app(
                        b, "assign",
                        {b.name("l"), app(b, "set", {b.name("l"), b.name("c"), app(b, "append", {list, i(b, 7)})})}));
                    for (const char* keep : {"n", "v", "w"})
                        all.push_back(app(b, "assign", {b.name(keep), b.name(keep)}));
                    return app(b, "actionAll", std::move(all));
                });
            // The nested one: an amount up to n, then the row's lead as a guard of the pair alone.
            TavixEx nested = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [&row, moved](B& b) {
                    return b.nondet(
                        "k",
                        [](B& b) {
                            return app(b, "to", {i(b, 1), i(b, 2)});
                        },
                        [&row, moved](B& b) {
                            std::vector<TavixEx> all = {app(b, "ilte", {b.name("k"), b.name("n")}), row.lead(b)};
                            for (TavixEx& e : moved(b)) all.push_back(std::move(e));
                            all.push_back(app(b, "assign", {b.name("n"), app(b, "isub", {b.name("n"), b.name("k")})}));
                            all.push_back(app(b, "assign", {b.name("w"), b.name("w")}));
                            return app(b, "actionAll", std::move(all));
                        });
                });
            // n counted round 0..2.
            TavixEx tick =
                app(b, "actionAll",
                    {app(b, "assign", {b.name("n"), app(b, "imod", {app(b, "iadd", {b.name("n"), i(b, 1)}), i(b, 3)})}),
                     app(b, "assign", {b.name("w"), b.name("w")}), app(b, "assign", {b.name("l"), b.name("l")}),
                     app(b, "assign", {b.name("v"), b.name("v")})});
            // Any pair's slots moved, led by nothing.
            TavixEx stir = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [moved](B& b) {
                    std::vector<TavixEx> all = moved(b);
                    for (const char* keep : {"n", "w"}) all.push_back(app(b, "assign", {b.name(keep), b.name(keep)}));
                    return app(b, "actionAll", std::move(all));
                });
            return app(b, "actionAny", {std::move(plain), std::move(nested), std::move(stir), std::move(tick)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 600);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        // The initial state whose other map lacks a key errs in its step, the other goes on.
        EXPECT_GE(t.states, 30u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        if (row.errs) {
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_EQ(t.left, 0u) << row.name;
        }
        EXPECT_GT(t.cursor_successors, 0u) << row.name;
    }
}

// A binding within one over a constant set, led by `k <= m[key(c)]` with the key a function of the
// outer candidate alone and guarded by `length(l[c]) < 2`: the map's slot for each outer candidate
// is found once and read from the state's words, so a candidate whose guard is false is false with
// the lead's other side not computed. Where that slot is not held in a state (the general `get`
// errs), the key names none or errs itself, the node computes it and leaves where the general
// binding errs. Every state judged against the general closures (successors, choice points,
// leaves): a slot read without its presence bit, or of another key, gives other successors.
TEST(SlotExpressions, NestedBindingsReadTheOtherSidesSlotByTheOuterCandidate) {
    struct Row {
        const char* name;
        const char* map; // `bal` over both processes, `half` over both or 1 alone, `pal` over
                         // the pairs
        tavix::testing::Fn<TavixEx(B&)> key;
        bool errs = false;  // some state's step errs
        bool every = false; // the initial state's does
        int start = 2;      // each map's integers at first
        // The lead `k op m[key(c)]` and the guard `length(l[c]) op room`.
        const char* lead = "ilte";
        const char* guard = "ilt";
        int room = 2;
    };
    const auto item = [](B& b, int n) { return app(b, "item", {b.name("c"), i(b, n)}); };
    const std::vector<Row> rows = {
        {"the candidate's first part", "bal", [=](B& b) { return item(b, 1); }},
        // Most states have candidates passed over before and after those walked.
        {"the candidate's first part, most amounts above it", "bal", [=](B& b) { return item(b, 1); }, false, false, 1},
        {"the candidate's second part", "bal", [=](B& b) { return item(b, 2); }},
        {"the candidate itself", "pal", [](B& b) { return b.name("c"); }},
        {"a key the map lacks in some states", "half", [=](B& b) { return item(b, 2); }, true},
        {"a key no map holds", "bal",
         [=](B& b) {
             return app(b, "iadd", {item(b, 1), i(b, 2)});
         },
         true, true},
        {"a key that errs on one candidate", "bal",
         [=](B& b) {
             return app(b, "idiv", {i(b, 2), app(b, "isub", {item(b, 1), i(b, 1)})});
         },
         true, true},
        // The comparisons of either side (each one's span of passing integers, or of failing ones).
        {"an amount below the slot, a list of at most two", "bal", [=](B& b) { return item(b, 1); }, false, false, 3,
         "ilt", "ilte", 1},
        {"an amount above the slot, a list not full", "bal", [=](B& b) { return item(b, 1); }, false, false, 1, "igt",
         "neq", 2},
        {"an amount at least the slot, an empty list", "bal", [=](B& b) { return item(b, 2); }, false, false, 1, "igte",
         "eq", 0},
    };
    for (const Row& row : rows) {
        B b;
        b.module("otherSides");
        const std::vector<const char*> vars = {"l", "bal", "half", "pal"};
        for (const char* v : vars) b.var(v);
        b.def("Procs", OpQualifier::Val, [](B& b) { return app(b, "to", {i(b, 1), i(b, 2)}); });
        b.def("Pairs", OpQualifier::Val, [](B& b) {
            TavixEx ps = b.name("Procs");
            return app(b, "filter", {app(b, "tuples", {ps, ps}), b.lambda({"c"}, [](B& b) {
                                         return app(b, "neq",
                                                    {app(b, "item", {b.name("c"), i(b, 1)}),
                                                     app(b, "item", {b.name("c"), i(b, 2)})});
                                     })});
        });
        const auto every = [](B& b, TavixEx over, TavixEx value) {
            return app(b, "mapBy", {std::move(over), b.lambda({"x"}, [value](B&) { return value; })});
        };
        b.def("init", OpQualifier::Action, [every, &row](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("l"), every(b, b.name("Pairs"), app(b, "List", {}))}),
                        app(b, "assign", {b.name("bal"), every(b, b.name("Procs"), i(b, row.start))}),
                        app(b, "assign", {b.name("half"), every(b, b.name("Procs"), i(b, 2))}),
                        app(b, "assign", {b.name("pal"), every(b, b.name("Pairs"), i(b, 2))})});
        });
        const auto keep_but = [&vars](B& b, std::vector<TavixEx> all, std::initializer_list<const char*> written) {
            for (const char* v : vars)
                if (std::find(written.begin(), written.end(), std::string_view(v)) == written.end())
                    all.push_back(app(b, "assign", {b.name(v), b.name(v)}));
            return app(b, "actionAll", std::move(all));
        };
        b.def("step", OpQualifier::Action, [&row, keep_but, every](B& b) {
            const auto at = [&row](B& b) { return app(b, "get", {b.name(row.map), row.key(b)}); };
            const auto list = [](B& b) { return app(b, "get", {b.name("l"), b.name("c")}); };
            // An amount up to the slot's integer sent on the pair's list while it has room.
            TavixEx send = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [&row, at, list, keep_but](B& b) {
                    return b.nondet(
                        "k",
                        [](B& b) {
                            return app(b, "to", {i(b, 1), i(b, 2)});
                        },
                        [&row, at, list, keep_but](B& b) {
                            return keep_but(
                                b,
                                {app(b, row.lead, {b.name("k"), at(b)}),
                                 app(b, row.guard, {app(b, "length", {list(b)}), i(b, row.room)}),
                                 app(b, "assign",
                                     {b.name(row.map),
                                      app(b, "set",
                                          {b.name(row.map), row.key(b), app(b, "isub", {at(b), b.name("k")})})}),
                                 app(b, "assign",
                                     {b.name("l"),
                                      app(b, "set",
                                          {b.name("l"), b.name("c"), app(b, "append", {list(b), b.name("k")})})})},
                                {"l", row.map});
                        });
                });
            // The pair's oldest amount taken off its list.
            TavixEx take = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [list, keep_but](B& b) {
                    return keep_but(
                        b,
                        {app(b, "igt", {app(b, "length", {list(b)}), i(b, 0)}),
                         app(b, "assign",
                             {b.name("l"), app(b, "set", {b.name("l"), b.name("c"), app(b, "tail", {list(b)})})})},
                        {"l"});
                });
            // The slot refilled.
            TavixEx refill = b.nondet(
                "c", [](B& b) { return b.name("Pairs"); },
                [&row, keep_but](B& b) {
                    return keep_but(
                        b, {app(b, "assign", {b.name(row.map), app(b, "set", {b.name(row.map), row.key(b), i(b, 2)})})},
                        {row.map});
                });
            // `half` loses process 2's key and gets it back (the slots found before it is lost).
            TavixEx shrink = keep_but(
                b, {app(b, "assign", {b.name("half"), every(b, app(b, "Set", {i(b, 1)}), i(b, 2))})}, {"half"});
            TavixEx grow =
                keep_but(b, {app(b, "assign", {b.name("half"), every(b, b.name("Procs"), i(b, 2))})}, {"half"});
            return app(b, "actionAny",
                       {std::move(send), std::move(take), std::move(refill), std::move(shrink), std::move(grow)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.uncovered_at) at += " " + w;
        // The initial state's step errs in the rows where every step does; the others go on.
        EXPECT_GE(t.states, row.every ? 1u : 100u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        if (row.errs) {
            EXPECT_GT(t.left, 0u) << row.name;
        } else {
            EXPECT_EQ(t.left, 0u) << row.name;
        }
        if (!row.every) {
            EXPECT_GT(t.cursor_successors, 0u) << row.name;
        }
    }
}

// Lets of an item of a list of records (its head, the item at a slot, at a choice) whose parts the
// body reads, judged by the general closures on every state of a model whose list grows to 3
// items, loses its oldest and empties, beside a slot `p` running -1..3: read in part, read twice
// and whole, read on one branch only, read in a loop, never read. The reads of what is held are
// found where the list holds them; they err where the general operators err (an empty list's
// head, an index out of range), and only where the body reads the name. An index chosen is asked
// of the picker once, as the general let asks it.
TEST(SlotExpressions, LetsOfAnItemHeldInTheStateAnswerAsTheGeneralLets) {
    using Body = tavix::testing::Fn<TavixEx(B&)>;
    const auto length = [](B& b) { return app(b, "length", {b.name("q")}); };
    const auto part = [](B& b, const char* f) { return app(b, "field", {b.name("f"), b.str(f)}); };
    const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
    const auto set_r = [keep](B& b, TavixEx v) {
        return app(b, "actionAll", {app(b, "assign", {b.name("r"), std::move(v)}), keep(b, "q"), keep(b, "p")});
    };
    struct LetRow {
        const char* name;
        Body item; // the let's definition
        Body body; // the action in its scope
        bool errs;
    };
    const std::vector<LetRow> lets = {
        {"the head, a part read", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) { return set_r(b, part(b, "data")); }, true},
        {"the head, read twice", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) {
             return app(b, "actionAll",
                        {app(b, "igte", {part(b, "seq"), i(b, 0)}),
                         set_r(b, app(b, "iadd", {part(b, "seq"), part(b, "data")}))});
         },
         true},
        {"the head, read whole into a list", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) {
             return app(b, "actionAll",
                        {app(b, "ilt", {length(b), i(b, 3)}),
                         app(b, "assign", {b.name("q"), app(b, "append", {b.name("q"), b.name("f")})}), keep(b, "p"),
                         keep(b, "r")});
         },
         true},
        {"the head, read on one branch", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) {
             return app(b, "ite", {app(b, "igt", {length(b), i(b, 0)}), set_r(b, part(b, "data")), set_r(b, i(b, 0))});
         },
         false},
        {"the head, read in a loop", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) {
             TavixEx seen = app(b, "exists", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [&](B& b) {
                                                  return app(b, "eq", {part(b, "seq"), b.name("k")});
                                              })});
             return set_r(b, app(b, "ite", {std::move(seen), part(b, "data"), i(b, 0)}));
         },
         true},
        {"the head, never read", [](B& b) { return app(b, "head", {b.name("q")}); },
         [&](B& b) { return set_r(b, i(b, 1)); }, false},
        {"the item at a slot",
         [](B& b) {
             return app(b, "nth", {b.name("q"), b.name("p")});
         },
         [&](B& b) {
             return set_r(b, app(b, "iadd", {part(b, "seq"), part(b, "data")}));
         },
         true},
        {"the item at a chosen index",
         [&](B& b) {
             return app(b, "nth", {b.name("q"), app(b, "oneOf", {app(b, "to", {i(b, 0), i(b, 1)})})});
         },
         [&](B& b) {
             return set_r(b, app(b, "iadd", {part(b, "seq"), part(b, "data")}));
         },
         true},
    };
    for (const LetRow& row : lets) {
        B b;
        b.module("lets");
        b.var("q");
        b.var("p");
        b.var("r");
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("q"), app(b, "List", {})}), app(b, "assign", {b.name("p"), i(b, -1)}),
                        app(b, "assign", {b.name("r"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            TavixEx item =
                app(b, "Rec", {b.str("seq"), length(b), b.str("data"), app(b, "imul", {length(b), i(b, 10)})});
            TavixEx grow = app(b, "actionAll",
                               {app(b, "ilt", {length(b), i(b, 3)}),
                                app(b, "assign", {b.name("q"), app(b, "append", {b.name("q"), std::move(item)})}),
                                keep(b, "p"), keep(b, "r")});
            TavixEx later = app(
                b, "ite", {app(b, "ilt", {b.name("p"), i(b, 3)}), app(b, "iadd", {b.name("p"), i(b, 1)}), i(b, -1)});
            TavixEx turn =
                app(b, "actionAll", {app(b, "assign", {b.name("p"), std::move(later)}), keep(b, "q"), keep(b, "r")});
            TavixEx drop =
                app(b, "actionAll",
                    {app(b, "igt", {length(b), i(b, 0)}),
                     app(b, "assign", {b.name("q"), app(b, "tail", {b.name("q")})}), keep(b, "p"), keep(b, "r")});
            TavixEx scoped = b.let("f", OpQualifier::Val, row.item, row.body);
            return app(b, "actionAny", {std::move(grow), std::move(turn), std::move(drop), std::move(scoped)});
        });
        io::ParsedTavix parsed;
        parsed.init = b.name("init");
        parsed.step = b.name("step");
        parsed.table = b.table();
        const testing::Tally t = testing::compare(parsed, 2000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
        EXPECT_GE(t.states, 40u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        if (row.errs)
            EXPECT_GT(t.left, 0u) << row.name << ":" << at;
        else
            EXPECT_EQ(t.left, 0u) << row.name << ":" << at;
    }
}

// Lengths of lists held where they are (a state variable, an operator's argument computed into
// the frame, a literal) and of lists built or computed, judged by the general closures on every state of a
// model whose list grows to 3 items and loses its oldest: each length is the list's own, in a
// guard, in arithmetic and assigned.
TEST(SlotExpressions, LengthsOfListsAnswerAsTheGeneralLength) {
    using Value = tavix::testing::Fn<TavixEx(B&)>;
    const auto length = [](B& b, TavixEx l) { return app(b, "length", {std::move(l)}); };
    struct LengthRow {
        const char* name;
        Value value; // assigned to `r` where it is below 5
    };
    const std::vector<LengthRow> rows = {
        {"of the state's list", [&](B& b) { return length(b, b.name("q")); }},
        {"of the state's list, added to",
         [&](B& b) {
             return app(b, "iadd", {length(b, b.name("q")), length(b, b.name("q"))});
         }},
        {"of an argument computed into the frame",
         [](B& b) {
             return app(b, "lengthOf", {app(b, "append", {b.name("q"), i(b, 7)})});
         }},
        {"of an argument held in place", [](B& b) { return app(b, "lengthOf", {b.name("q")}); }},
        {"of a list built",
         [&](B& b) {
             return length(b, app(b, "List", {i(b, 1), b.name("p")}));
         }},
        {"of a literal list",
         [&](B& b) {
             return length(b, app(b, "List", {i(b, 1), i(b, 2)}));
         }},
        {"of a computed list",
         [&](B& b) {
             return length(b, app(b, "tail", {app(b, "append", {b.name("q"), i(b, 1)})}));
         }},
    };
    for (const LengthRow& row : rows) {
        B b;
        b.module("lengths");
        b.var("q");
        b.var("p");
        b.var("r");
        b.def("lengthOf", OpQualifier::Def, {"l"}, [](B& b) { return app(b, "length", {b.name("l")}); });
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("q"), app(b, "List", {})}), app(b, "assign", {b.name("p"), i(b, 0)}),
                        app(b, "assign", {b.name("r"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
            const auto size = [](B& b) { return app(b, "length", {b.name("q")}); };
            TavixEx grow =
                app(b, "actionAll",
                    {app(b, "ilt", {size(b), i(b, 3)}),
                     app(b, "assign",
                         {b.name("q"), app(b, "append", {b.name("q"), app(b, "iadd", {size(b), b.name("p")})})}),
                     keep(b, "p"), keep(b, "r")});
            TavixEx drop =
                app(b, "actionAll",
                    {app(b, "igt", {size(b), i(b, 0)}), app(b, "assign", {b.name("q"), app(b, "tail", {b.name("q")})}),
                     keep(b, "p"), keep(b, "r")});
            TavixEx turn = app(
                b, "actionAll",
                {app(b, "assign", {b.name("p"), app(b, "isub", {i(b, 1), b.name("p")})}), keep(b, "q"), keep(b, "r")});
            TavixEx told = app(b, "actionAll",
                               {app(b, "ilt", {row.value(b), i(b, 5)}), app(b, "assign", {b.name("r"), row.value(b)}),
                                keep(b, "q"), keep(b, "p")});
            return app(b, "actionAny", {std::move(grow), std::move(drop), std::move(turn), std::move(told)});
        });
        io::ParsedTavix parsed;
        parsed.init = b.name("init");
        parsed.step = b.name("step");
        parsed.table = b.table();
        const testing::Tally t = testing::compare(parsed, 2000);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
        EXPECT_GE(t.states, 20u) << row.name;
        EXPECT_EQ(t.left, 0u) << row.name << ":" << at;
    }
}

// Membership in a map's keys and reads by keys built of parts (`contains(keys(v), Rec(acc: a,
// bal: b))`, `in(Tup(a, b), keys(t))`, an integer's), each asked against a loop over the keys:
// keys held, never held, of a shape the map holds none of (a record of one field), and keys whose
// part errs or that are absent where read, which leave where the general operators err.
TEST(SlotExpressions, MembershipInAMapsKeysAnswersAsTheGeneralOne) {
    using Inv = tavix::testing::Fn<TavixEx(B&)>;
    const auto rec = [](B& b, TavixEx a, TavixEx c) {
        return app(b, "Rec", {b.str("acc"), std::move(a), b.str("bal"), std::move(c)});
    };
    const auto keys = [](B& b, const char* m) { return app(b, "keys", {b.name(m)}); };
    // Whether `k` is among `m`'s keys, by a loop over them.
    const auto among = [keys](B& b, const char* m, TavixEx k) {
        return app(b, "exists", {keys(b, m), b.lambda({"h"}, [k](B& b) { return app(b, "eq", {b.name("h"), k}); })});
    };
    // `f(a, c)` for every a in 0..3 and c in 0..2 (beyond the keys ever held).
    const auto every = [](B& b, const tavix::testing::Fn<TavixEx(B&, TavixEx, TavixEx)>& f) {
        return app(b, "forall", {app(b, "to", {i(b, 0), i(b, 3)}), b.lambda({"a"}, [f](B& b) {
                                     return app(b, "forall",
                                                {app(b, "to", {i(b, 0), i(b, 2)}), b.lambda({"c"}, [f](B& b) {
                                                     return f(b, b.name("a"), b.name("c"));
                                                 })});
                                 })});
    };
    const auto divided = [keys](B& b) { return app(b, "idiv", {i(b, 1), app(b, "size", {keys(b, "v")})}); };
    struct KeysRow {
        const char* name;
        Inv invariant;
        bool errs; // the general evaluation errs on some state
    };
    const std::vector<KeysRow> rows = {
        {"record keys, held, never held and of another shape",
         [&](B& b) {
             return every(b, [&](B& b, TavixEx a, TavixEx c) {
                 TavixEx r = rec(b, a, c);
                 return app(b, "and",
                            {app(b, "eq", {app(b, "contains", {keys(b, "v"), r}), among(b, "v", r)}),
                             app(b, "not", {app(b, "contains", {keys(b, "v"), app(b, "Rec", {b.str("acc"), a})})})});
             });
         },
         false},
        {"tuple keys asked by in",
         [&](B& b) {
             return every(b, [&](B& b, TavixEx a, TavixEx c) {
                 TavixEx t = app(b, "Tup", {a, c});
                 return app(b, "eq", {app(b, "in", {t, keys(b, "t")}), among(b, "t", t)});
             });
         },
         false},
        {"integer keys, below and past those held",
         [&](B& b) {
             return app(b, "forall",
                        {app(b, "to", {i(b, -1), i(b, 5)}), b.lambda({"a"}, [&](B& b) {
                             return app(b, "eq",
                                        {app(b, "contains", {keys(b, "w"), b.name("a")}), among(b, "w", b.name("a"))});
                         })});
         },
         false},
        {"a value read by a record key where it is held",
         [&](B& b) {
             return every(b, [&](B& b, TavixEx a, TavixEx c) {
                 TavixEx r = rec(b, a, c);
                 TavixEx text = app(b, "ite", {app(b, "eq", {a, c}), b.str("x"), b.str("y")});
                 return app(
                     b, "implies",
                     {app(b, "contains", {keys(b, "v"), r}), app(b, "eq", {app(b, "get", {b.name("v"), r}), text})});
             });
         },
         false},
        {"a value read by an absent record key",
         [&](B& b) {
             return app(b, "eq", {app(b, "get", {b.name("v"), rec(b, i(b, 1), i(b, 0))}), b.str("y")});
         },
         true},
        {"a key whose part errs, asked by contains",
         [&](B& b) {
             return app(b, "contains", {keys(b, "v"), rec(b, divided(b), i(b, 0))});
         },
         true},
        {"a key whose part errs, asked by in",
         [&](B& b) {
             return app(b, "in", {app(b, "Tup", {divided(b), i(b, 0)}), keys(b, "t")});
         },
         true},
    };
    for (const KeysRow& row : rows) {
        SCOPED_TRACE(row.name);
        B b;
        b.module("mapKeys");
        for (const char* v : {"v", "t", "w"}) b.var(v);
        b.def("init", OpQualifier::Action, [](B& b) {
            TavixEx w =
                app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) { return i(b, 0); })});
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("v"), app(b, "Map", {})}),
                        app(b, "assign", {b.name("t"), app(b, "Map", {})}),
                        app(b, "assign", {b.name("w"), std::move(w)})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            // Each of four keys put once, in any order: every set of them is a state.
            return b.nondet(
                "a",
                [](B& b) {
                    return app(b, "to", {i(b, 1), i(b, 2)});
                },
                [&](B& b) {
                    return b.nondet(
                        "c",
                        [](B& b) {
                            return app(b, "to", {i(b, 0), i(b, 1)});
                        },
                        [&](B& b) {
                            TavixEx a = b.name("a"), c = b.name("c");
                            TavixEx r = rec(b, a, c);
                            TavixEx text = app(b, "ite", {app(b, "eq", {a, c}), b.str("x"), b.str("y")});
                            TavixEx slot = app(b, "iadd", {app(b, "imul", {a, i(b, 2)}), c});
                            return app(
                                b, "actionAll",
                                {app(b, "not", {app(b, "contains", {keys(b, "v"), r})}),
                                 app(b, "assign", {b.name("v"), app(b, "put", {b.name("v"), r, text})}),
                                 app(b, "assign",
                                     {b.name("t"),
                                      app(b, "put", {b.name("t"), app(b, "Tup", {a, c}), app(b, "iadd", {a, c})})}),
                                 app(b, "assign", {b.name("w"), app(b, "put", {b.name("w"), slot, a})})});
                        });
                });
        });
        b.def("asked", OpQualifier::Val, row.invariant);
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("asked")};
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 100);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << m;
        EXPECT_EQ(t.states, 16u);
        EXPECT_GT(t.successors, 20u);
        EXPECT_EQ(t.uncovered, 0u);
        EXPECT_EQ(t.predicate_uncovered, 0u);
        if (row.errs)
            EXPECT_GT(t.predicate_left, 0u);
        else
            EXPECT_EQ(t.predicate_left, 0u);
    }
}

// `s' = union(s, Set(e))` and `s' = exclude(s, Set(e))` of a set variable, e's bit written in the
// successor's word: e an integer, a text, a tuple (an element of the table), the set grown one
// new element a step while some are taken out again (some never held), inside a record's field,
// and past 64 elements. A short pre-pass: elements the layout has not met (a new element of the
// node's list) and ids past its capacity are met later, and the layout widens as the general
// successor shows; an element that divides by n - 3 errs at 3 as the general `idiv` does.
TEST(SlotExpressions, OneElementAddedToOrTakenFromASetAnswersAsTheGeneralUnion) {
    // The element of the integer named `v`.
    using Of = std::function<TavixEx(B&, const char* v)>;
    struct OneRow {
        const char* name;
        Of element; // of an integer
        std::int64_t most;
        bool field;  // the set a field of the record `r` (else the variable `s`)
        bool widens; // elements met past the pre-pass
        bool errs;
    };
    const auto mod = [](B& b, const char* v, std::int64_t k) { return app(b, "imod", {b.name(v), i(b, k)}); };
    const std::vector<OneRow> rows = {
        {"integers", [](B& b, const char* v) { return b.name(v); }, 12, false, true, false},
        {"texts",
         [mod](B& b, const char* v) {
             return app(b, "ite",
                        {app(b, "eq", {mod(b, v, 3), i(b, 0)}), b.str("a"),
                         app(b, "ite", {app(b, "eq", {mod(b, v, 3), i(b, 1)}), b.str("b"), b.str("c")})});
         },
         12, false, false, false},
        {"tuples",
         [mod](B& b, const char* v) {
             return app(b, "Tup", {b.name(v), mod(b, v, 2)});
         },
         12, false, true, false},
        {"a record's field",
         [mod](B& b, const char* v) {
             return app(b, "Tup", {mod(b, v, 5), b.name(v)});
         },
         12, true, true, false},
        {"past 64 elements",
         [](B& b, const char* v) {
             return app(b, "iadd", {b.name(v), i(b, 100)});
         },
         80, false, true, false},
        {"a quotient that errs at 3",
         [](B& b, const char* v) {
             return app(b, "idiv", {i(b, 12), app(b, "isub", {b.name(v), i(b, 3)})});
         },
         12, false, false, true},
    };
    for (const OneRow& row : rows) {
        B b;
        b.module("oneElement");
        b.var("s");
        b.var("r");
        b.var("n");
        // The set as the row holds it, and the assignment of `f` of it.
        const auto set = [&row](B& b) { return row.field ? app(b, "field", {b.name("r"), b.str("f")}) : b.name("s"); };
        const auto assign = [&row](B& b, TavixEx v) {
            if (!row.field) return app(b, "assign", {b.name("s"), std::move(v)});
            return app(b, "assign", {b.name("r"), app(b, "with", {b.name("r"), b.str("f"), std::move(v)})});
        };
        const auto keep = [](B& b, const char* v) { return app(b, "assign", {b.name(v), b.name(v)}); };
        b.def("init", OpQualifier::Action, [](B& b) {
            return app(
                b, "actionAll",
                {app(b, "assign", {b.name("s"), app(b, "Set", {})}),
                 app(b, "assign", {b.name("r"), app(b, "Rec", {b.str("f"), app(b, "Set", {}), b.str("g"), i(b, 0)})}),
                 app(b, "assign", {b.name("n"), i(b, 0)})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            TavixEx grow = app(b, "actionAll",
                               {app(b, "ilt", {b.name("n"), i(b, row.most)}),
                                assign(b, app(b, "union", {set(b), app(b, "Set", {row.element(b, "n")})})),
                                app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})}),
                                keep(b, row.field ? "s" : "r")});
            // Taken out again: of the first four elements, held or not yet.
            TavixEx take = b.nondet(
                "k",
                [](B& b) {
                    return app(b, "to", {i(b, 1), i(b, 4)});
                },
                [&](B& b) {
                    return app(b, "actionAll",
                               {app(b, "ilt", {b.name("k"), app(b, "iadd", {b.name("n"), i(b, 2)})}),
                                assign(b, app(b, "exclude", {set(b), app(b, "Set", {row.element(b, "k")})})),
                                keep(b, "n"), keep(b, row.field ? "s" : "r")});
                });
            return app(b, "actionAny", {std::move(grow), std::move(take)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        const testing::Tally t = testing::compare(p, 3000, 4);
        for (const std::string& m : t.mismatches) ADD_FAILURE() << row.name << ": " << m;
        std::string at;
        for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
        EXPECT_GT(t.states, row.errs ? 4u : 80u) << row.name;
        EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << at;
        EXPECT_GT(t.successors, 0u) << row.name;
        // Each new element past the pre-pass leaves as a misfit once, and the layout widens.
        if (row.widens) {
            EXPECT_GT(t.widenings, 0u) << row.name;
        }
        std::size_t misfits = 0, errors = 0;
        for (const auto& [w, n] : t.left_at) (w.starts_with("misfit") ? misfits : errors) += n;
        EXPECT_EQ(misfits, t.widenings) << row.name << ":" << at;
        if (row.errs) {
            EXPECT_GT(errors, 0u) << row.name << ":" << at;
        } else {
            EXPECT_EQ(errors, 0u) << row.name << ":" << at;
        }
    }
}

// `s' = union(exclude(s, Set(a)), Set(b))` (an element moved: a request taken and its answer put
// back) and exclusions inside each other, of a set variable, each element's bit written in turn
// in the successor's word: both in one word, in two words (past 64), an element taken that the set
// never held, b equal to a, and an element that errs at 3 as the general `idiv` does (taken or
// added). The forms the writes do not take (an addition inside) answer by the general operators.
// A short pre-pass: new elements met later widen the layout as the general successor shows.
TEST(SlotExpressions, OneElementMovedOrTakenTwiceInASetAnswersAsTheGeneralOperators) {
    using Of = std::function<TavixEx(B&, TavixEx)>;
    struct MoveRow {
        const char* name;
        Of element; // of an integer
        std::int64_t most;
        bool errs;
    };
    const std::vector<MoveRow> rows = {
        {"integers", [](B&, TavixEx v) { return v; }, 12, false},
        {"tuples",
         [](B& b, TavixEx v) {
             return app(b, "Tup", {v, app(b, "imod", {v, i(b, 2)})});
         },
         12, false},
        {"past 64 elements",
         [](B& b, TavixEx v) {
             return app(b, "iadd", {app(b, "imul", {v, i(b, 9)}), i(b, 1)});
         },
         14, false},
        {"a quotient that errs at 3",
         [](B& b, TavixEx v) {
             return app(b, "idiv", {i(b, 12), app(b, "isub", {v, i(b, 3)})});
         },
         12, true},
    };
    using Form = std::function<TavixEx(B&, const MoveRow&, TavixEx s, TavixEx k, TavixEx n)>;
    const auto one = [](B& b, const MoveRow& row, TavixEx v) { return app(b, "Set", {row.element(b, std::move(v))}); };
    const std::vector<std::pair<const char*, Form>> forms = {
        {"taken, then the next added",
         [one](B& b, const MoveRow& row, TavixEx s, TavixEx k, TavixEx n) {
             return app(b, "union", {app(b, "exclude", {s, one(b, row, k)}), one(b, row, n)});
         }},
        {"taken, then the same added",
         [one](B& b, const MoveRow& row, TavixEx s, TavixEx k, TavixEx) {
             return app(b, "union", {app(b, "exclude", {s, one(b, row, k)}), one(b, row, k)});
         }},
        {"two taken",
         [one](B& b, const MoveRow& row, TavixEx s, TavixEx k, TavixEx) {
             return app(b, "exclude",
                        {app(b, "exclude", {s, one(b, row, k)}), one(b, row, app(b, "iadd", {k, i(b, 1)}))});
         }},
        {"three taken, then the next added",
         [one](B& b, const MoveRow& row, TavixEx s, TavixEx k, TavixEx n) {
             TavixEx taken = app(b, "exclude", {s, one(b, row, k)});
             taken = app(b, "exclude", {taken, one(b, row, app(b, "iadd", {k, i(b, 2)}))});
             taken = app(b, "exclude", {taken, one(b, row, app(b, "iadd", {k, i(b, 1)}))});
             return app(b, "union", {taken, one(b, row, n)});
         }},
        {"added, then taken",
         [one](B& b, const MoveRow& row, TavixEx s, TavixEx k, TavixEx n) {
             return app(b, "exclude", {app(b, "union", {s, one(b, row, n)}), one(b, row, k)});
         }},
    };
    for (const MoveRow& row : rows) {
        for (const auto& [form_name, form] : forms) {
            const std::string name = std::string(row.name) + ", " + form_name;
            B b;
            b.module("moved");
            b.var("s");
            b.var("n");
            b.def("init", OpQualifier::Action, [](B& b) {
                return app(
                    b, "actionAll",
                    {app(b, "assign", {b.name("s"), app(b, "Set", {})}), app(b, "assign", {b.name("n"), i(b, 0)})});
            });
            b.def("step", OpQualifier::Action, [&](B& b) {
                TavixEx grow =
                    app(b, "actionAll",
                        {app(b, "ilt", {b.name("n"), i(b, row.most)}),
                         app(b, "assign", {b.name("s"), app(b, "union", {b.name("s"), one(b, row, b.name("n"))})}),
                         app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})})});
                // Of the first five elements, held or not yet, moved to the next one or taken.
                TavixEx moved = b.nondet(
                    "k",
                    [](B& b) {
                        return app(b, "to", {i(b, 0), i(b, 4)});
                    },
                    [&](B& b) {
                        return app(
                            b, "actionAll",
                            {app(b, "ilt", {b.name("n"), i(b, row.most)}),
                             app(b, "assign", {b.name("s"), form(b, row, b.name("s"), b.name("k"), b.name("n"))}),
                             app(b, "assign", {b.name("n"), app(b, "iadd", {b.name("n"), i(b, 1)})})});
                    });
                return app(b, "actionAny", {std::move(grow), std::move(moved)});
            });
            io::ParsedTavix p;
            p.init = b.name("init");
            p.step = b.name("step");
            p.table = b.table();
            const testing::Tally t = testing::compare(p, 400, 4);
            for (const std::string& m : t.mismatches) ADD_FAILURE() << name << ": " << m;
            std::string at;
            for (const auto& [w, n] : t.left_at) at += " [" + w + "]=" + std::to_string(n);
            EXPECT_GT(t.states, row.errs ? 4u : 40u) << name;
            EXPECT_EQ(t.uncovered, 0u) << name << ":" << at;
            EXPECT_GT(t.successors, 0u) << name;
            // Both actions add the element new to the layout: each leaves as a misfit (at least once
            // a widening) until the layout holds it.
            std::size_t misfits = 0, errors = 0;
            for (const auto& [w, n] : t.left_at) (w.starts_with("misfit") ? misfits : errors) += n;
            if (!row.errs) {
                EXPECT_GT(t.widenings, 0u) << name << ":" << at;
            }
            EXPECT_GE(misfits, t.widenings) << name << ":" << at;
            if (row.errs) {
                EXPECT_GT(errors, 0u) << name << ":" << at;
            } else {
                EXPECT_EQ(errors, 0u) << name << ":" << at;
            }
        }
    }
}

// A value built of one bound element's parts and literals alone (`Tup("rep", m[2], m[3])`), its
// element id kept per the bound element's: answered as the general closures answer it where the
// values built are elements the table holds and where they are new (put into a set), and where
// one candidate alone lacks the part (its error the general operator's, the other candidates'
// successors the same).
TEST(SlotExpressions, AValueOfOneBoundElementAloneAnswersAsTheGeneralOperators) {
    struct PartRow {
        const char* name;
        // An answer taken puts back a request of one item too few, which errs where it is served.
        bool errs;
    };
    const auto msg = [](B& b, const char* kind, std::int64_t c, std::int64_t n) {
        return app(b, "Tup", {b.str(kind), i(b, c), i(b, n)});
    };
    const std::vector<PartRow> rows = {{"requests answered", false}, {"one request too short", true}};
    for (const PartRow& row : rows) {
        B b;
        b.module("answers");
        b.var("net");
        b.var("done");
        const auto item = [](B& b, std::int64_t k) { return app(b, "item", {b.name("m"), i(b, k)}); };
        b.def("init", OpQualifier::Action, [&](B& b) {
            return app(
                b, "actionAll",
                {app(b, "assign",
                     {b.name("net"), app(b, "Set", {msg(b, "req", 0, 0), msg(b, "req", 1, 2), msg(b, "req", 0, 1)})}),
                 app(b, "assign", {b.name("done"), app(b, "Set", {})})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("net"); },
                [&](B& b) {
                    TavixEx answer = app(b, "Tup", {b.str("rep"), item(b, 2), item(b, 3)});
                    TavixEx serve =
                        app(b, "actionAll",
                            {app(b, "eq", {item(b, 1), b.str("req")}),
                             app(b, "assign",
                                 {b.name("net"), app(b, "union",
                                                     {app(b, "exclude", {b.name("net"), app(b, "Set", {b.name("m")})}),
                                                      app(b, "Set", {answer})})}),
                             app(b, "assign", {b.name("done"), b.name("done")})});
                    // The answer's arrival: its request's number kept as a tuple of its parts.
                    TavixEx take =
                        app(b, "actionAll",
                            {app(b, "eq", {item(b, 1), b.str("rep")}),
                             app(b, "assign",
                                 {b.name("net"),
                                  row.errs ? app(b, "union",
                                                 {app(b, "exclude", {b.name("net"), app(b, "Set", {b.name("m")})}),
                                                  app(b, "Set", {app(b, "Tup", {b.str("req"), item(b, 3)})})})
                                           : app(b, "exclude", {b.name("net"), app(b, "Set", {b.name("m")})})}),
                             app(b, "assign",
                                 {b.name("done"),
                                  app(b, "union",
                                      {b.name("done"), app(b, "Set", {app(b, "Tup", {item(b, 3), item(b, 2)})})})})});
                    return app(b, "actionAny", {std::move(serve), std::move(take)});
                });
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        // Both layouts (of every state, of a short pre-pass) over one general exploration.
        for (const testing::Tally& t : testing::compare(p, 500, std::vector<std::size_t>{0, 2})) {
            const LeftAt left = left_at(t, row.name);
            EXPECT_GT(t.states, row.errs ? 10u : 20u) << row.name;
            EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << left.at;
            EXPECT_GT(t.successors, 10u) << row.name;
            if (row.errs) {
                EXPECT_GT(left.errors, 0u) << row.name << ":" << left.at;
            } else {
                EXPECT_EQ(left.errors, 0u) << row.name << ":" << left.at;
            }
        }
    }
}

// Deliveries over a set of messages, each alternative a binding of its own over the set: a
// guard on one part of the message (whose answers are kept per element, so that the binding
// passes over the members known to fail), the same guard under a `let` of another part (which
// then leads the scope), and a loss with no guard. The rows add a message whose third item is
// missing, which only the guard on that item meets (its error at that member alone, after the
// members before it in the set order gave their successors), and a set whose elements outgrow
// one mask word (the loop then looks for each member as before), and a fifth alternative whose
// body binds a second message over the rest of the set (the sibling bindings share the members
// they put in order by the mask; the inner one's mask is another while the outer reads them).
TEST(SlotExpressions, BindingsOverASetOfMessagesAnswerAsTheGeneralOperators) {
    struct Row {
        const char* name;
        bool short_message; // a message of two items, which the guard on the third item errs on
        std::int64_t clients;
        bool pairs = false;   // the fifth alternative: a message taken with a request
        bool replies = false; // replies first in the set order, one request after them, none numbered 1
    };
    const std::vector<Row> rows = {{"requests and replies", false, 2},
                                   {"a message one item short", true, 2},
                                   {"past one mask word", false, 23},
                                   {"a pair taken by a binding inside", false, 2, true},
                                   {"replies before the one request", false, 2, false, true}};
    const auto msg = [](B& b, const char* kind, std::int64_t c, std::int64_t n) {
        return app(b, "Tup", {b.str(kind), i(b, c), i(b, n)});
    };
    const auto item = [](B& b, std::int64_t k) { return app(b, "item", {b.name("m"), i(b, k)}); };
    const auto taken = [](B& b) { return app(b, "exclude", {b.name("net"), app(b, "Set", {b.name("m")})}); };
    for (const Row& row : rows) {
        B b;
        b.module("deliveries");
        b.var("net");
        b.var("done");
        b.def("init", OpQualifier::Action, [&](B& b) {
            std::vector<TavixEx> sent = {msg(b, "req", 0, 0), msg(b, "req", 1, 2), msg(b, "rep", 0, 1)};
            if (row.replies)
                sent = {msg(b, "rep", 0, 0), msg(b, "rep", 1, 2), msg(b, "rep", 0, 2), msg(b, "req", 1, 0)};
            if (row.short_message) sent.push_back(app(b, "Tup", {b.str("ack"), i(b, 1)}));
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("net"), app(b, "Set", std::move(sent))}),
                        app(b, "assign", {b.name("done"), app(b, "Set", {})})});
        });
        // A request answered with a reply, the next request of its client sent (numbers modulo 2).
        b.def("serve", OpQualifier::Action, {"m"}, [&](B& b) {
            TavixEx next = app(b, "imod", {app(b, "iadd", {item(b, 3), i(b, 1)}), i(b, 2)});
            TavixEx again =
                app(b, "Tup",
                    {b.str("req"), app(b, "imod", {app(b, "iadd", {item(b, 2), i(b, 1)}), i(b, row.clients)}), next});
            return app(
                b, "actionAll",
                {app(b, "eq", {item(b, 1), b.str("req")}),
                 app(b, "assign",
                     {b.name("net"),
                      app(b, "union",
                          {app(b, "union",
                               {taken(b), app(b, "Set", {app(b, "Tup", {b.str("rep"), item(b, 2), item(b, 3)})})}),
                           app(b, "Set", {std::move(again)})})}),
                 app(b, "assign", {b.name("done"), b.name("done")})});
        });
        // A reply taken, its client noted: the guard under a `let` of another part.
        b.def("accept", OpQualifier::Action, {"m"}, [&](B& b) {
            return b.let(
                "c", OpQualifier::Val, [&](B& b) { return item(b, 2); },
                [&](B& b) {
                    return app(
                        b, "actionAll",
                        {app(b, "eq", {item(b, 1), b.str("rep")}), app(b, "assign", {b.name("net"), taken(b)}),
                         app(b, "assign",
                             {b.name("done"), app(b, "union", {b.name("done"), app(b, "Set", {b.name("c")})})})});
                });
        });
        // A message numbered 1 dropped: the guard on the third item.
        b.def("late", OpQualifier::Action, {"m"}, [&](B& b) {
            return app(b, "actionAll",
                       {app(b, "eq", {item(b, 3), i(b, 1)}), app(b, "assign", {b.name("net"), taken(b)}),
                        app(b, "assign", {b.name("done"), b.name("done")})});
        });
        b.def("lose", OpQualifier::Action, {"m"}, [&](B& b) {
            return app(
                b, "actionAll",
                {app(b, "assign", {b.name("net"), taken(b)}), app(b, "assign", {b.name("done"), b.name("done")})});
        });
        // A message and a request taken at once, the request bound over the rest of the set.
        b.def("pair", OpQualifier::Action, {"m"}, [&](B& b) {
            return b.nondet(
                "o", [&](B& b) { return taken(b); },
                [&](B& b) {
                    return app(
                        b, "actionAll",
                        {app(b, "eq", {app(b, "item", {b.name("o"), i(b, 1)}), b.str("req")}),
                         app(b, "assign", {b.name("net"), app(b, "exclude", {taken(b), app(b, "Set", {b.name("o")})})}),
                         app(b, "assign",
                             {b.name("done"), app(b, "union", {b.name("done"), app(b, "Set", {b.name("o")})})})});
                });
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("net"); },
                [&](B& b) {
                    std::vector<TavixEx> ways = {app(b, "serve", {b.name("m")}), app(b, "accept", {b.name("m")}),
                                                 app(b, "late", {b.name("m")}), app(b, "lose", {b.name("m")})};
                    if (row.pairs) ways.push_back(app(b, "pair", {b.name("m")}));
                    return app(b, "actionAny", std::move(ways));
                });
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        // Both layouts (of every state, of a short pre-pass) over one general exploration.
        for (const testing::Tally& t : testing::compare(p, 400, std::vector<std::size_t>{0, 3})) {
            const LeftAt left = left_at(t, row.name);
            EXPECT_GT(t.states, row.short_message ? 5u : 30u) << row.name;
            EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << left.at;
            // (The cursor is compared on the states where the general step erred nowhere.)
            if (!row.short_message) {
                EXPECT_GT(t.cursor_successors, 10u) << row.name;
            }
            if (row.short_message) {
                EXPECT_GT(left.errors, 0u) << row.name << ":" << left.at;
            } else {
                EXPECT_EQ(left.errors, 0u) << row.name << ":" << left.at;
            }
        }
    }
}

// Clients' lists read by the client a message names: `waiting[c]` and `seq[c]` with `c` the
// message's second item, under a `let` (the reply's arrival) and read in line (a poke that asks
// for a reply), so that the integer of that item is kept per message. The rows add a message
// whose client is a text (no integer: the list's read errs there, after the members before it in
// the set order gave their successors) and one whose client is past the lists (the integer is
// found, the list's read errs).
TEST(SlotExpressions, ListsReadByAnIntegerPartOfAMessageAnswerAsTheGeneralOperators) {
    struct Row {
        const char* name;
        int odd; // 0: none; 1: a client named by a text; 2: a client past the lists
    };
    const std::vector<Row> rows = {
        {"clients numbered", 0}, {"a client named by a text", 1}, {"a client past the lists", 2}};
    const auto msg = [](B& b, const char* kind, TavixEx c, std::int64_t n) {
        return app(b, "Tup", {b.str(kind), std::move(c), i(b, n)});
    };
    const auto item = [](B& b, std::int64_t k) { return app(b, "item", {b.name("m"), i(b, k)}); };
    const auto taken = [](B& b) { return app(b, "exclude", {b.name("net"), app(b, "Set", {b.name("m")})}); };
    for (const Row& row : rows) {
        B b;
        b.module("clients");
        b.var("net");
        b.var("seq");
        b.var("waiting");
        b.def("init", OpQualifier::Action, [&](B& b) {
            std::vector<TavixEx> sent = {msg(b, "rep", i(b, 1), 1), msg(b, "req", i(b, 0), 0),
                                         msg(b, "rep", i(b, 0), 0)};
            if (row.odd == 1) sent.push_back(msg(b, "rep", b.str("x"), 0));
            if (row.odd == 2) sent.push_back(msg(b, "rep", i(b, 2), 0));
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("net"), app(b, "Set", std::move(sent))}),
                        app(b, "assign", {b.name("seq"), app(b, "List", {i(b, 0), i(b, 1)})}),
                        app(b, "assign", {b.name("waiting"), app(b, "List", {b.boolean(false), b.boolean(true)})})});
        });
        // The reply awaited: the client's number advanced (modulo 2), the client no longer waiting.
        b.def("accept", OpQualifier::Action, {"m"}, [&](B& b) {
            return b.let(
                "c", OpQualifier::Val, [&](B& b) { return item(b, 2); },
                [&](B& b) {
                    const auto at = [](B& b, const char* var) { return app(b, "nth", {b.name(var), b.name("c")}); };
                    TavixEx next = app(b, "imod", {app(b, "iadd", {at(b, "seq"), i(b, 1)}), i(b, 2)});
                    return app(
                        b, "actionAll",
                        {app(b, "eq", {item(b, 1), b.str("rep")}), at(b, "waiting"),
                         app(b, "eq", {at(b, "seq"), item(b, 3)}), app(b, "assign", {b.name("net"), taken(b)}),
                         app(b, "assign", {b.name("seq"), app(b, "replaceAt", {b.name("seq"), b.name("c"), next})}),
                         app(b, "assign",
                             {b.name("waiting"),
                              app(b, "replaceAt", {b.name("waiting"), b.name("c"), b.boolean(false)})})});
                });
        });
        // A client not waiting asks again: a request of its number sent, the client waiting.
        b.def("poke", OpQualifier::Action, {"m"}, [&](B& b) {
            const auto at = [&](B& b, const char* var) { return app(b, "nth", {b.name(var), item(b, 2)}); };
            return app(
                b, "actionAll",
                {app(b, "not", {at(b, "waiting")}),
                 app(b, "assign",
                     {b.name("net"),
                      app(b, "union",
                          {b.name("net"), app(b, "Set", {app(b, "Tup", {b.str("rep"), item(b, 2), at(b, "seq")})})})}),
                 app(b, "assign", {b.name("seq"), b.name("seq")}),
                 app(b, "assign",
                     {b.name("waiting"), app(b, "replaceAt", {b.name("waiting"), item(b, 2), b.boolean(true)})})});
        });
        b.def("lose", OpQualifier::Action, {"m"}, [&](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("net"), taken(b)}), app(b, "assign", {b.name("seq"), b.name("seq")}),
                        app(b, "assign", {b.name("waiting"), b.name("waiting")})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            return b.nondet(
                "m", [](B& b) { return b.name("net"); },
                [&](B& b) {
                    return app(b, "actionAny",
                               {app(b, "accept", {b.name("m")}), app(b, "poke", {b.name("m")}),
                                app(b, "lose", {b.name("m")})});
                });
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        // Both layouts (of every state, of a short pre-pass) over one general exploration.
        for (const testing::Tally& t : testing::compare(p, 400, std::vector<std::size_t>{0, 3})) {
            const LeftAt left = left_at(t, row.name);
            // The general search stops at its first error: a row with an odd client judges the
            // few states before it (the first state's successors up to the odd member, then the
            // leave).
            if (row.odd == 0) {
                EXPECT_GT(t.states, 20u) << row.name;
                EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << left.at;
                EXPECT_GT(t.cursor_successors, 10u) << row.name;
                EXPECT_EQ(left.errors, 0u) << row.name << ":" << left.at;
            } else {
                EXPECT_GT(t.successors, 0u) << row.name;
                EXPECT_GT(left.errors, 0u) << row.name << ":" << left.at;
                // A text has no integer: the let's integer leaves for the general operator (which
                // errs there); past the lists, the list's read leaves with the general error.
                if (row.odd == 2) {
                    EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << left.at;
                }
            }
        }
    }
}

// Messages built of parts that are no literal (a bound client, its number read in a list, a
// Boolean of that number), put into a set, asked for in it (a value the table may not hold yet)
// and taken out of it: their element ids found by those parts' words. The rows' numbers count up
// from 0, down past 0 (each new one below the least met), and apart by tens of thousands (more
// combinations than the ids kept by the parts' words hold, so that a message is also found by its
// whole's words); one builds a record with a Boolean field, one a tuple of a bound element and a
// number.
TEST(SlotExpressions, MessagesFoundByTheirPartsWordsAnswerAsTheGeneralOperators) {
    struct Row {
        const char* name;
        std::int64_t first, stride, last; // each client's number from `first` by `stride` while not `last`
        int message; // 0: Tup("req", c, n); 1: Rec("to", c, "n", n, "first", n == first); 2: Tup(m, n)
    };
    const std::vector<Row> rows = {{"numbers counted up", 0, 1, 3, 0},
                                   {"numbers counted down past 0", 2, -1, -3, 0},
                                   {"numbers far apart", 0, 30000, 90000, 0},
                                   {"a record with a Boolean field", 0, 1, 2, 1},
                                   {"a tuple of a bound element", 0, 1, 2, 2}};
    for (const Row& row : rows) {
        B b;
        b.module("requests");
        b.var("net");
        b.var("seq");
        b.var("seen");
        const auto number = [](B& b) { return app(b, "nth", {b.name("seq"), b.name("c")}); };
        const auto message = [&](B& b) {
            if (row.message == 1)
                return app(b, "Rec",
                           {b.str("to"), b.name("c"), b.str("n"), number(b), b.str("first"),
                            app(b, "eq", {number(b), i(b, row.first)})});
            if (row.message == 2) return app(b, "Tup", {b.name("m"), number(b)});
            return app(b, "Tup", {b.str("req"), b.name("c"), number(b)});
        };
        b.def("init", OpQualifier::Action, [&](B& b) {
            return app(b, "actionAll",
                       {app(b, "assign", {b.name("net"), app(b, "Set", {b.str("hello"), b.str("bye")})}),
                        app(b, "assign", {b.name("seq"), app(b, "List", {i(b, row.first), i(b, row.first)})}),
                        app(b, "assign", {b.name("seen"), app(b, "Set", {})})});
        });
        // A message not in flight sent into `seen` (in the last row's form, one per member of `net`).
        const auto send = [&](B& b) {
            return app(
                b, "actionAll",
                {app(b, "not", {app(b, "contains", {b.name("seen"), message(b)})}),
                 app(b, "assign", {b.name("seen"), app(b, "union", {b.name("seen"), app(b, "Set", {message(b)})})}),
                 app(b, "assign", {b.name("net"), b.name("net")}), app(b, "assign", {b.name("seq"), b.name("seq")})});
        };
        b.def("send", OpQualifier::Action, {"c"}, [&](B& b) {
            if (row.message != 2) return send(b);
            return b.nondet(
                "m", [](B& b) { return b.name("net"); }, send);
        });
        b.def("bump", OpQualifier::Action, {"c"}, [&](B& b) {
            return app(
                b, "actionAll",
                {app(b, "not", {app(b, "eq", {number(b), i(b, row.last)})}),
                 app(b, "assign",
                     {b.name("seq"), app(b, "replaceAt",
                                         {b.name("seq"), b.name("c"), app(b, "iadd", {number(b), i(b, row.stride)})})}),
                 app(b, "assign", {b.name("net"), b.name("net")}), app(b, "assign", {b.name("seen"), b.name("seen")})});
        });
        b.def("step", OpQualifier::Action, [&](B& b) {
            TavixEx drop = b.nondet(
                "m", [](B& b) { return b.name("seen"); },
                [](B& b) {
                    return app(
                        b, "actionAll",
                        {app(b, "assign",
                             {b.name("seen"), app(b, "exclude", {b.name("seen"), app(b, "Set", {b.name("m")})})}),
                         app(b, "assign", {b.name("net"), b.name("net")}),
                         app(b, "assign", {b.name("seq"), b.name("seq")})});
                });
            TavixEx moves = b.nondet(
                "c",
                [](B& b) {
                    return app(b, "to", {i(b, 0), i(b, 1)});
                },
                [](B& b) {
                    return app(b, "actionAny", {app(b, "send", {b.name("c")}), app(b, "bump", {b.name("c")})});
                });
            return app(b, "actionAny", {std::move(moves), std::move(drop)});
        });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.table = b.table();
        // Both layouts (of every state, of a short pre-pass) over one general exploration.
        for (const testing::Tally& t : testing::compare(p, 400, std::vector<std::size_t>{0, 3})) {
            const LeftAt left = left_at(t, row.name);
            EXPECT_GT(t.states, 40u) << row.name;
            EXPECT_EQ(t.uncovered, 0u) << row.name << ":" << left.at;
            EXPECT_GT(t.cursor_successors, 10u) << row.name;
            EXPECT_EQ(left.errors, 0u) << row.name << ":" << left.at;
        }
    }
}

} // namespace
} // namespace tavix::engine::slots::expressions_test
