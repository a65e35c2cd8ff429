/*
 * Evaluates a list of expressions against one given state and checks the JSON text that comes
 * back. Each test builds its expressions with an IrBuilder, turns them into request text through
 * `input_of` and passes the parsed request to `evaluate_at_state_results`. An expression that
 * fails gets an error entry in its own place, while a state that cannot be converted fails the
 * whole call.
 */
#include "engine/simulator/evaluate_at_state.hpp"

#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::engine::simulator {
namespace {

using io::EvaluateAtStateInput;
using testing::ir::expr_json;
using testing::ir::IrBuilder;
using testing::ir::table_json;

[[nodiscard]] std::expected<EvaluateAtStateInput, json::Error> input_of(const std::string& state, const IrBuilder& b,
                                                                        const std::vector<ir::TavixEx>& exprs) {
    std::string list = "[";
    // The list starts as "[", so a size above 1 means an element is already there and a comma is
    // due.
    for (const auto& e : exprs) list += (list.size() > 1 ? "," : "") + expr_json(e);
    list += "]";
    return json::from_text<EvaluateAtStateInput>(R"({"state":)" + state + R"(,"table":)" + table_json(b.table()) +
                                                 R"(,"exprs":)" + list + "}");
}

// With x = 3 the results are 4, a division error and true. The error does not stop the expressions
// after it, and its trace names the id of the failing node, so ids must survive the trip through
// JSON.
TEST(EvaluateAtState, ValueErrorValueInOrder) {
    IrBuilder b;
    b.module("m");
    b.var("x");
    ir::TavixEx next = b.app("iadd", {b.name("x"), b.integer(1)});
    ir::TavixEx division = b.app("idiv", {b.name("x"), b.integer(0)});
    ir::TavixEx small = b.app("ilt", {b.name("x"), b.integer(5)});
    auto input = input_of(R"({"#meta":{"index":2},"x":3})", b, {next, division, small});
    ASSERT_TRUE(input) << input.error().to_string();
    auto text = evaluate_at_state_results(*input);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({"results":[{"value":4},{"error":{"code":"TVX503","message":"Division by zero","#trace":[)" +
                         std::to_string(division.id()) + R"(]}},{"value":true}]})");
}

TEST(EvaluateAtState, NoExpressionsNoResults) {
    IrBuilder b;
    b.module("m");
    auto input = input_of(R"({"#meta":{}})", b, {});
    ASSERT_TRUE(input);
    EXPECT_EQ(evaluate_at_state_results(*input).value(), R"({"results":[]})");
}

// The lambda evaluates without trouble, but its value has no KTF form. That becomes an error entry
// with an empty trace, and the next expression is still answered.
TEST(EvaluateAtState, OperatorValueIsAnErrorEntry) {
    IrBuilder b;
    b.module("m");
    ir::TavixEx lambda = b.lambda({"p"}, [](IrBuilder& b) { return b.name("p"); });
    auto input = input_of(R"({"#meta":{}})", b, {lambda, b.integer(2)});
    ASSERT_TRUE(input);
    EXPECT_EQ(evaluate_at_state_results(*input).value(),
              R"({"results":[{"error":{"code":"TVX500","message":"Cannot convert Lambda to KTF","#trace":[]}},)"
              R"({"value":2}]})");
}

// The number is far beyond 64 bits. The request still parses; the conversion of the state fails,
// so even the constant 1, which never reads x, gets no result.
TEST(EvaluateAtState, StateWithoutRuntimeFormFails) {
    IrBuilder b;
    b.module("m");
    auto input = input_of(R"({"#meta":{},"x":{"#bigint":"123456789012345678901234567890"}})", b, {b.integer(1)});
    ASSERT_TRUE(input);
    auto text = evaluate_at_state_results(*input);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "cannot convert KTF value to Value");
}

} // namespace
} // namespace tavix::engine::simulator
