/*
 * Checks how a logged JSON value is set against a specification value, in two directions. The
 * comparison is given the specification value it should equal, so a bare string can stand for a
 * unit variant as well as for a string. The conversion sees only the JSON and must settle on one
 * value or give none. A third test covers the helper that recognises the bare tag form. Each table
 * row parses its own text, so rows share no state and can be reordered freely.
 */
#include "engine/oracle/replay/logged_value.hpp"

#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::replay {
namespace {

using json::Json;
using runtime::Value;

Value unit(const char* label) {
    return Value::unit_variant(runtime::Name(label));
}

struct MatchCase {
    const char* logged;
    Value spec;
    bool matches;
};

// Unit variants match with the payload absent, an empty object or an empty tuple, but a filled
// payload or an extra key fails, and case counts. Numbers match only when written plainly: 5
// equals the integer, its "#bigint" form does not. Sets ignore order and duplicates, so [2,1,2]
// equals {1, 2}.
TEST(LoggedValue, MatchingTable) {
    const MatchCase cases[] = {
        {R"({"tag":"Red"})", unit("Red"), true},
        {R"({"tag":"Red","value":{}})", unit("Red"), true},
        {R"("Red")", unit("Red"), true},
        {R"({"tag":"Red","value":{"#tup":[]}})", unit("Red"), true},
        {R"({"tag":"Red","value":{"a":1}})", unit("Red"), false},
        {R"({"tag":"Red","value":{},"x":1})", unit("Red"), false},
        {R"("red")", unit("Red"), false},
        {R"({"tag":"red"})", unit("Red"), false},
        {R"(null)", unit("Red"), false},
        {R"(5)", Value::integer(5), true},
        {R"({"#bigint":"5"})", Value::integer(5), false},
        {R"([1,2])", Value::tuple_of({Value::integer(1), Value::integer(2)}), false},
        {R"({"#tup":[1,2]})", Value::tuple_of({Value::integer(1), Value::integer(2)}), true},
        {R"({"#set":[2,1,2]})", Value::set_of({Value::integer(1), Value::integer(2)}), true},
        {R"("Red")", Value::str(runtime::Name("Red")), true},
        {R"(null)", Value::integer(0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.spec, Json::parse(c.logged)), c.matches) << c.logged;
}

// An empty value means that the conversion must refuse the input.
struct ConvertCase {
    const char* logged;
    std::optional<Value> value;
};

// A "tag" that is not a string makes an ordinary record, as {"tag":1} shows. Null, fractions and
// integers beyond the signed 64-bit range, such as 18446744073709551615, give no value.
TEST(LoggedValue, ConversionTable) {
    const ConvertCase cases[] = {
        {R"({"tag":"Red"})", unit("Red")},
        {R"({"tag":"Red","value":{}})", unit("Red")},
        {R"({"tag":"UNIT"})", unit("UNIT")},
        {R"("Red")", Value::str(runtime::Name("Red"))},
        {R"({"tag":"Red","value":{"#tup":[]}})", unit("Red")},
        {R"({"tag":"Some","value":3})", Value::variant(runtime::Name("Some"), Value::integer(3))},
        {R"({})", Value::record_of({})},
        {R"({"tag":1})", Value::record_of({{runtime::Name("tag"), Value::integer(1)}})},
        {R"(null)", std::nullopt},
        {R"(1.5)", std::nullopt},
        {R"(18446744073709551615)", std::nullopt},
        {R"({"#bigint":"99999999999999999999"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = to_tavix_value(Json::parse(c.logged));
        // Stops the test on a disagreement, since the comparison below dereferences the expected
        // value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.logged;
        if (value) {
            EXPECT_TRUE(*value == *c.value) << c.logged;
        }
    }
}

// Key order does not matter here. This form is narrower than what matching and conversion accept:
// an empty tuple payload is a unit variant to them but yields no tag here.
TEST(LoggedValue, TagFormIsOnlyTagAndAnEmptyObjectValue) {
    EXPECT_EQ(logged_unit_variant_tag(Json::parse(R"({"tag":"A"})")), "A");
    EXPECT_EQ(logged_unit_variant_tag(Json::parse(R"({"value":{},"tag":"A"})")), "A");
    for (const char* text : {R"({})", R"({"tag":"A","value":null})", R"({"tag":"A","value":[]})",
                             R"({"tag":"A","value":{"#tup":[]}})", R"({"Tag":"A"})", R"("A")", R"({"tag":null})"})
        EXPECT_EQ(logged_unit_variant_tag(Json::parse(text)), std::nullopt) << text;
}

} // namespace
} // namespace tavix::engine::oracle::replay
