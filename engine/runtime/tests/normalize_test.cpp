/*
 * Checks that Value::normalize turns lazy set forms into concrete sets at any depth, and that set
 * elements or map keys which become equal are merged. Scalars and infinite sets stay as they are,
 * a failed enumeration comes back as an error, and a lambda panics. The last test runs each value
 * twice, with the normal_values switch as it stands and then off, and requires equal results.
 */
#include "engine/runtime/fast_paths.hpp"
#include "test_values.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;

// On an error this records a failure and returns a default Value, so the empty result is not
// dereferenced and the test goes on.
Value normalized(Value v) {
    auto r = Value::normalize(std::move(v));
    EXPECT_TRUE(r.has_value()) << error_of(r);
    return r ? *r : Value();
}

TEST(Normalize, LazySetsBecomeConcreteAtAnyDepth) {
    const Value n = normalized(iv(1, 3));
    // An interval left unexpanded would still equal the concrete set, so the kind has to be
    // checked as well.
    EXPECT_TRUE(n.is(Kind::Set));
    EXPECT_EQ(n, set({I(1), I(2), I(3)}));

    const Value t = normalized(tup({iv(1, 3)}));
    ASSERT_TRUE(t.is(Kind::Tuple));
    EXPECT_TRUE(t.items()[0].is(Kind::Set));
    EXPECT_EQ(value_hash(t), value_hash(tup({set({I(1), I(2), I(3)})})));

    const Value e = normalized(iv(7, 6));
    EXPECT_TRUE(e.is(Kind::Set));
    EXPECT_TRUE(e.elements().empty());

    const Value r = normalized(rec({{Name("p"), Value::power_set(iv(1, 2))}, {Name("l"), lst({iv(0, 0)})}}));
    EXPECT_TRUE(r.fields().find("p")->is(Kind::Set));
    // iv(1, 2) has two elements, so its power set has 2^2 = 4.
    EXPECT_EQ(r.fields().find("p")->elements().size(), 4u);
    EXPECT_TRUE(r.fields().find("l")->items()[0].is(Kind::Set));
    EXPECT_TRUE(normalized(lst({iv(1, 1)})).is(Kind::List));

    const Value v = normalized(var("V", Value::cross_product({iv(1, 2)})));
    EXPECT_TRUE(v.variant_payload().payload.is(Kind::Set));
}

TEST(Normalize, ElementsThatBecomeEqualMerge) {
    const Value s = normalized(set({iv(1, 2), set({I(1), I(2)})}));
    ASSERT_EQ(s.elements().size(), 1u);
    EXPECT_TRUE(s.elements().at(0).is(Kind::Set));
    EXPECT_EQ(s.elements().at(0), set({I(1), I(2)}));
}

TEST(Normalize, MapKeysThatBecomeEqualKeepTheLaterEntry) {
    const Value m = map({{iv(1, 2), S("a")}, {set({I(1), I(2)}), S("b")}});
    ASSERT_EQ(m.entries().size(), 2u);
    // Read from the map because its order decides which entry is the later one. to_ktf settles the
    // same clash the other way and keeps the earlier entry.
    const Value later = m.entries().at(1).value;
    const Value n = normalized(m);
    ASSERT_EQ(n.entries().size(), 1u);
    EXPECT_TRUE(n.entries().at(0).key.is(Kind::Set));
    EXPECT_EQ(n.entries().at(0).value, later);
}

TEST(Normalize, ScalarsAndInfiniteSetsStay) {
    const Value long_text = S("a text longer than fifteen bytes");
    const Value n = normalized(long_text);
    EXPECT_TRUE(n.identical(long_text));
    EXPECT_EQ(normalized(Value::infinite_int()).word(), Value::infinite_int().word());
    EXPECT_EQ(normalized(I(4)), I(4));
    EXPECT_TRUE(normalized(tup({Value::infinite_nat()})).items()[0].is(Kind::InfiniteNat));
}

TEST(Normalize, EnumerationErrorsAndLambdas) {
    // An infinite set alone stays, but a power set over one has to be enumerated and fails. The
    // next check shows the error passing unchanged through an enclosing list.
    EXPECT_EQ(error_of(Value::normalize(Value::power_set(Value::infinite_int()))),
              "TVX501: Infinite set Int is non-enumerable");
    EXPECT_EQ(error_of(Value::normalize(lst({I(1), Value::power_set(Value::infinite_nat())}))),
              "TVX501: Infinite set Nat is non-enumerable");
    EXPECT_EQ(panic_text([] {
                  (void)Value::normalize(rec({{Name("f"), identity_lambda()}}));
              }),
              "Cannot normalize lambda");
}

// A value without lazy set forms is its own normal form (`normal_values`): the same cell, at
// any depth and of every kind; one with a lazy form anywhere is built again, and with the
// switch off every container is built again, equal.
TEST(Normalize, ANormalValueIsGivenItself) {
    struct Case {
        const char* what;
        Value value;
        bool normal;
    };
    const std::vector<Case> cases = {
        {"a tuple key", tup({I(1), I(2)}), true},
        {"records, lists, maps and variants of sets",
         rec({{Name("l"), lst({set({I(1), S("a")})})}, {Name("m"), Value::map_of({{tup({I(0)}), var("V", set({}))}})}}),
         true},
        {"a range in a list", lst({I(0), iv(1, 2)}), false},
        {"a range as a map's key", Value::map_of({{iv(0, 1), I(0)}}), false},
        {"a product in a variant", var("V", Value::cross_product({iv(1, 2)})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value n = normalized(c.value);
        EXPECT_EQ(n.identical(c.value), c.normal);
        if (c.normal) {
            EXPECT_TRUE(n == c.value);
        }
        // Starts from the current switches, so only this one differs.
        FastPaths off = fast_paths();
        off.normal_values = false;
        // Needs a name to last until the end of the loop body; an unnamed temporary would be gone
        // before the next line. The next case needs the switch back on for its first
        // normalization.
        const ScopedFastPaths general(off);
        const Value g = normalized(c.value);
        EXPECT_FALSE(g.identical(c.value));
        EXPECT_TRUE(g == n);
    }
}

} // namespace
} // namespace tavix::engine::runtime
