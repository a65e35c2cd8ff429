// The value table of an explanation: positions, sharing, and what gets none.
#include "engine/simulator/explain.hpp"

#include "engine/ktf/writer.hpp"
#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using runtime::Value;

Value I(std::int64_t v) {
    return Value::integer(v);
}

Value operator_value() {
    auto body = runtime::compiled_closure([](runtime::Env&) -> runtime::EvalResult { return Value::integer(0); });
    return Value::lambda(std::move(body), {});
}

std::string table_text(const Values& table) {
    std::string out;
    for (const auto& v : table.list()) out += (out.empty() ? "" : " ") + ktf::to_compact_text(v);
    return out;
}

TEST(ExplainValueTable, Positions) {
    Values table;
    EXPECT_EQ(table.intern(I(7)), 0u);
    EXPECT_EQ(table.intern(Value::str(ir::Name("a"))), 1u);
    EXPECT_EQ(table.intern(I(7)), 0u); // equal values share one position
    // A run over an integer and an operator: one position and one none.
    const std::vector<std::optional<std::uint64_t>> b = {table.intern(I(3)), table.intern(operator_value())};
    EXPECT_EQ(b, (std::vector<std::optional<std::uint64_t>>{2u, std::nullopt}));
    EXPECT_EQ(table.intern(Value::tuple_of({I(1), operator_value()})), std::nullopt);
    // A lazy set equal to a concrete one is the same value.
    EXPECT_EQ(table.intern(Value::set_of({I(1), I(2)})), 3u);
    EXPECT_EQ(table.intern(Value::interval(1, 2)), 3u);
    EXPECT_EQ(table_text(table), R"(7 "a" 3 {"#set":[1,2]})");
}

TEST(ExplainValueTable, LazySetsUpToTheLimit) {
    Values table;
    EXPECT_TRUE(table.intern(Value::interval(1, 10000)));
    EXPECT_FALSE(table.intern(Value::interval(1, 10001)));
    // Anywhere inside: never enumerated.
    EXPECT_FALSE(table.intern(
        Value::tuple_of({I(1), Value::cross_product({Value::interval(1, 100), Value::interval(1, 101)})})));
    EXPECT_FALSE(table.intern(Value::power_set(Value::interval(1, 40))));
    EXPECT_FALSE(table.intern(Value::set_of({Value::interval(1, 20000)})));
    // The infinite sets cannot be counted, so they get none either.
    EXPECT_FALSE(table.intern(Value::infinite_int()));
    EXPECT_FALSE(table.intern(Value::infinite_nat()));
    EXPECT_EQ(table.list().size(), 1u);
}

} // namespace
} // namespace tavix::engine::simulator
