/*
 * Checks how explain_trace unfolds applications: calls of user operators, lazily evaluated
 * arguments, operators that take a function, and variant matches. A test builds an expression with
 * the IR builder, explains it through the local explain helper in a single state where x is 2, and
 * inspects the resulting node tree. Nodes and runs refer to values by index into a shared list, so
 * Explained keeps the tree and the list together and turns indexes back into text. Lambda
 * arguments appear as child nodes whose runs show one application each, with the bound values, the
 * result and, within the budget, the explained body.
 */
#include "engine/simulator/explain.hpp"

#include "engine/ktf/writer.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <fmt/args.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using ir::OpQualifier;
using ir::TavixApp;
using ir::TavixEx;
using ir::TavixLambda;
using runtime::Value;
using B = testing::ir::IrBuilder;

const TavixEx& arg(const TavixEx& e, std::size_t i) {
    return e.as<TavixApp>()->args.at(i);
}
const TavixLambda& lam(const TavixEx& e) {
    return *e.as<TavixLambda>();
}

// The root node of one state with the value list its indexes point into; a node without that list
// cannot be read.
struct Explained {
    Node node;
    std::vector<ktf::value::Value> values;

    // A missing index gives "none", so a failed or unlisted value shows up in a comparison instead
    // of throwing.
    std::string value(std::optional<std::uint64_t> i) const { return i ? ktf::to_compact_text(values.at(*i)) : "none"; }
    // The values bound to the parameters in parameter order, separated by spaces: a two-parameter
    // run that binds 0 and 1 gives "0 1".
    std::string bound(const io::Run& r) const {
        std::string out;
        for (const auto& b : r.b) out += (out.empty() ? "" : " ") + value(b);
        return out;
    }
};

// The builder must be the one that made `e`, because its table resolves the ids in the expression.
// at(0) is enough since the trace has exactly one state.
Explained explain(const B& b, const TavixEx& e, ExplainBudget budget = {}) {
    Explanation ex = explain_trace(b.table(), e, {Value::record_of({{ir::Name("x"), Value::integer(2)}})}, budget);
    return Explained{ex.states.at(0), ex.values};
}

B module() {
    B b;
    b.module("m");
    b.var("x");
    return b;
}

// ---- calls -------------------------------------------------------------------------------

TEST(ExplainApps, CallOfAUserOperatorWithItsArguments) {
    B b = module();
    const ir::IrId incr = b.def("incr", OpQualifier::PureDef, {"n"}, [](B& b) {
        return b.app("iadd", {b.name("n"), b.integer(1)});
    });
    TavixEx e = b.app("incr", {b.name("x")});
    Explained got = explain(b, e);

    // The table is asked with the id of the call, not of the definition, and leads from the use of
    // `incr` to its definition.
    const auto& def = *b.table().find(e.id())->definition()->as<ir::OpDef>();
    const TavixLambda& l = lam(def.expr);
    const TavixEx& body = *l.expr;
    // The ids are named arguments because the builder assigns them, so the expected text cannot
    // spell them out. Doubled braces in the pattern are literal JSON braces.
    fmt::dynamic_format_arg_store<fmt::format_context> ids;
    ids.push_back(fmt::arg("call", e.id()));
    ids.push_back(fmt::arg("x", arg(e, 0).id()));
    ids.push_back(fmt::arg("def", incr));
    ids.push_back(fmt::arg("n", l.params.at(0).id));
    ids.push_back(fmt::arg("add", body.id()));
    ids.push_back(fmt::arg("nref", arg(body, 0).id()));
    ids.push_back(fmt::arg("one", arg(body, 1).id()));
    // Values by first use: the call's 3, then x's 2, then the literal 1.
    const std::string expected = fmt::vformat(
        R"({{"id":{call},"v":0,"op":"incr","c":[{{"id":{x},"v":1}}],"def":{def},"params":[{n}],"runs":[)"
        R"({{"b":[1],"v":0,"n":{{"id":{add},"v":0,"op":"iadd","c":[{{"id":{nref},"v":1}},{{"id":{one},"v":2}}]}}}}]}})",
        ids);
    EXPECT_EQ(io::node_text(got.node), expected);
    EXPECT_EQ(got.value(0), "3");
}

TEST(ExplainApps, ACallWhoseArgumentFailsHasNoRun) {
    B b = module();
    b.def("add", OpQualifier::PureDef, {"p", "q"}, [](B& b) { return b.app("iadd", {b.name("p"), b.name("q")}); });
    // The first argument succeeds and 1 / 0 fails, so the call itself fails before its body can
    // run. Both arguments still appear as children, but the call has neither a definition nor
    // runs.
    TavixEx e = b.app("add", {b.integer(1), b.app("idiv", {b.integer(1), b.integer(0)})});
    Explained got = explain(b, e);
    EXPECT_TRUE(got.node.e);
    EXPECT_EQ(got.node.c.size(), 2u);
    EXPECT_TRUE(got.node.c[1].e);
    EXPECT_FALSE(got.node.def);
    EXPECT_TRUE(got.node.runs.empty());
}

// ---- arguments that do not count ---------------------------------------------------------

TEST(ExplainApps, SkippedArguments) {
    B b = module();
    // A boolean expression that fails when evaluated, since 1 / 0 sits inside the comparison. It
    // can therefore stand where `and` or `ite` expects a condition.
    auto failing = [](B& b) { return b.app("eq", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(1)}); };
    // An argument is skipped when the result is settled before it is reached. In or(false, true,
    // false) the second argument decides, so the third is marked; a failing first argument settles
    // the result as well, which is why both branches of the failing `ite` are skipped. `iadd`
    // needs both operands and skips none.
    const struct {
        TavixEx expr;
        std::vector<bool> skipped;
    } cases[] = {
        {b.app("or", {b.boolean(true), b.boolean(false)}), {false, true}},
        {b.app("or", {b.boolean(false), b.boolean(true), b.boolean(false)}), {false, false, true}},
        {b.app("and", {failing(b), b.boolean(true), b.boolean(true)}), {false, true, true}},
        {b.app("and", {b.boolean(true), b.boolean(false), b.boolean(true)}), {false, false, true}},
        {b.app("implies", {b.boolean(false), b.boolean(true)}), {false, true}},
        {b.app("implies", {b.boolean(true), b.boolean(false)}), {false, false}},
        {b.app("ite", {b.boolean(true), b.integer(1), b.integer(2)}), {false, false, true}},
        {b.app("ite", {b.boolean(false), b.integer(1), b.integer(2)}), {false, true, false}},
        {b.app("ite", {failing(b), b.integer(1), b.integer(2)}), {false, true, true}},
        {b.app("iadd", {b.integer(1), b.integer(2)}), {false, false}},
    };
    for (const auto& c : cases) {
        Explained got = explain(b, c.expr);
        std::vector<bool> skipped;
        for (const Node& child : got.node.c) skipped.push_back(child.skip);
        EXPECT_EQ(skipped, c.skipped) << ir::debug_text(c.expr);
    }
    // A skipped argument still shows its value.
    Explained got = explain(b, cases[0].expr);
    EXPECT_EQ(got.value(got.node.c[1].v), "false");
}

// ---- operators that take a function ------------------------------------------------------

TavixEx set_1_to_4(B& b) {
    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3), b.integer(4)});
}

TEST(ExplainApps, AFalseForallExplainsTheFalsifyingElements) {
    B b = module();
    TavixEx e = b.app("forall", {set_1_to_4(b), b.lambda({"y"}, [](B& b) {
                                     return b.app("ilt", {b.name("y"), b.integer(3)});
                                 })});
    // The budget's numbers are the runs listed per function, the runs explained with a body, and
    // the nodes. Two bodies are just enough for the falsifying elements 3 and 4; 1 and 2 satisfy y
    // < 3 and get a value without a body.
    Explained got = explain(b, e, ExplainBudget{1000, 2, 5000});
    EXPECT_EQ(got.value(got.node.v), "false");
    ASSERT_EQ(got.node.c.size(), 2u);
    const Node& fn = got.node.c[1];
    EXPECT_EQ(fn.id, arg(e, 1).id());
    EXPECT_FALSE(fn.def);
    EXPECT_EQ(fn.params, std::vector<ir::IrId>{lam(arg(e, 1)).params.at(0).id});
    ASSERT_EQ(fn.runs.size(), 4u);
    std::vector<std::string> elements;
    for (const io::Run& r : fn.runs) {
        const std::string element = got.bound(r);
        elements.push_back(element);
        EXPECT_EQ(r.n.has_value(), element == "3" || element == "4") << element;
        EXPECT_EQ(got.value(r.v), element == "3" || element == "4" ? "false" : "true");
    }
    // The runs stay in the set's own order.
    std::vector<std::string> set_order;
    // The set's iteration order need not be 1, 2, 3, 4, so the expected order is read from an
    // equal set instead of being written down.
    const auto set =
        Value::set_of({Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}).as_set();
    for (const Value& v : *set) set_order.push_back(std::to_string(v.int_value()));
    EXPECT_EQ(elements, set_order);
}

TEST(ExplainApps, ATrueExistsExplainsItsFirstWitness) {
    B b = module();
    TavixEx e = b.app("exists", {set_1_to_4(b), b.lambda({"y"}, [](B& b) {
                                     return b.app("igt", {b.name("y"), b.integer(2)});
                                 })});
    // Both 3 and 4 satisfy y > 2, but there is budget for a single body. It must go to whichever
    // of them comes first in the set's order, not to a run that gives false.
    Explained got = explain(b, e, ExplainBudget{1000, 1, 5000});
    const Node& fn = got.node.c.at(1);
    int detailed = 0;
    bool seen_witness = false;
    for (const io::Run& r : fn.runs) {
        const bool witness = got.value(r.v) == "true";
        EXPECT_EQ(r.n.has_value(), witness && !seen_witness) << got.bound(r);
        // Updated after the check, so that the first witness itself is still expected to have a
        // body.
        seen_witness = seen_witness || witness;
        detailed += r.n.has_value();
    }
    EXPECT_EQ(detailed, 1);
}

TEST(ExplainApps, ElementsBeyondTheBudgetAreCounted) {
    B b = module();
    TavixEx e = b.app("map", {b.app("to", {b.integer(1), b.integer(1500)}), b.lambda({"y"}, [](B& b) {
                                  return b.app("iadd", {b.name("y"), b.integer(1)});
                              })});
    Explained got = explain(b, e);
    const Node& fn = got.node.c.at(1);
    // The default budget lists 1000 of the 1500 elements and counts the other 500 in `more`. Of
    // the listed runs, 32 carry a body.
    EXPECT_EQ(fn.runs.size(), 1000u);
    EXPECT_EQ(fn.more, 500u);
    EXPECT_EQ(std::count_if(fn.runs.begin(), fn.runs.end(), [](const io::Run& r) { return r.n.has_value(); }), 32);
}

TEST(ExplainApps, FoldsBindTheAccumulatorOnTheirSide) {
    B b = module();
    auto list = [](B& b) { return b.app("List", {b.integer(1), b.integer(2), b.integer(3)}); };
    auto add = [](B& b) {
        return b.lambda({"acc", "el"}, [](B& b) { return b.app("iadd", {b.name("acc"), b.name("el")}); });
    };
    // The parameters are swapped compared with `add`, because foldr passes the element first and
    // the accumulator second.
    auto add_r = [](B& b) {
        return b.lambda({"el", "acc"}, [](B& b) { return b.app("iadd", {b.name("acc"), b.name("el")}); });
    };
    // foldl goes from the front: 0+1=1, 1+2=3, 3+3=6, bound as accumulator then element. foldr
    // goes from the back: 3+0=3, 2+3=5, 1+5=6, bound as element then accumulator. Both give 6, so
    // the bound values are what tells them apart.
    const struct {
        TavixEx expr;
        std::vector<std::string> bound;
    } cases[] = {
        {b.app("foldl", {list(b), b.integer(0), add(b)}), {"0 1", "1 2", "3 3"}},
        {b.app("foldr", {list(b), b.integer(0), add_r(b)}), {"3 0", "2 3", "1 5"}},
    };
    for (const auto& c : cases) {
        Explained got = explain(b, c.expr);
        EXPECT_EQ(got.value(got.node.v), "6");
        ASSERT_EQ(got.node.c.size(), 3u); // the list, the initial value, the function
        std::vector<std::string> bound;
        for (const io::Run& r : got.node.c[2].runs) bound.push_back(got.bound(r));
        EXPECT_EQ(bound, c.bound);
    }
}

TEST(ExplainApps, AFailingFoldStepEndsTheUnfolding) {
    B b = module();
    TavixEx e = b.app("foldl", {b.app("List", {b.integer(1), b.integer(2), b.integer(3)}), b.integer(0),
                                b.lambda({"acc", "el"}, [](B& b) {
                                    // Element 1 gives 0 / (2-1) = 0, and element 2 then gives 0 /
                                    // (2-2), which fails. Element 3 is never reached, hence two
                                    // runs, the second of them an error.
                                    return b.app("idiv", {b.name("acc"), b.app("isub", {b.integer(2), b.name("el")})});
                                })});
    Explained got = explain(b, e);
    const Node& fn = got.node.c.at(2);
    ASSERT_EQ(fn.runs.size(), 2u);
    EXPECT_TRUE(fn.runs[0].v);
    EXPECT_TRUE(fn.runs[1].e);
}

TEST(ExplainApps, AFunctionThatIsNeitherALambdaNorANamedOperatorIsAPlainChild) {
    B b = module();
    auto identity = [](B& b) { return b.lambda({"y"}, [](B& b) { return b.name("y"); }); };
    // The function is the result of an `ite`, so there is no lambda or operator name in the
    // argument to unfold. The child is explained as an ordinary `ite` node, without runs or a
    // definition.
    TavixEx e = b.app("map", {b.app("Set", {b.integer(1)}), b.app("ite", {b.boolean(true), identity(b), identity(b)})});
    Explained got = explain(b, e);
    ASSERT_EQ(got.node.c.size(), 2u);
    EXPECT_EQ(got.node.c[1].op, "ite");
    EXPECT_TRUE(got.node.c[1].runs.empty());
    EXPECT_FALSE(got.node.c[1].def);
}

TEST(ExplainApps, ANamedOperatorAsTheFunction) {
    B b = module();
    const ir::IrId twice = b.def("twice", OpQualifier::PureDef, {"n"}, [](B& b) {
        return b.app("imul", {b.name("n"), b.integer(2)});
    });
    TavixEx e = b.app("map", {b.app("Set", {b.integer(5)}), b.name("twice")});
    Explained got = explain(b, e);
    const Node& fn = got.node.c.at(1);
    // With a named operator the node carries the operator's definition, which a lambda's node
    // leaves unset; the runs look the same in both cases.
    EXPECT_EQ(fn.def, twice);
    ASSERT_EQ(fn.runs.size(), 1u);
    EXPECT_EQ(got.bound(fn.runs[0]), "5");
    EXPECT_EQ(got.value(fn.runs[0].v), "10");
    EXPECT_TRUE(fn.runs[0].n);
}

// ---- variant matches ---------------------------------------------------------------------

TEST(ExplainApps, MatchTakesTheCatchAllArm) {
    B b = module();
    // The variant is labelled "B", which the "A" arm does not match, so the "_" arm takes it. Its
    // handler receives the payload 7, not the whole variant, and returns 8.
    TavixEx e =
        b.app("matchVariant", {b.app("variant", {b.str("B"), b.integer(7)}), b.str("A"),
                               b.lambda({"v"}, [](B& b) { return b.name("v"); }), b.str("_"), b.lambda({"w"}, [](B& b) {
                                   return b.app("iadd", {b.name("w"), b.integer(1)});
                               })});
    Explained got = explain(b, e);
    EXPECT_EQ(got.value(got.node.v), "8");
    const auto& c = got.node.c;
    // The children follow the argument order: the matched value, then a label and a handler per
    // arm. The arm not taken keeps its two places but is marked as skipped, and its handler has no
    // runs.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_FALSE(c[0].skip);
    EXPECT_EQ(c[1].id, arg(e, 1).id());
    EXPECT_TRUE(c[1].skip);
    EXPECT_EQ(c[2].id, arg(e, 2).id());
    EXPECT_TRUE(c[2].skip);
    EXPECT_TRUE(c[2].runs.empty());
    EXPECT_FALSE(c[3].skip);
    const Node& handler = c[4];
    EXPECT_FALSE(handler.skip);
    EXPECT_EQ(handler.params, std::vector<ir::IrId>{lam(arg(e, 4)).params.at(0).id});
    ASSERT_EQ(handler.runs.size(), 1u);
    EXPECT_EQ(got.bound(handler.runs[0]), "7");
    EXPECT_EQ(got.value(handler.runs[0].v), "8");
    EXPECT_TRUE(handler.runs[0].n);
}

TEST(ExplainApps, MalformedApplicationsEndTheExplanation) {
    B b = module();
    // Wrong argument counts and wrong operand kinds, such as `forall` over the integer 3, raise a
    // panic out of explain_trace. An evaluation error like a division by zero is instead recorded
    // in the node.
    const TavixEx cases[] = {
        b.app("map", {}),
        b.app("map", {b.app("List", {})}),
        b.app("ite", {b.boolean(true)}),
        b.app("forall", {b.integer(3), b.lambda({"y"}, [](B& b) { return b.boolean(true); })}),
        b.app("matchVariant", {b.integer(3), b.str("A"), b.lambda({"y"}, [](B& b) { return b.name("y"); })}),
    };
    for (const auto& c : cases) EXPECT_THROW(explain(b, c), runtime::Panic) << ir::debug_text(c);
}

} // namespace
} // namespace tavix::engine::simulator
