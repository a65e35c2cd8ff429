/*
 * Converts values between the runtime and KTF in both directions and compares the outcome with
 * fixed tables. Conversion to KTF is compared as described text, conversion back by runtime kind
 * and equality, and later tests chain the two, in one place through JSON text as well. A value
 * that has no KTF form makes to_ktf panic, while try_from_ktf answers with an empty result, so the
 * two directions fail in different ways. The tests share small helpers but no state.
 */
#include "common/json/codec.hpp"
#include "engine/ktf/tests/test_values.hpp"
#include "engine/ktf/value_codec.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "test_values.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;
namespace kt = ktf::test;
using KValue = ktf::value::Value;

std::string converted(const Value& v) {
    return kt::describe(to_ktf(v));
}

// Lazy set forms are written out as the set of their elements: iv(1, 3) gives set(1, 2, 3), and
// the reversed range iv(3, 1) gives set(). Infinite sets cannot be listed, so they become an unser
// marker, also inside a tuple. A variant turns into a record of tag and value, and one without
// payload still gets a value, the empty tuple.
TEST(ToKtf, Table) {
    struct Case {
        Value value;
        std::string_view ktf;
    };
    const Case cases[] = {
        {I(0), "0"},
        {I(-1), "-1"},
        {Value::integer(INT64_MIN), "-9223372036854775808"},
        {Value::integer(std::int64_t{1} << 62), "4611686018427387904"},
        {B(true), "true"},
        {S("a\"b"), R"("a\"b")"},
        {set({I(3), I(1), I(2)}), "set(1, 2, 3)"},
        {iv(1, 3), "set(1, 2, 3)"},
        {iv(3, 1), "set()"},
        {set({}), "set()"},
        {tup({}), "tup()"},
        {lst({}), "[]"},
        {rec({}), "{}"},
        {map({}), "map()"},
        {tup({I(2), I(1), I(2)}), "tup(2, 1, 2)"},
        {lst({S("b"), S("a")}), R"(["b", "a"])"},
        {rec({{Name("b"), I(1)}, {Name("a"), I(2)}}), "{a: 2, b: 1}"},
        {var("A", I(5)), R"({tag: "A", value: 5})"},
        {Value::unit_variant(Name("B")), R"({tag: "B", value: tup()})"},
        {Value::infinite_int(), R"(unser("Int"))"},
        {Value::infinite_nat(), R"(unser("Nat"))"},
        {tup({Value::infinite_nat()}), R"(tup(unser("Nat")))"},
        {Value::cross_product({set({I(2), I(1)}), set({S("a")})}), R"(set(tup(1, "a"), tup(2, "a")))"},
        {Value::power_set(set({I(1), I(2)})), "set(set(), set(1), set(1, 2), set(2))"},
        {Value::map_set(set({I(1)}), set({S("b"), S("a")})), R"(set(map(1: "a"), map(1: "b")))"},
        {Value::permutations(set({I(1), I(2)})), "set(map(1: 1, 2: 2), map(1: 2, 2: 1))"},
        {map({{I(2), S("b")}, {I(1), S("a")}}), R"(map(1: "a", 2: "b"))"},
        {map({{tup({I(1), I(2)}), set({rec({{Name("x"), B(false)}})})}}), "map(tup(1, 2): set({x: false}))"},
        {set({rec({{Name("n"), I(2)}}), rec({{Name("n"), I(1)}})}), "set({n: 1}, {n: 2})"},
    };
    // The KTF text alone does not tell which runtime form was converted, since iv(1, 3) and
    // set({1, 2, 3}) share one text, so a failure also prints the runtime value.
    for (const auto& c : cases) EXPECT_EQ(converted(c.value), c.ktf) << debug_text(c.value);
    // Integers are never big integers.
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX})
        EXPECT_TRUE(to_ktf(Value::integer(n)).is(ktf::value::Kind::Number));
}

TEST(ToKtf, EqualConvertedElementsMerge) {
    // Two runtime forms of one set are distinct elements and keys at runtime, one in a trace.
    const Value s = set({iv(1, 2), set({I(1), I(2)})});
    // Guards the premise: if the interval and the concrete set were one element already, the merge
    // below would prove nothing.
    ASSERT_EQ(s.elements().size(), 2u);
    EXPECT_EQ(converted(s), "set(set(1, 2))");
    const Value m = map({{iv(1, 2), S("interval")}, {set({I(1), I(2)}), S("set")}});
    ASSERT_EQ(m.entries().size(), 2u);
    const KValue k = to_ktf(m);
    // Must hold before entries()[0] is read below, as an empty map has no such entry.
    ASSERT_EQ(k.as_map().size(), 1u);
    // The entry met first in the runtime map's order stays.
    const Value& first = m.entries().at(0).value;
    // Which key comes first depends on the runtime map's order, so the expected string is read
    // from the map and not written out.
    EXPECT_EQ(k.as_map().entries()[0].second.as_string(), first.as_str().view());
}

// The lambda stands at the top, then in a tuple, a record field, a map value and a list inside a
// variant. The message is the same each time, so it does not tell where in the value the lambda
// was found.
TEST(ToKtf, FaultsPanic) {
    const std::string lambda = "Cannot convert Lambda to KTF";
    EXPECT_EQ(panic_text([] { (void)to_ktf(identity_lambda()); }), lambda);
    // (A set cannot hold a lambda: building it panics on hashing already.)
    EXPECT_EQ(panic_text([] { (void)to_ktf(tup({I(1), identity_lambda()})); }), lambda);
    EXPECT_EQ(panic_text([] { (void)to_ktf(rec({{Name("f"), identity_lambda()}})); }), lambda);
    EXPECT_EQ(panic_text([] { (void)to_ktf(map({{I(1), identity_lambda()}})); }), lambda);
    EXPECT_EQ(panic_text([] { (void)to_ktf(var("V", lst({identity_lambda()}))); }), lambda);
    // An error met while expanding a lazy set ends in a panic too, with the error's debug form
    // inside the message.
    EXPECT_EQ(panic_text([] { (void)to_ktf(tup({Value::power_set(Value::infinite_int())})); }),
              "can't convert value to set for KTF conversion: TavixError { code: \"TVX501\", message: \"Infinite set "
              "Int is non-enumerable\", trace: [] }");
}

// "nothing", or the runtime value's debug text.
std::string back(KValue v) {
    // One string covers both outcomes, and debug_text names the kind, as in Int(5), so a changed
    // kind shows up in the comparison.
    auto r = try_from_ktf(std::move(v));
    return r ? debug_text(*r) : "nothing";
}

// A big integer is taken when it fits 64 signed bits: 9223372036854775807 passes, one more is
// refused. A single part that cannot be converted refuses the whole value, however deep it sits. A
// record becomes a variant when it has a string tag and a value and nothing else; a third field or
// a numeric tag leaves it a record.
TEST(FromKtf, Table) {
    struct Case {
        KValue ktf;
        Value expected; // ignored when nothing is expected
        bool nothing = false;
    };
    // Distinct KTF elements can meet in one runtime value: the big integer 5 and the number 5 both
    // become Int(5), so that set ends with one element.
    const Case cases[] = {
        {kt::B(true), runtime::test::B(true)},
        {kt::N(5), I(5)},
        {kt::N(INT64_MIN), Value::integer(INT64_MIN)},
        {kt::S("x"), runtime::test::S("x")},
        {kt::Big("9223372036854775807"), Value::integer(INT64_MAX)},
        {kt::Big("-9223372036854775808"), Value::integer(INT64_MIN)},
        {kt::Big("-0"), I(0)},
        {kt::Big("9223372036854775808"), {}, true},
        {kt::Big("-9223372036854775809"), {}, true},
        {kt::L({kt::N(1), kt::N(2)}), lst({I(1), I(2)})},
        {kt::T({kt::N(1)}), tup({I(1)})},
        {kt::T({}), tup({})},
        {kt::St({kt::N(2), kt::N(1)}), set({I(1), I(2)})},
        {kt::St({kt::Big("5"), kt::N(5)}), set({I(5)})},
        {kt::M({{kt::N(1), kt::S("a")}}), map({{I(1), runtime::test::S("a")}})},
        // Number 5 sorts before BigInt 5: the later entry in key order replaces the earlier.
        {kt::M({{kt::Big("5"), kt::S("big")}, {kt::N(5), kt::S("number")}}), map({{I(5), runtime::test::S("big")}})},
        {kt::R({}), rec({})},
        {kt::R({{"tag", kt::S("UNIT")}}), Value::unit()},
        {kt::R({{"tag", kt::S("X")}}), rec({{Name("tag"), runtime::test::S("X")}})},
        {kt::R({{"tag", kt::N(1)}, {"value", kt::N(2)}}), rec({{Name("tag"), I(1)}, {Name("value"), I(2)}})},
        {kt::R({{"tag", kt::S("A")}, {"value", kt::N(5)}}), var("A", I(5))},
        {kt::R({{"tag", kt::S("B")}, {"value", kt::T({})}}), Value::unit_variant(Name("B"))},
        {kt::R({{"tag", kt::S("A")}, {"value", kt::N(5)}, {"x", kt::N(1)}}),
         rec({{Name("tag"), runtime::test::S("A")}, {Name("value"), I(5)}, {Name("x"), I(1)}})},
        {kt::R({{"value", kt::N(5)}}), rec({{Name("value"), I(5)}})},
        {kt::U("Int"), {}, true},
        {kt::U("x"), {}, true},
        {kt::L({kt::N(1), kt::N(2), kt::U("x")}), {}, true},
        {kt::M({{kt::Big("99999999999999999999"), kt::N(1)}}), {}, true},
        {kt::R({{"tag", kt::S("A")}, {"value", kt::U("Nat")}}), {}, true},
        {kt::R({{"tag", kt::S("UNIT")}, {"z", kt::U("Nat")}}), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kt::describe(c.ktf));
        auto got = try_from_ktf(c.ktf);
        if (c.nothing) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        // ASSERT_TRUE leaves the whole test on an empty result, so the dereferences below always
        // have a value; the remaining cases are then not run.
        ASSERT_TRUE(got.has_value());
        // Equality does not tell set forms apart, so the kind is checked separately.
        EXPECT_EQ(got->kind(), c.expected.kind());
        EXPECT_EQ(*got, c.expected) << debug_text(*got);
    }
}

// The interval and the power set pass although they return as concrete sets, because == compares
// contents across set forms.
TEST(FromKtf, RoundTrips) {
    const Value values[] = {
        I(7),
        Value::integer(INT64_MIN),
        B(false),
        S("x"),
        set({I(1), set({I(2)})}),
        tup({I(1), lst({})}),
        rec({{Name("a"), map({{tup({I(1)}), var("V", tup({}))}})}}),
        var("A", I(5)),
        Value::unit_variant(Name("B")),
        Value::unit(),
        iv(1, 3),
        Value::power_set(set({I(1)})),
    };
    for (const Value& v : values) {
        // Inside this loop the variable hides the helper function of the same name.
        auto back = try_from_ktf(to_ktf(v));
        ASSERT_TRUE(back) << debug_text(v);
        EXPECT_EQ(*back, v) << debug_text(v);
    }
}

// What does not come back as it left; these changes belong to the format.
TEST(FromKtf, LossyRoundTripsAreTheFormat) {
    // An infinite set leaves as an unser marker, which try_from_ktf refuses, so the round trip
    // ends with no value.
    EXPECT_EQ(back(to_ktf(Value::infinite_int())), "nothing");
    EXPECT_EQ(back(to_ktf(Value::infinite_nat())), "nothing");
    // A record of the variant's shape comes back as a variant, one of only "tag" UNIT as unit.
    EXPECT_EQ(back(to_ktf(rec({{Name("tag"), S("A")}, {Name("value"), I(1)}}))), debug_text(var("A", I(1))));
    EXPECT_EQ(back(to_ktf(rec({{Name("tag"), S("UNIT")}}))), debug_text(Value::unit()));
    // A lazy set comes back as the set of its elements.
    EXPECT_EQ(back(to_ktf(iv(1, 2))), debug_text(set({I(1), I(2)})));

    // Through JSON text: a list of one decimal string comes back as that integer.
    auto through_text = [](const Value& v) {
        // Writing compact text and parsing it again brings in the ambiguities of the JSON form
        // itself.
        auto read = json::from_text<KValue>(ktf::to_compact_text(to_ktf(v)));
        // A parse error becomes the returned text, so it shows in the comparison below.
        if (!read) return read.error().to_string();
        return back(std::move(*read));
    };
    EXPECT_EQ(through_text(lst({S("5")})), "Int(5)");
    EXPECT_EQ(through_text(lst({S("x")})), R"(List([Str("x")]))");
    // Once parsed, the marker is an ordinary record with the key "#unserializable", so here a
    // record comes back, where the direct conversion gives nothing.
    EXPECT_EQ(through_text(Value::infinite_int()), R"(Record({"#unserializable": Str("Int")}))");
}

// A conversion that used one stack frame per level could run out of stack at 100,000 nested lists.
// The depth is therefore measured with a loop that steps from each list to its first item, and the
// innermost number shows that the end was reached.
TEST(FromKtf, DeepValues) {
    constexpr std::size_t kDepth = 100'000;
    auto v = try_from_ktf(kt::nested_lists(kDepth, kt::N(1)));
    ASSERT_TRUE(v);
    // Points into v, which must stay alive and unchanged during the walk.
    const Value* at = &*v;
    std::size_t depth = 0;
    while (at->is(Kind::List)) {
        at = &at->items()[0];
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(at->int_value(), 1);
}

} // namespace
} // namespace tavix::engine::runtime
