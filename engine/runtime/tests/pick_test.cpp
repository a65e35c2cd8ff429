/*
 * Counts the elements of set forms and picks single ones by index. bounds tells the shape and
 * range of the indexes a form takes, and at_indexes turns an index of that shape into an element:
 * one normal number for most forms, a composite with one part per component for products and map
 * sets, and a large number for power sets beyond 64 bits. normal_count and at_position are
 * shortcuts that must agree with these two. Failed counting or enumeration comes back as an error,
 * while a wrong shape or an index out of range panics.
 */
#include "test_values.hpp"

#include <algorithm>
#include <random>

namespace tavix::engine::runtime::pick_test {
namespace {
using namespace test;

constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

// An interval is lazy, so a base of 2^32 elements can be described without building them.
Value n_elements(std::int64_t n) {
    return iv(0, n - 1);
}

std::string bounds_of(const Value& v) {
    auto r = v.bounds();
    return r ? r->text() : error_of(r);
}

// Records an error as a failure and returns a default Value, so loops over many indexes go on.
// Tests that expect an error or a panic call at_indexes directly.
Value pick(const Value& v, const Indexes& i) {
    auto r = v.at_indexes(i);
    EXPECT_TRUE(r.has_value()) << error_of(r);
    return r ? *r : Value();
}

Indexes N(std::uint64_t i) {
    return Indexes::normal(i);
}
Indexes C(std::vector<Indexes> parts) {
    return Indexes::composite(std::move(parts));
}

// Products and map sets keep one bound per part and do not multiply them: sets of 2 and 3 elements
// give [2, 3], and a map set repeats the bound of its range for each domain element, here [3, 3].
// Permutations need a count that fits 64 bits, which 21! exceeds. The infinite integers report
// 2^64 - 1, the largest 64-bit number, and the infinite naturals 2^63.
TEST(Bounds, Table) {
    const std::pair<Value, std::string> cases[] = {
        {set({I(1), I(2), I(3)}), "3"},
        {iv(5, 9), "5"},
        {Value::permutations(n_elements(4)), "24"},
        {Value::permutations(n_elements(21)),
         "TVX601: Integer overflow in cardinality computation: 21! exceeds the maximum supported size"},
        {Value::power_set(n_elements(63)), "9223372036854775808"},
        {Value::power_set(n_elements(64)), "18446744073709551616"},
        {Value::power_set(n_elements(130)), "1361129467683753853853498429727072845824"},
        // Mirrors the cardinality cap instead of building a bound of 2^32 bits and more.
        {Value::power_set(n_elements(k2p32)),
         "TVX601: Integer overflow in cardinality computation: base set size 4294967296 exceeds the maximum "
         "supported exponent size"},
        {Value::power_set(Value::infinite_int()), "TVX501: Infinite set Int is non-enumerable"},
        {Value::cross_product({set({I(1), I(2)}), n_elements(3)}), "[2, 3]"},
        {Value::cross_product({}), "[]"},
        {Value::cross_product({n_elements(2), Value::permutations(n_elements(30))}),
         "TVX601: Integer overflow in cardinality computation: 30! exceeds the maximum supported size"},
        {Value::map_set(set({S("p"), S("q")}), n_elements(3)), "[3, 3]"},
        {Value::map_set(set({}), Value::infinite_int()), "[]"},
        {Value::map_set(n_elements(k2p32), n_elements(2)),
         "TVX601: Integer overflow in cardinality computation: domain set size 4294967296 exceeds the maximum "
         "supported exponent size"},
        {Value::map_set(n_elements(2), Value::cross_product({n_elements(2), n_elements(5)})), "[[2, 5], [2, 5]]"},
        {Value::infinite_int(), "18446744073709551615"},
        {Value::infinite_nat(), "9223372036854775808"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(bounds_of(v), text) << debug_text(v);
    // 2^64 is the first power of two that no longer fits 64 bits, so the shape changes between a
    // base of 63 elements and one of 64.
    EXPECT_EQ(Value::power_set(n_elements(64)).bounds()->shape(), Bounds::Shape::Large);
    EXPECT_EQ(Value::power_set(n_elements(63)).bounds()->shape(), Bounds::Shape::Normal);
}

// The pickers' shortcuts: a normal count is told exactly when the bounds are one normal count
// (and then the same), and a position picks what its normal index picks, errors included.
TEST(Bounds, NormalCountAndPositionAgreeWithBoundsAndIndexes) {
    const Value cases[] = {
        set({I(1), I(2), I(3)}),
        set({}),
        iv(5, 9),
        iv(-3, -3),
        iv(INT64_MIN, INT64_MAX), // its count overflows
        Value::permutations(n_elements(4)),
        Value::permutations(n_elements(21)),
        Value::permutations(Value::infinite_int()),
        Value::power_set(set({S("x"), S("y"), S("z")})),
        Value::power_set(n_elements(63)),
        Value::power_set(n_elements(64)),
        Value::power_set(Value::infinite_int()),
        Value::cross_product({set({I(1), I(2)}), n_elements(3)}),
        Value::cross_product({}),
        Value::map_set(set({S("p"), S("q")}), n_elements(3)),
        Value::infinite_int(),
        Value::infinite_nat(),
    };
    for (const Value& v : cases) {
        SCOPED_TRACE(debug_text(v));
        const auto bounds = v.bounds();
        const std::optional<std::uint64_t> count = v.normal_count();
        // An error and a bound of another shape both count as not normal; normal_count answers
        // either with an empty optional and gives no reason.
        const bool normal = bounds && bounds->shape() == Bounds::Shape::Normal;
        ASSERT_EQ(count.has_value(), normal) << bounds_of(v);
        if (!normal) continue;
        EXPECT_EQ(*count, bounds->normal_count());
        for (const std::uint64_t i : {std::uint64_t{0}, *count / 2, *count - 1}) {
            // For an empty set *count - 1 wraps around to the largest 64-bit number and there is
            // nothing to pick, so the loop ends before the first call.
            if (*count == 0) break;
            auto by_index = v.at_indexes(N(i));
            auto by_position = v.at_position(i);
            // Leaves the test when only one of the two succeeded, since the branches below read
            // both results the same way.
            ASSERT_EQ(by_index.has_value(), by_position.has_value()) << i;
            if (by_index)
                EXPECT_EQ(*by_index, *by_position) << i;
            else
                EXPECT_EQ(error_of(by_index), error_of(by_position)) << i;
        }
    }
    EXPECT_EQ(panic_text([] {
                  (void)set({I(1), I(2), I(3)}).at_position(3);
              }),
              "Internal error: index out of bounds for Set");
    EXPECT_EQ(panic_text([] { (void)I(3).at_position(0); }), "pick not implemented for Int(3)");
    EXPECT_EQ(lst({I(1)}).normal_count(), std::nullopt); // its bounds panic
}

// Asking a value that is no set is a panic and not an error result, for bounds and for picking
// alike.
TEST(Bounds, NonSetsPanic) {
    EXPECT_EQ(panic_text([] { (void)lst({I(1)}).bounds(); }), "bounds not implemented for List([Int(1)])");
    EXPECT_EQ(panic_text([] { (void)I(3).at_indexes(N(0)); }), "pick not implemented for Int(3)");
}

TEST(Pick, WorkedExamples) {
    // Index 3 counts from the lower end: 5 + 3 = 8.
    EXPECT_EQ(pick(iv(5, 9), N(3)), I(8));

    const Value a = set({S("a0"), S("a1")});
    const Value b = set({S("b0"), S("b1"), S("b2")});
    // Expected elements are read with elements().at, because a set need not keep its strings in
    // the order written here.
    EXPECT_EQ(pick(Value::cross_product({a, b}), C({N(1), N(2)})), tup({a.elements().at(1), b.elements().at(2)}));

    const Value d = set({S("p"), S("q")});
    const Value c = set({S("u"), S("v"), S("w")});
    // Part k of the index chooses the value for the k-th domain element: [2, 0] maps the first key
    // to value 2 of the range and the second key to value 0.
    EXPECT_EQ(pick(Value::map_set(d, c), C({N(2), N(0)})),
              map({{d.elements().at(0), c.elements().at(2)}, {d.elements().at(1), c.elements().at(0)}}));

    // The index is shifted down by 2^63 to reach the negative numbers: 9223372036854775813 -
    // 9223372036854775808 = 5. Index 0 therefore gives INT64_MIN and 2^63 gives 0.
    EXPECT_EQ(pick(Value::infinite_int(), N(9223372036854775813ULL)), I(5));
    EXPECT_EQ(pick(Value::infinite_int(), N(0)), I(INT64_MIN));
    EXPECT_EQ(pick(Value::infinite_int(), N(UINT64_MAX)), I(INT64_MAX));
    EXPECT_EQ(pick(Value::infinite_int(), N(std::uint64_t{1} << 63)), I(0));
    EXPECT_EQ(pick(Value::infinite_nat(), N(7)), I(7));
    EXPECT_EQ(pick(Value::infinite_nat(), N(0)), I(0));
}

TEST(Pick, IndexZero) {
    EXPECT_EQ(pick(Value::power_set(n_elements(5)), N(0)), set({}));
    const Value perm = pick(Value::permutations(n_elements(4)), N(0));
    for (const auto& e : perm.entries()) EXPECT_EQ(e.key, e.value);
    // An empty map would pass the loop above without a single comparison.
    EXPECT_EQ(perm.entries().size(), 4u);
    // An empty domain allows exactly one map, the empty one, and an empty product one tuple. An
    // index without parts picks it.
    EXPECT_EQ(pick(Value::map_set(set({}), set({I(1)})), C({})), map({}));
    EXPECT_EQ(pick(Value::cross_product({}), C({})), tup({}));
}

TEST(Pick, PowerSets) {
    const Value base = set({S("x"), S("y"), S("z")});
    const auto& e = base.elements();
    // The bits of the index choose the elements: 5 is binary 101, so elements 0 and 2 are in the
    // subset.
    EXPECT_EQ(pick(Value::power_set(base), N(5)), set({e.at(0), e.at(2)}));
    const Value big = Value::power_set(n_elements(70));
    const ValueSet concrete = *n_elements(70).as_set();
    // The words of a large index run from the lowest up, so {1, 2} means 1 + 2 * 2^64. Bits 0 and
    // 65 are set, which selects the elements at those two positions of the set's own order.
    EXPECT_EQ(pick(big, Indexes::large(BigUnsigned({1, 2}))), set({concrete.at(0), concrete.at(65)}));
    // The size of the base decides the shape, not the size of the number: 1 would fit a normal
    // index, yet a base of 70 elements insists on a large one, and the base of three below refuses
    // it.
    EXPECT_EQ(panic_text([&] { (void)big.at_indexes(N(1)); }),
              "Internal error: expected large index for large PowerSet");
    EXPECT_EQ(panic_text([&] { (void)Value::power_set(base).at_indexes(Indexes::large(BigUnsigned({1}))); }),
              "Internal error: expected normal index for small PowerSet");
    // A base that cannot be counted takes the small path, whose expansion reports the error.
    EXPECT_EQ(error_of(Value::power_set(Value::infinite_int()).at_indexes(N(0))),
              "TVX501: Infinite set Int is non-enumerable");
    EXPECT_EQ(error_of(Value::power_set(n_elements(k2p32)).at_indexes(Indexes::large(BigUnsigned({1})))),
              "TVX601: Integer overflow in cardinality computation: base set size 4294967296 exceeds the maximum "
              "supported exponent size");
}

TEST(Pick, WrongShapesAndRangesPanic) {
    const std::pair<Value, std::string> normal_expected[] = {
        {set({I(1)}), "Internal error: expected normal index for Set"},
        {iv(1, 2), "Internal error: expected normal index for Interval"},
        {Value::permutations(iv(1, 2)), "Internal error: expected normal index for Permutations"},
        {Value::infinite_int(), "Internal error: expected normal index for InfiniteInt"},
        {Value::infinite_nat(), "Internal error: expected normal index for InfiniteNat"},
    };
    // An empty composite is a wrong shape for each of these forms, so the panic comes before any
    // range check.
    for (const auto& [v, text] : normal_expected) EXPECT_EQ(panic_text([&] { (void)v.at_indexes(C({})); }), text);
    EXPECT_EQ(panic_text([] { (void)Value::cross_product({iv(1, 2)}).at_indexes(N(0)); }),
              "Internal error: expected composite index for CrossProduct");
    EXPECT_EQ(panic_text([] { (void)Value::map_set(iv(1, 2), iv(1, 2)).at_indexes(N(0)); }),
              "Internal error: expected composite index for MapSet");
    // Three elements take the indexes 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(panic_text([] {
                  (void)set({I(1), I(2), I(3)}).at_indexes(N(3));
              }),
              "Internal error: index out of bounds for Set");
}

// In the product the first part can be picked and the second fails; the caller gets that part's
// error with no text added. A map set needs the elements of its domain as keys, so an infinite
// domain fails as well.
TEST(Pick, ErrorsComeBackUnchanged) {
    EXPECT_EQ(
        error_of(Value::cross_product({iv(1, 2), Value::power_set(Value::infinite_nat())}).at_indexes(C({N(0), N(0)}))),
        "TVX501: Infinite set Nat is non-enumerable");
    EXPECT_EQ(error_of(Value::map_set(Value::infinite_int(), iv(1, 2)).at_indexes(C({N(0)}))),
              "TVX501: Infinite set Int is non-enumerable");
}

// The same index picks the same element whatever order the set was built in.
TEST(Pick, IndependentOfInsertionOrder) {
    std::vector<Value> elements;
    // Odd numbers stay integers and even ones become strings, so the set mixes two kinds.
    for (int i = 0; i < 300; ++i) elements.push_back(i % 2 ? I(i) : S("e" + std::to_string(i)));
    auto shuffled = elements;
    // The fixed seed repeats the same shuffle on each run with a given standard library, so a
    // failure can be reproduced.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(9));
    const Value a = set(elements);
    const Value b = set(shuffled);
    for (std::uint64_t i = 0; i < 300; ++i) EXPECT_EQ(pick(a, N(i)), pick(b, N(i)));
    const Value pa = Value::permutations(set({I(1), I(2), I(3), I(4)}));
    const Value pb = Value::permutations(set({I(4), I(3), I(2), I(1)}));
    // Four elements have 4! = 24 permutations, so each index is tried.
    for (std::uint64_t i = 0; i < 24; ++i) EXPECT_EQ(pick(pa, N(i)), pick(pb, N(i)));
}

// Picking every index of a finite form enumerates exactly its elements.
TEST(Pick, EveryIndexOnceGivesTheExpansion) {
    const Value forms[] = {
        Value::power_set(iv(1, 4)),
        Value::permutations(iv(1, 4)),
        iv(-2, 2),
    };
    for (const Value& f : forms) {
        const std::uint64_t n = *f.cardinality();
        ValueSet seen;
        for (std::uint64_t i = 0; i < n; ++i) seen.insert(pick(f, N(i)));
        // Equality shows more than membership: if two of the n picks were the same, seen would
        // have fewer than n elements and differ from the expansion.
        EXPECT_TRUE(seen == *f.as_set()) << debug_text(f);
    }
    const Value ms = Value::map_set(iv(1, 2), iv(1, 3));
    ValueSet seen;
    // Two domain elements with three possible values each give 3 * 3 = 9 maps, one for each pair
    // of parts.
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) seen.insert(pick(ms, C({N(i), N(j)})));
    EXPECT_TRUE(seen == *ms.as_set());
}

TEST(BigUnsigned, DecimalAndNormalForm) {
    EXPECT_EQ(BigUnsigned().decimal(), "0");
    // Leading zero words, which stand last in the list, are dropped, so one number has one form.
    EXPECT_EQ(BigUnsigned({5, 0, 0}).words().size(), 1u);
    EXPECT_EQ(BigUnsigned::pow2(64).decimal(), "18446744073709551616");
    EXPECT_EQ(BigUnsigned::pow2(3).decimal(), "8");
    // 2^10 fits a single word, so the bound made as a large one must equal the normal bound 1024.
    EXPECT_EQ(Bounds::large(BigUnsigned::pow2(10)), Bounds::normal(1024));
    EXPECT_EQ(C({N(1), Indexes::large(BigUnsigned::pow2(70))}).text(), "[1, 1180591620717411303424]");
}

} // namespace
} // namespace tavix::engine::runtime::pick_test
