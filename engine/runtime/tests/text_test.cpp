/*
 * Checks the two text forms of a value, the display text and the debug text, and the fmt
 * specifiers that select them. Display shows what a value contains, so a lazy set is expanded and
 * printed like a concrete one. Debug shows how a value is held, so the same set keeps its form and
 * its parts. That is why an infinite base can make display panic while debug still prints it.
 */
#include "test_values.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;

struct TextCase {
    Value value;
    std::string text;
};

// Strings are quoted and escaped even at the top level, while variant tags and record field names
// stay bare. A variant adds its own parentheses around the payload, so a tuple inside gives the
// double pair in "Pair((1, 2))".
TEST(ValueDisplay, Table) {
    const TextCase cases[] = {
        {I(5), "5"},
        {I(-3), "-3"},
        {Value::integer(std::int64_t{1} << 62), "4611686018427387904"},
        {Value::integer(INT64_MIN), "-9223372036854775808"},
        {B(true), "true"},
        {B(false), "false"},
        {S("a\"b"), R"("a\"b")"},
        {S("back\\slash"), R"("back\\slash")"},
        {S(std::string_view("t\tr\rn\nz\0!", 9)), R"("t\tr\rn\nz\0!")"},
        {S("\x1b\x7f"), R"("\u{1b}\u{7f}")"},
        {S("caf\xc3\xa9 \xe2\x80\x8b"), "\"caf\xc3\xa9 \\u{200b}\""},
        {S("it's"), R"("it's")"},
        {tup({I(1), B(true)}), "(1, true)"},
        {tup({}), "()"},
        {tup({I(1)}), "(1)"},
        {lst({}), "List()"},
        {lst({I(1), S("x")}), R"(List(1, "x"))"},
        {rec({{Name("a"), I(1)}}), "{ a: 1 }"},
        {rec({}), "{  }"},
        {map({{I(1), I(2)}}), "Map(Tup(1, 2))"},
        {map({}), "Map()"},
        {identity_lambda(), "<lambda>"},
        {Value::unit_variant(Name("None")), "None"},
        {var("Some", I(5)), "Some(5)"},
        {var("Pair", tup({I(1), I(2)})), "Pair((1, 2))"},
        {var("T", lst({})), "T(List())"},
        {set({}), "Set()"},
        {set({I(7)}), "Set(7)"},
        {iv(4, 4), "Set(4)"},
        {iv(4, 3), "Set()"},
        {Value::power_set(set({})), "Set(Set())"},
        {Value::cross_product({}), "Set(())"},
        {Value::permutations(set({})), "Set(Map())"},
        {Value::map_set(set({I(1)}), set({S("a")})), R"(Set(Map(Tup(1, "a"))))"},
        {Value::infinite_int(), "Int"},
        {Value::infinite_nat(), "Nat"},
        {tup({set({S("x")}), Value::infinite_nat()}), R"((Set("x"), Nat))"},
        {lst({rec({{Name("f"), var("V", S("q"))}})}), R"(List({ f: V("q") }))"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.value), c.text);
}

TEST(ValueDisplay, CollectionsInIterationOrder) {
    // The expected text is built from the set's own iteration, because hash order need not be 1,
    // 2, 3.
    const Value s = set({I(1), I(2), I(3)});
    std::string expected = "Set(";
    bool first = true;
    for (const Value& v : s.elements()) {
        if (!first) expected += ", ";
        first = false;
        expected += std::to_string(v.int_value());
    }
    EXPECT_EQ(display_text(s), expected + ")");
    EXPECT_EQ(display_text(iv(1, 3)), expected + ")"); // a lazy set prints its elements

    const Value r = rec({{Name("a"), I(1)}, {Name("b"), S("x")}});
    const std::string ab = R"({ a: 1, b: "x" })";
    const std::string ba = R"({ b: "x", a: 1 })";
    // Either field may come first, so the expected text is picked by the name actually at position
    // 0.
    EXPECT_EQ(display_text(r), r.fields().at(0).name == "a" ? ab : ba);
}

// Display has to list the elements and returns plain text with no room for an error, so the failed
// expansion becomes a panic that quotes the error's debug form.
TEST(ValueDisplay, UnenumerableSetPanics) {
    EXPECT_EQ(panic_text([] { (void)display_text(Value::power_set(Value::infinite_int())); }),
              "can't enumerate set for display: TavixError { code: \"TVX501\", message: \"Infinite set Int is "
              "non-enumerable\", trace: [] }");
}

TEST(ValueDebug, Table) {
    // A lambda's debug text shows what its parameter registers hold, so one register is given a
    // value and the other an error to cover both the Ok and the Err form.
    auto reg = make_param_register();
    reg->slot = I(1);
    auto failed = make_param_register();
    failed->slot = std::unexpected(TavixError::make("TVX502", "Variable x not set"));
    const TextCase cases[] = {
        {I(5), "Int(5)"},
        {Value::integer(std::int64_t{1} << 60), "Int(1152921504606846976)"},
        {B(true), "Bool(true)"},
        {S("a\"b"), R"(Str("a\"b"))"},
        {set({I(1)}), "Set({Int(1)})"},
        {set({}), "Set({})"},
        {tup({I(1), B(false)}), "Tuple([Int(1), Bool(false)])"},
        {lst({}), "List([])"},
        {rec({{Name("a"), I(1)}}), R"(Record({"a": Int(1)}))"},
        {map({{I(1), I(2)}}), "Map({Int(1): Int(2)})"},
        {var("Some", I(5)), R"(Variant("Some", Int(5)))"},
        {iv(1, 2), "Interval(1, 2)"},
        {Value::cross_product({iv(1, 2), Value::infinite_int()}), "CrossProduct([Interval(1, 2), InfiniteInt])"},
        {Value::power_set(set({})), "PowerSet(Set({}))"},
        {Value::permutations(iv(0, 1)), "Permutations(Interval(0, 1))"},
        {Value::map_set(set({}), Value::infinite_nat()), "MapSet(Set({}), InfiniteNat)"},
        {Value::infinite_int(), "InfiniteInt"},
        {Value::infinite_nat(), "InfiniteNat"},
        {identity_lambda(reg), "Lambda([Ok(Int(1))], <CompiledExpr>)"},
        {identity_lambda(failed),
         R"(Lambda([Err(TavixError { code: "TVX502", message: "Variable x not set", trace: [] })], <CompiledExpr>))"},
        {Value::power_set(Value::infinite_int()), "PowerSet(InfiniteInt)"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text);
}

// Each nesting level indents by four spaces and each item ends with a comma, the last one
// included. An empty list stays as [] on one line, and a form without parts, such as InfiniteInt,
// prints just its name.
TEST(ValueDebug, AlternateIsOneItemPerLine) {
    const TextCase cases[] = {
        {I(5), "Int(\n    5,\n)"},
        {Value::infinite_int(), "InfiniteInt"},
        {lst({}), "List(\n    [],\n)"},
        {set({I(1)}), "Set(\n    {\n        Int(\n            1,\n        ),\n    },\n)"},
        {rec({{Name("a"), B(true)}}), "Record(\n    {\n        \"a\": Bool(\n            true,\n        ),\n    },\n)"},
        {iv(1, 2), "Interval(\n    1,\n    2,\n)"},
        {var("A", Value::unit()), "Variant(\n    \"A\",\n    Tuple(\n        [],\n    ),\n)"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value, true), c.text);
}

TEST(ValueText, FmtFormatter) {
    // A one-element interval inside a variant tells the forms apart: {} expands it to Set(1),
    // while {:?} keeps Interval(1, 1).
    const Value v = var("Some", iv(1, 1));
    EXPECT_EQ(fmt::format("{}", v), "Some(Set(1))");
    EXPECT_EQ(fmt::format("{:?}", v), R"(Variant("Some", Interval(1, 1)))");
    EXPECT_EQ(fmt::format("{:#?}", I(2)), "Int(\n    2,\n)");
}

} // namespace
} // namespace tavix::engine::runtime
