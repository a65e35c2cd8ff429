/*
 * Checks explain_trace over whole traces and write_explanation's text for them, along with the
 * parts of an explanation that do not depend on a particular operator: the shared value list, the
 * node budget, definitions, `let` and lambdas. Tests that compare full text fill the builder's ids
 * into a pattern through with_ids; the others explain one state through explain_one and look at
 * single nodes. The value list is shared by all states of an explanation, so an index in one state
 * may point to an entry first used in another.
 */
#include "engine/simulator/explain.hpp"

#include "engine/ktf/output.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <fmt/args.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavix::engine::simulator::explain_test {
namespace {

using ir::OpDef;
using ir::OpQualifier;
using ir::TavixApp;
using ir::TavixEx;
using ir::TavixLambda;
using runtime::Value;
using B = testing::ir::IrBuilder;

Value x_state(std::int64_t x) {
    return Value::record_of({{ir::Name("x"), Value::integer(x)}});
}

std::string text_of(const Explanation& e) {
    std::string out;
    ktf::StringOutput o(out);
    // A failed write is reported as a test failure here, but the text written so far is still
    // returned for the caller's comparison.
    EXPECT_TRUE(write_explanation(e, o));
    return out;
}

const TavixApp& app(const TavixEx& e) {
    return *e.as<TavixApp>();
}
const TavixEx& arg(const TavixEx& e, std::size_t i) {
    return app(e).args.at(i);
}
const TavixLambda& lam(const TavixEx& e) {
    return *e.as<TavixLambda>();
}

// The ids of `names` filled into `pattern` ({name} placeholders).
std::string with_ids(std::string_view pattern, const std::vector<std::pair<const char*, ir::IrId>>& names) {
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    // Named arguments let a pattern use an id more than once and in any position. Value indexes
    // are passed the same way as ids, and literal braces in the pattern have to be doubled.
    for (const auto& [n, id] : names) store.push_back(fmt::arg(n, id));
    return fmt::vformat(pattern, store);
}

// One explained expression in a state with the variable x.
Node explain_one(const B& b, const TavixEx& e, std::int64_t x = 0, ExplainBudget budget = {},
                 std::vector<ktf::value::Value>* values = nullptr) {
    Explanation ex = explain_trace(b.table(), e, {x_state(x)}, budget);
    // The node holds indexes only, so a test that wants to read values must ask for the list;
    // tests that look at structure alone pass nothing.
    if (values) *values = ex.values;
    return ex.states.at(0);
}

std::string value_text(const std::vector<ktf::value::Value>& values, std::optional<std::uint64_t> i) {
    return i ? ktf::to_compact_text(values.at(*i)) : "none";
}

// ---- traces ----------------------------------------------------------------------------------

TEST(ExplainTrace, CounterTraceUpToItsViolation) {
    B b;
    auto counter = std::find_if(testing::ir::fixtures().begin(), testing::ir::fixtures().end(),
                                [](const auto& f) { return f.name == "counter"; });
    ASSERT_NE(counter, testing::ir::fixtures().end());
    testing::ir::ParsedSpec spec = counter->build(b);
    const TavixEx& inv = spec.invariants.at(0);
    // The invariant is a name, so its id leads through the table to the definition, whose body
    // supplies the remaining ids.
    const OpDef& def = *b.table().find(inv.id())->definition()->as<OpDef>();

    std::vector<Value> trace;
    // The counter's invariant is x < 5, so states 0 to 4 satisfy it and the last state, x = 5, is
    // the violation.
    for (std::int64_t x = 0; x <= 5; ++x) trace.push_back(x_state(x));
    const std::string got = text_of(explain_trace(b.table(), inv, trace, {}));

    const std::string state =
        R"({{"id":{inv},"v":{ok},"def":{def},"runs":[{{"b":[],"v":{ok},"n":)"
        R"({{"id":{lt},"v":{ok},"op":"ilt","c":[{{"id":{x},"v":{xv}}},{{"id":{five},"v":2}}]}}}}]}})";
    std::string states;
    // Pairs of indexes into the value list, for the verdict and for x. The first state enters true
    // as 0, x = 0 as 1 and the literal 5 as 2, so x = 1 becomes entry 3. The last state adds false
    // as 7 and finds its x already at 2.
    const std::vector<std::pair<int, int>> ok_and_x = {{0, 1}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {7, 2}};
    for (const auto& [ok, xv] : ok_and_x) {
        if (!states.empty()) states += ',';
        states += with_ids(state, {{"inv", inv.id()},
                                   {"def", def.id},
                                   {"lt", def.expr.id()},
                                   {"x", arg(def.expr, 0).id()},
                                   {"five", arg(def.expr, 1).id()},
                                   {"ok", ok},
                                   {"xv", xv}});
    }
    // The literal 5 and the last state's x share one entry.
    EXPECT_EQ(got, R"({"values":[true,0,5,1,2,3,4,false],"states":[)" + states + "]}");
}

// The instance's entries, and the entry by which a compiler's table resolves the override's
// id to the instance's constant (which the builder leaves out).
ir::LookupTable instance_table(const B& b) {
    // Starts empty and copies just the entries whose definition was imported, so the explanation
    // has to resolve names through the instance and cannot fall back on the module's own
    // definitions.
    ir::LookupTable table;
    for (const auto& [key, entry] : b.table()) {
        const ir::TavixDeclaration* d = entry.definition();
        if (!d) continue;
        // Declaration kinds without an `imported_from` member give a null pointer, which the check
        // below treats the same as a member that is not set.
        const std::optional<ir::ImportedFrom>* origin = std::visit(
            [](const auto& decl) -> const std::optional<ir::ImportedFrom>* {
                if constexpr (requires { decl.imported_from; })
                    return &decl.imported_from;
                else
                    return nullptr;
            },
            d->decl);
        if (!origin || !*origin) continue;
        table.insert_or_assign(key, entry);
        // The constant's entry goes in a second time under the id of the override's parameter.
        // This expects a constant that came from an instance with at least one override: std::get
        // throws for another kind of import.
        if (d->kind() == ir::DeclKind::Const)
            table.insert_or_assign(std::get<ir::InstanceOrigin>((*origin)->kind).overrides.at(0).param.id, entry);
    }
    return table;
}

TEST(ExplainTrace, ADefinitionOfAnInstanceIsExplainedWithItsOverrides) {
    B b;
    auto fixture = std::find_if(testing::ir::fixtures().begin(), testing::ir::fixtures().end(),
                                [](const auto& f) { return f.name == "instance"; });
    ASSERT_NE(fixture, testing::ir::fixtures().end());
    testing::ir::ParsedSpec spec = fixture->build(b);
    const ir::LookupTable table = instance_table(b);
    const TavixEx& bounded = spec.invariants.at(0); // x <= N * 10, N = 3

    // With N = 3 the bound is 3 * 10 = 30, so x = 30 is the last value that satisfies it and x =
    // 31 the first that does not.
    Explanation ex = explain_trace(table, bounded, {x_state(30), x_state(31)}, {});
    ASSERT_EQ(ex.states.size(), 2u);
    const std::vector<std::string> expected = {"true", "false"};
    for (std::size_t i = 0; i < 2; ++i) {
        const Node& n = ex.states[i];
        EXPECT_EQ(value_text(ex.values, n.v), expected[i]);
        ASSERT_EQ(n.runs.size(), 1u);
        ASSERT_TRUE(n.runs[0].n);
        // The path runs from the invariant's name through its one run to the comparison, whose
        // second child is N * 10. Reading 3 at the bottom shows that N was resolved to the
        // override.
        const Node& cmp = *n.runs[0].n;
        EXPECT_EQ(value_text(ex.values, cmp.v), expected[i]);
        const Node& times = cmp.c.at(1);
        EXPECT_EQ(times.op, "imul");
        EXPECT_EQ(value_text(ex.values, times.v), "30");
        EXPECT_EQ(value_text(ex.values, times.c.at(0).v), "3"); // the overridden constant
    }
}

TEST(ExplainTrace, EmptyTrace) {
    B b;
    b.module("m");
    TavixEx e = b.integer(1);
    // Without states nothing is evaluated, so even the literal 1 leaves no entry in the value
    // list.
    EXPECT_EQ(text_of(explain_trace(b.table(), e, {}, {})), R"({"values":[],"states":[]})");
}

TEST(ExplainTrace, NodeBudgetLeavesRunsWithoutBodies) {
    B b;
    b.module("m");
    b.var("x");
    const ir::IrId def = b.def("big", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("x"), b.integer(3)}); });
    TavixEx e = b.name("big");
    const struct {
        std::size_t nodes;
        // The name itself takes one node, so budgets of 0 and 1 leave nothing for the body, while
        // 2 lets it in. The run and its value are there in all three cases; running out of nodes
        // costs the body alone.
        bool detailed;
    } cases[] = {{0, false}, {1, false}, {2, true}};
    for (const auto& c : cases) {
        Node n = explain_one(b, e, 5, ExplainBudget{1000, 32, c.nodes});
        EXPECT_EQ(n.def, def);
        ASSERT_EQ(n.runs.size(), 1u) << c.nodes;
        EXPECT_EQ(n.runs[0].v, 0u) << c.nodes;
        EXPECT_EQ(n.runs[0].n.has_value(), c.detailed) << c.nodes;
    }
}

TEST(ExplainTrace, ValuesWithoutAPlaceInTheList) {
    B b;
    b.module("m");
    // A set with 10000 elements is still listed and one with 10001 is not. The limit also reaches
    // into tuples, as does the refusal of functions. The infinite set Int has no entry when it is
    // the whole value, yet is accepted inside a tuple.
    const struct {
        TavixEx expr;
        bool listed;
    } cases[] = {
        {b.builtin("Int"), false},
        {b.app("to", {b.integer(1), b.integer(10001)}), false},
        {b.app("to", {b.integer(1), b.integer(10000)}), true},
        {b.app("Tup", {b.integer(1), b.lambda({"y"}, [](B& b) { return b.name("y"); })}), false},
        {b.app("Tup", {b.integer(1), b.app("to", {b.integer(1), b.integer(20000)})}), false},
        {b.app("Tup", {b.integer(1), b.builtin("Int")}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(explain_one(b, c.expr).v.has_value(), c.listed) << ir::debug_text(c.expr);
}

TEST(ExplainTrace, LetShowsItsDefinitionTheBoundExpressionAndTheBody) {
    B b;
    b.module("m");
    TavixEx e = b.let(
        "a", OpQualifier::Val,
        [](B& b) {
            return b.app("iadd", {b.integer(1), b.integer(1)});
        },
        [](B& b) {
            return b.app("imul", {b.name("a"), b.integer(3)});
        });
    const auto& let = *e.as<ir::TavixLet>();
    std::vector<ktf::value::Value> values;
    Node n = explain_one(b, e, 0, {}, &values);
    EXPECT_EQ(n.op, "let");
    // The children are the definition, the expression it is bound to and the body. The first two
    // show 1 + 1 = 2 and differ by id; the body shows 2 * 3 = 6.
    ASSERT_EQ(n.c.size(), 3u);
    EXPECT_EQ(n.c[0].id, let.opdef->id);
    EXPECT_EQ(value_text(values, n.c[0].v), "2");
    EXPECT_EQ(n.c[1].id, let.opdef->expr.id());
    EXPECT_EQ(value_text(values, n.c[1].v), "2");
    EXPECT_EQ(value_text(values, n.c[2].v), "6");
    // The name of the bound definition steps into it.
    const Node& a = n.c[2].c.at(0);
    EXPECT_EQ(a.def, let.opdef->id);
    ASSERT_EQ(a.runs.size(), 1u);
    EXPECT_EQ(value_text(values, a.runs[0].v), "2");
}

TEST(ExplainTrace, ALambdaIsOnlyOutlined) {
    B b;
    b.module("m");
    TavixEx e = b.lambda({"y"}, [](B& b) { return b.app("iadd", {b.name("y"), b.integer(1)}); });
    const std::string got = io::node_text(explain_one(b, e));
    const TavixEx& body = *lam(e).expr;
    // A lambda on its own has no arguments to run with, so neither it nor the nodes of its body
    // carry a value. The body is still laid out with its ids, each node marked as skipped.
    EXPECT_EQ(got, with_ids(R"({{"id":{l},"c":[{{"id":{add},"skip":true,"c":[{{"id":{y},"skip":true}},)"
                            R"({{"id":{one},"skip":true}}]}}]}})",
                            {{"l", e.id()}, {"add", body.id()}, {"y", arg(body, 0).id()}, {"one", arg(body, 1).id()}}));
}

TEST(ExplainTrace, AVariantConstructorNameStaysALeaf) {
    B b;
    b.module("m");
    // The definition's body builds a variant labelled with the definition's own name. Such a name
    // is shown with its value alone, whereas an ordinary `val` like `big` above also gets its
    // definition and a run.
    b.def("None", OpQualifier::Val, [](B& b) { return b.app("variant", {b.str("None"), b.app("Rec", {})}); });
    Node n = explain_one(b, b.name("None"));
    EXPECT_FALSE(n.def);
    EXPECT_TRUE(n.runs.empty());
    EXPECT_TRUE(n.v);
}

} // namespace
} // namespace tavix::engine::simulator::explain_test
