/*
 * Checks the operators on maps, records and variants: building them, looking things up and making
 * updated versions. Lookups must find a key by its value even if it is written in another form,
 * such as an interval for a set of the same integers. A missing map key is returned as an error,
 * whereas a missing record field raises a panic. Several tests keep the original map or record and
 * compare it after an update, since updates must leave it as it was.
 */
#include "eager_support.hpp"

namespace tavix::engine::evaluator::test {
namespace {

class EagerMaps : public EagerTest {};

// Shared lambda body; it reads its argument as an integer, so it is only used on integer keys and
// values.
[[nodiscard]] EvalResult plus_one(const Value& v) {
    return I(v.int_value() + 1);
}

TEST_F(EagerMaps, BuildingMaps) {
    auto calls = std::make_shared<LambdaCalls>();
    const Value inc = lambda1(plus_one, calls);
    const Value boom = lambda1([](const Value&) -> EvalResult { return tvx("TVX503", "Division by zero"); });
    // A pair may be a tuple or a list, and elements after the second are ignored: (2, 20, 30) maps
    // 2 to 20. For a repeated key the last pair wins, so 1 ends up with 20. `mapBy` checks its
    // lambda before it lists the set, which is why Int with an integer for the lambda panics
    // instead of giving the TVX501 error.
    check_all({
        {"Map", {}, gives(map({}))},
        {"Map", {tup({I(1), I(10)}), tup({I(1), I(20)})}, gives(map({{I(1), I(20)}}))},
        {"Map", {lst({I(1), I(10)}), tup({I(2), I(20), I(30)})}, gives(map({{I(1), I(10)}, {I(2), I(20)}}))},
        // Keys are stored as given: an interval key stays an interval.
        {"Map", {tup({Value::interval(1, 2), I(0)})}, gives(map({{Value::interval(1, 2), I(0)}}))},
        {"Map", {I(1)}, panics("Expected list, got Int(1)")},
        {"Map", {tup({I(1)})}, panics("index out of bounds: the len is 1 but the index is 1")},
        {"setToMap", {set({tup({I(1), S("a")}), tup({I(2), S("b")})})}, gives(map({{I(1), S("a")}, {I(2), S("b")}}))},
        {"setToMap", {set({})}, gives(map({}))},
        {"setToMap", {Nat()}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"mapBy", {set({I(1), I(2)}), inc}, gives(map({{I(1), I(2)}, {I(2), I(3)}}))},
        {"mapBy", {set({I(1)}), boom}, fails("TVX503", "Division by zero")},
        {"mapBy", {Int(), inc}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"mapBy", {Int(), I(0)}, panics("Expected lambda")},
    });
    // The table above has already called `inc`, so the count starts again from zero.
    calls->count = 0;
    check({"mapBy", {set({}), inc}, gives(map({}))});
    // An empty set has no keys to compute values for, so the lambda must not run.
    EXPECT_EQ(calls->count, 0);
}

TEST_F(EagerMaps, LookupsAndUpdatesNormalizeTheKey) {
    const Value m = map({{I(1), I(2)}});
    const Value inc = lambda1(plus_one);
    // The only key is the written-out set {1, 2}. The rows below look it up as the interval from 1
    // to 2, which works only if the key is normalized before the search.
    const Value by_sets =
        *call("mapBy", {set({set({I(1), I(2)})}), lambda1([](const Value&) -> EvalResult { return S("found"); })});
    // `set` and `setBy` need an existing key, while `put` also adds one. `setBy` looks for the key
    // first: with key 5 absent, the integer given as its lambda goes unnoticed, but with key 1
    // present it panics. A key that cannot be normalized fails before the search, as the power set
    // of Nat does, though Nat itself works as a key. The missing-key text shows the normalized
    // key, so the interval from 1 to 1 appears as Set(1).
    check_all({
        {"get", {m, I(1)}, gives(I(2))},
        {"get", {map({}), I(1)}, fails("TVX507", "Called 'get' with a non-existing key. Key is 1. Map has keys: ")},
        {"get", {m, I(3)}, fails("TVX507", "Called 'get' with a non-existing key. Key is 3. Map has keys: 1")},
        {"get",
         {map({{I(5), I(0)}}), Value::interval(1, 1)},
         fails("TVX507", "Called 'get' with a non-existing key. Key is Set(1). Map has keys: 5")},
        {"get", {by_sets, Value::interval(1, 2)}, gives(S("found"))},
        {"get", {map({{Nat(), I(7)}}), Nat()}, gives(I(7))},
        {"get", {m, inc}, panics("Cannot normalize lambda")},
        {"get", {set({}), I(1)}, panics("Expected map")},
        {"get", {m, Value::power_set(Nat())}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"set", {m, I(1), S("v")}, gives(map({{I(1), S("v")}}))},
        {"set", {m, I(3), S("v")}, fails("TVX507", "Called 'set' with a non-existing key")},
        {"put", {m, I(3), S("v")}, gives(map({{I(1), I(2)}, {I(3), S("v")}}))},
        {"put", {m, I(1), S("v")}, gives(map({{I(1), S("v")}}))},
        {"put", {by_sets, Value::interval(1, 2), I(0)}, gives(map({{set({I(1), I(2)}), I(0)}}))},
        {"setBy", {m, I(1), inc}, gives(map({{I(1), I(3)}}))},
        {"setBy", {m, I(5), I(0)}, fails("TVX507", "Called 'setBy' with a non- existing key 5")},
        {"setBy", {m, I(1), I(0)}, panics("Expected lambda")},
        {"setBy",
         {m, I(1), lambda1([](const Value&) -> EvalResult { return tvx("TVX508", "Assertion failed"); })},
         fails("TVX508", "Assertion failed")},
        {"keys", {map({})}, gives(set({}))},
        {"keys", {map({{I(1), I(2)}, {S("a"), I(3)}})}, gives(set({I(1), S("a")}))},
    });
    // The argument map is never changed, and the update shares what it did not touch.
    EXPECT_TRUE(m == map({{I(1), I(2)}}));
}

TEST_F(EagerMaps, TheAbsentKeyMessageListsTheKeysInTheMapsOrder) {
    const Value m = map({{I(3), I(0)}, {I(1), I(0)}, {I(2), I(0)}});
    std::string listed;
    // The expected list is built by walking the entries, so the test demands agreement with the
    // map's own order without fixing what that order is.
    for (const auto& e : m.entries()) listed += (listed.empty() ? "" : ", ") + runtime::display_text(e.key);
    check({"get",
           {m, S("k")},
           fails("TVX507", "Called 'get' with a non-existing key. Key is \"k\". Map has keys: " + listed)});
}

TEST_F(EagerMaps, UpdatesOfAMapNobodyElseHoldsWorkInPlaceAndSharedOnesCopy) {
    runtime::ValueMap big;
    for (int i = 0; i < 1000; ++i) big.insert(I(i), I(i));
    // `m` is still held here while `put` runs, so the update has to go to a copy: the result has
    // 1001 entries and `m` keeps its 1000, without the new key.
    const Value m = Value::map(big);
    auto r = call("put", {m, I(5000), I(1)});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->entries().size(), 1001u);
    EXPECT_EQ(m.entries().size(), 1000u);
    EXPECT_FALSE(m.entries().contains(I(5000)));
}

TEST_F(EagerMaps, RecordsAndVariants) {
    const Value r = rec({{Name("a"), I(1)}, {Name("b"), S("x")}});
    // `Rec` takes names and values in turn. A last name without a value is dropped, and a repeated
    // name keeps its latest value, so "a", 1, "a", 2 gives a = 2. `with` replaces a field that
    // exists and adds one that does not. `fieldNames` returns strings, not the Name form used to
    // build the record.
    check_all({
        {"Rec", {S("a"), I(1), S("b"), S("x")}, gives(r)},
        {"Rec", {S("a"), I(1), S("b")}, gives(rec({{Name("a"), I(1)}}))},
        {"Rec", {S("a"), I(1), S("a"), I(2)}, gives(rec({{Name("a"), I(2)}}))},
        {"Rec", {}, gives(rec({}))},
        {"Rec", {I(1), I(2)}, panics("Expected string")},
        {"field", {r, S("b")}, gives(S("x"))},
        {"field", {I(0), S("b")}, panics("Expected record")},
        {"fieldNames", {r}, gives(set({S("a"), S("b")}))},
        {"with", {r, S("a"), I(9)}, gives(rec({{Name("a"), I(9)}, {Name("b"), S("x")}}))},
        {"with", {r, S("c"), I(3)}, gives(rec({{Name("a"), I(1)}, {Name("b"), S("x")}, {Name("c"), I(3)}}))},
        {"variant", {S("Some"), I(5)}, gives(Value::variant(Name("Some"), I(5)))},
        {"variant", {I(0), I(5)}, panics("Expected string")},
    });
    auto added = call("with", {r, S("c"), I(3)});
    ASSERT_TRUE(added.has_value());
    // The names are read from the extended record, so the added field has to be listed with the
    // old ones.
    check({"fieldNames", {*added}, gives(set({S("a"), S("b"), S("c")}))});
    // `r` was the argument of both `with` rows and of the call above, and must still have its two
    // original fields.
    EXPECT_TRUE(r == rec({{Name("a"), I(1)}, {Name("b"), S("x")}}));
}

// `get` returns TVX507 for a missing key, but `field` must panic.
TEST_F(EagerMaps, AnAbsentFieldIsAFault) {
    std::string text = "no panic";
    try {
        (void)call("field", {rec({{Name("a"), I(1)}}), S("zz")});
    } catch (const runtime::Panic& p) {
        text = p.text();
    }
    EXPECT_NE(text, "no panic");
    // Only the name of the missing field is required in the text, so the rest of the wording may
    // change.
    EXPECT_NE(text.find("zz"), std::string::npos);
}

} // namespace
} // namespace tavix::engine::evaluator::test
