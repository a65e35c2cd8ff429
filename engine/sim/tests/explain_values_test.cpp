#include "engine/sim/explain_values.hpp"

#include "engine/ktf/writer.hpp"
#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::sim {
namespace {

using runtime::Value;

Value I(std::int64_t v) {
    return Value::integer(v);
}

Value operator_value() {
    auto body = std::make_shared<const runtime::CompiledExprFn>(
        [](runtime::Env&) -> runtime::EvalResult { return Value::integer(0); });
    return Value::lambda(std::move(body), {});
}

std::string table_text(const ExplainValues& table) {
    std::string out;
    for (const auto& v : table.values()) out += (out.empty() ? "" : " ") + ktf::to_compact_text(v);
    return out;
}

TEST(ExplainValues, Positions) {
    ExplainValues table;
    EXPECT_EQ(table.position(I(7)), 0u);
    EXPECT_EQ(table.position(Value::str(ir::Name("a"))), 1u);
    EXPECT_EQ(table.position(I(7)), 0u); // equal values share one position
    // A run over an integer and an operator: one position and one none.
    const std::vector<std::optional<std::uint64_t>> b = {table.position(I(3)), table.position(operator_value())};
    EXPECT_EQ(b, (std::vector<std::optional<std::uint64_t>>{2u, std::nullopt}));
    EXPECT_EQ(table.position(Value::tuple_of({I(1), operator_value()})), std::nullopt);
    // A lazy set equal to a concrete one is the same trace value.
    EXPECT_EQ(table.position(Value::set_of({I(1), I(2)})), 3u);
    EXPECT_EQ(table.position(Value::interval(1, 2)), 3u);
    EXPECT_EQ(table_text(table), R"(7 "a" 3 {"#set":[1,2]})");
}

TEST(ExplainValues, LazySetsUpToTheLimit) {
    ExplainValues table;
    EXPECT_TRUE(table.position(Value::interval(1, 10000)));
    EXPECT_FALSE(table.position(Value::interval(1, 10001)));
    // Anywhere inside: never enumerated.
    EXPECT_FALSE(table.position(
        Value::tuple_of({I(1), Value::cross_product({Value::interval(1, 100), Value::interval(1, 101)})})));
    EXPECT_FALSE(table.position(Value::power_set(Value::interval(1, 40))));
    EXPECT_FALSE(table.position(Value::set_of({Value::interval(1, 20000)})));
    EXPECT_EQ(table.values().size(), 1u);
    // The infinite sets have a trace form of their own.
    EXPECT_EQ(table.position(Value::infinite_int()), 1u);
    EXPECT_EQ(ktf::to_compact_text(table.values()[1]), R"({"#unserializable":"Int"})");
}

} // namespace
} // namespace tavix::engine::sim
