/*
 * Table tests drive the operations on sets: counting, membership, expansion to a concrete set,
 * inclusion, and picking one subset or permutation by index. Most of the tables hold one value or
 * pair of values per row with the outcome as text, so answers and error results fit in the same
 * column. Misuse, such as asking a list for its elements as a set, is a panic and is checked apart
 * from the tables. The lazy forms matter most here, because their answers must come from their
 * parts when the full set would be infinite or far too large to build.
 */
#include "test_values.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;

// 2^32 is chosen so that a product or square of two such sizes is exactly 2^64, one more than a
// std::uint64_t can hold.
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

// An interval stores only its bounds, so even 2^32 elements cost nothing to build. n_elements(4)
// is 0..3.
Value n_elements(std::int64_t n) {
    return iv(0, n - 1);
}

struct CountCase {
    const char* name;
    Value set;
    std::string expected; // the count, or "CODE: message"
};

// Folds a count or an error into one string, which lets a single expected column cover both
// outcomes.
std::string count_of(const Value& v) {
    auto r = v.cardinality();
    return r ? std::to_string(*r) : error_of(r);
}

// The rows sit on either side of each limit. An interval counts high - low + 1, so -5..5 gives 11,
// and 3..2 gives 0. The power set of 63 elements gives 2^63 and still fits, while 64 elements
// would need 2^64. 20! fits in 64 bits and 21! does not.
TEST(Cardinality, Table) {
    // A map set counts codomain^domain: 3 keys and 4 values give 4^3 = 64, and an empty domain
    // gives 1 even with an empty codomain. An infinite part is an error even next to an empty one.
    // When both parts of a map set are infinite, the error names Int, the codomain, which fixes
    // the order in which they are counted.
    const CountCase cases[] = {
        {"set", set({I(1), I(2)}), "2"},
        {"record", rec({{Name("a"), I(1)}}), "1"},
        {"map", map({{I(1), I(2)}, {I(2), I(3)}}), "2"},
        {"list", lst({I(1), I(1), I(1)}), "3"},
        {"tuple", tup({}), "0"},
        {"interval", iv(-5, 5), "11"},
        {"empty interval", iv(3, 2), "0"},
        {"all of int64", iv(INT64_MIN, INT64_MAX),
         "TVX601: Integer overflow in cardinality computation: interval exceeds the maximum supported size"},
        {"up to int64 max", iv(0, INT64_MAX),
         "TVX601: Integer overflow in cardinality computation: interval exceeds the maximum supported size"},
        {"negative interval", iv(5, 2),
         "TVX601: Integer overflow in cardinality computation: interval exceeds the maximum supported size"},
        {"cross product", Value::cross_product({n_elements(3), n_elements(4)}), "12"},
        {"cross product with empty", Value::cross_product({n_elements(3), set({})}), "0"},
        {"cross product with Int", Value::cross_product({n_elements(3), Value::infinite_int()}),
         "TVX501: Infinite set Int is non-enumerable"},
        {"empty then Nat", Value::cross_product({set({}), Value::infinite_nat()}),
         "TVX501: Infinite set Nat is non-enumerable"},
        {"no components", Value::cross_product({}), "1"},
        {"cross product overflow", Value::cross_product({n_elements(k2p32), n_elements(k2p32)}),
         "TVX601: Integer overflow in cardinality computation: cross product exceeds the maximum supported size"},
        {"power set of 63", Value::power_set(n_elements(63)), "9223372036854775808"},
        {"power set of 64", Value::power_set(n_elements(64)),
         "TVX601: Integer overflow in cardinality computation: powerset size 2^64 exceeds the maximum supported "
         "size"},
        {"power set of 2^32", Value::power_set(n_elements(k2p32)),
         "TVX601: Integer overflow in cardinality computation: base set size 4294967296 exceeds the maximum "
         "supported exponent size"},
        {"power set of empty", Value::power_set(set({})), "1"},
        {"map set", Value::map_set(n_elements(3), n_elements(4)), "64"},
        {"map set 2^32 codomain", Value::map_set(n_elements(2), n_elements(k2p32)),
         "TVX601: Integer overflow in cardinality computation: map set size 4294967296^2 exceeds the maximum "
         "supported size"},
        {"map set 2^32 domain", Value::map_set(n_elements(k2p32), n_elements(1)),
         "TVX601: Integer overflow in cardinality computation: domain set size 4294967296 exceeds the maximum "
         "supported exponent size"},
        {"map set empty domain", Value::map_set(set({}), set({})), "1"},
        {"map set empty codomain", Value::map_set(n_elements(2), set({})), "0"},
        {"map set of one", Value::map_set(n_elements(1000), n_elements(1)), "1"},
        {"map set codomain first", Value::map_set(Value::infinite_nat(), Value::infinite_int()),
         "TVX501: Infinite set Int is non-enumerable"},
        {"map set over Int", Value::map_set(set({}), Value::infinite_int()),
         "TVX501: Infinite set Int is non-enumerable"},
        {"permutations of 20", Value::permutations(n_elements(20)), "2432902008176640000"},
        {"permutations of 21", Value::permutations(n_elements(21)),
         "TVX601: Integer overflow in cardinality computation: 21! exceeds the maximum supported size"},
        {"permutations of empty", Value::permutations(set({})), "1"},
        {"Int", Value::infinite_int(), "TVX501: Infinite set Int is non-enumerable"},
        {"Nat", Value::infinite_nat(), "TVX501: Infinite set Nat is non-enumerable"},
    };
    for (const auto& c : cases) EXPECT_EQ(count_of(c.set), c.expected) << c.name;
}

// A value that is no set at all raises a panic instead of returning an error result, and the panic
// text carries the value's debug form.
TEST(Cardinality, NonSetsPanic) {
    EXPECT_EQ(panic_text([] { (void)I(5).cardinality(); }), "Cardinality not implemented for Int(5)");
    EXPECT_EQ(panic_text([] { (void)var("A", I(1)).cardinality(); }),
              R"(Cardinality not implemented for Variant("A", Int(1)))");
}

struct ContainsCase {
    const char* name;
    Value set;
    Value element;
    std::string expected; // true, false, none, or "CODE: message"
};

// try_contains answers in two layers: an error or a result outside, and inside it an optional that
// is empty when the question does not apply. The error test must come first because r-> needs a
// value to read. In **r the first star opens the outcome and the second the optional.
std::string contains_of(const Value& s, const Value& e) {
    auto r = s.try_contains(e);
    if (!r) return error_of(r);
    if (!r->has_value()) return "none";
    return **r ? "true" : "false";
}

// "none" and "false" are different answers. A string asked of an interval gives "none", but asked
// of Int it gives "false". A tuple of the wrong length is "false" for a cross product, while a
// list is "none".
TEST(Membership, Table) {
    // Components of a cross product are asked left to right and the first "false" ends the search.
    // With 1..2 and the power set of Int as components, (5, {}) is "false" because 5 fails first,
    // whereas (1, {}) reaches the power set and returns its TVX501 error. A permutation must be a
    // map that uses all keys of the base, stays inside it and repeats no image.
    const ContainsCase cases[] = {
        {"set", set({I(1), S("a")}), S("a"), "true"},
        {"set miss", set({I(1)}), I(2), "false"},
        {"interval as element", set({set({I(1), I(2), I(3)})}), iv(1, 3), "false"},
        {"interval", iv(1, 3), I(3), "true"},
        {"interval below", iv(1, 3), I(0), "false"},
        {"string in interval", iv(1, 3), S("x"), "none"},
        {"string in Int", Value::infinite_int(), S("x"), "false"},
        {"int in Int", Value::infinite_int(), I(INT64_MIN), "true"},
        {"-1 in Nat", Value::infinite_nat(), I(-1), "false"},
        {"0 in Nat", Value::infinite_nat(), I(0), "true"},
        {"string in Nat", Value::infinite_nat(), S("x"), "false"},
        {"cross product", Value::cross_product({iv(1, 2), set({S("a")})}), tup({I(2), S("a")}), "true"},
        {"cross product miss", Value::cross_product({iv(1, 2), set({S("a")})}), tup({I(3), S("a")}), "false"},
        {"cross product wrong length", Value::cross_product({iv(1, 2)}), tup({I(1), I(1)}), "false"},
        {"cross product list", Value::cross_product({iv(1, 2)}), lst({I(1)}), "none"},
        {"cross product error", Value::cross_product({iv(1, 2), Value::power_set(Value::infinite_int())}),
         tup({I(1), set({})}), "TVX501: Infinite set Int is non-enumerable"},
        {"cross product stops at first false",
         Value::cross_product({iv(1, 2), Value::power_set(Value::infinite_int())}), tup({I(5), set({})}), "false"},
        {"power set", Value::power_set(iv(1, 3)), set({I(1), I(3)}), "true"},
        {"power set miss", Value::power_set(iv(1, 3)), set({I(4)}), "false"},
        {"power set too big", Value::power_set(iv(1, 2)), set({I(1), I(2), I(3)}), "false"},
        {"power set non-set", Value::power_set(iv(1, 2)), iv(1, 1), "none"},
        {"power set of Int", Value::power_set(Value::infinite_int()), set({}),
         "TVX501: Infinite set Int is non-enumerable"},
        {"map set", Value::map_set(iv(1, 2), set({S("a"), S("b")})), map({{I(1), S("a")}, {I(2), S("a")}}), "true"},
        {"map set wrong keys", Value::map_set(iv(1, 2), set({S("a")})), map({{I(1), S("a")}}), "false"},
        {"map set wrong value", Value::map_set(iv(1, 2), set({S("a")})), map({{I(1), S("a")}, {I(2), S("c")}}),
         "false"},
        {"map set over Nat", Value::map_set(iv(1, 1), Value::infinite_nat()), map({{I(1), I(7)}}), "true"},
        {"map set non-map", Value::map_set(iv(1, 1), iv(1, 1)), set({}), "none"},
        {"permutations", Value::permutations(iv(1, 3)), map({{I(1), I(2)}, {I(2), I(3)}, {I(3), I(1)}}), "true"},
        {"permutations of 4 with 3 entries", Value::permutations(iv(1, 4)),
         map({{I(1), I(2)}, {I(2), I(3)}, {I(3), I(1)}}), "false"},
        {"not one-to-one", Value::permutations(set({I(1), I(2)})), map({{I(1), I(2)}, {I(2), I(2)}}), "false"},
        {"outside the base", Value::permutations(set({I(1), I(2)})), map({{I(1), I(2)}, {I(2), I(3)}}), "false"},
        {"permutations non-map", Value::permutations(set({})), set({}), "none"},
        {"list is not a set", lst({I(1)}), I(1), "none"},
        {"int is not a set", I(1), I(1), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_of(c.set, c.element), c.expected) << c.name;
}

// A component that has no answer cannot be passed on as "none" from inside a larger set, so it
// panics and names the component, not the whole set.
TEST(Membership, ComponentWithoutAnswerPanics) {
    EXPECT_EQ(panic_text([] { (void)Value::cross_product({lst({})}).try_contains(tup({I(1)})); }),
              "contains not implemented for List([])");
    // The same question, a string in an interval, gives "none" when asked directly in the table
    // above. Here it comes up while checking a map's value against the codomain, and so it panics.
    EXPECT_EQ(panic_text([] {
                  (void)Value::map_set(iv(1, 1), iv(0, 9)).try_contains(map({{I(1), S("x")}}));
              }),
              "contains not implemented for Interval(0, 9)");
}

struct ExpandCase {
    const char* name;
    Value set;
    Value expected;
};

// Expansion and counting can differ for the same value. A map set from the empty domain to Int
// expands to the single empty map, though its cardinality is an error, since with no keys the
// codomain never has to be listed.
TEST(Expansion, Table) {
    const ExpandCase cases[] = {
        {"interval", iv(1, 3), set({I(1), I(2), I(3)})},
        {"empty interval", iv(1, 0), set({})},
        {"cross product", Value::cross_product({iv(1, 2), set({S("a"), S("b")})}),
         set({tup({I(1), S("a")}), tup({I(1), S("b")}), tup({I(2), S("a")}), tup({I(2), S("b")})})},
        {"cross product with empty", Value::cross_product({iv(1, 3), set({})}), set({})},
        {"no components", Value::cross_product({}), set({tup({})})},
        {"power set", Value::power_set(iv(1, 2)), set({set({}), set({I(1)}), set({I(2)}), set({I(1), I(2)})})},
        {"power set of empty", Value::power_set(set({})), set({set({})})},
        {"map set", Value::map_set(iv(1, 2), set({S("a"), S("b")})),
         set({map({{I(1), S("a")}, {I(2), S("a")}}), map({{I(1), S("a")}, {I(2), S("b")}}),
              map({{I(1), S("b")}, {I(2), S("a")}}), map({{I(1), S("b")}, {I(2), S("b")}})})},
        {"map set empty domain over Int", Value::map_set(set({}), Value::infinite_int()), set({map({})})},
        {"map set empty codomain", Value::map_set(iv(1, 2), set({})), set({})},
        {"permutations", Value::permutations(iv(1, 2)),
         set({map({{I(1), I(1)}, {I(2), I(2)}}), map({{I(1), I(2)}, {I(2), I(1)}})})},
        {"permutations of empty", Value::permutations(set({})), set({map({})})},
    };
    for (const auto& c : cases) {
        auto r = c.set.as_set();
        // An assertion, not an expectation, because the next line dereferences r. A row that fails
        // here ends the whole test.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << error_of(r);
        EXPECT_TRUE(*r == c.expected.elements()) << c.name << ": " << debug_text(Value::set(*r));
    }
    // Sizes alone are checked for these larger cases: 5! = 120 permutations, and 3^3 = 27 maps
    // from three keys to three values.
    EXPECT_EQ(Value::permutations(iv(1, 5)).as_set()->size(), 120u);
    EXPECT_EQ(Value::map_set(iv(1, 3), iv(1, 3)).as_set()->size(), 27u);
}

// A range asked for again is the kept set; another range, one too large to keep and one
// back again each give their own elements.
TEST(Expansion, RangesAskedForAgainGiveTheirOwnElements) {
    // {0, 2} comes straight after itself and again after other ranges, so a kept set handed out
    // for the wrong bounds would show. {-1, 2000} has 2000 + 1 + 1 = 2002 elements. {2, 1} is
    // empty, so its element loop does not run and only the size is checked.
    const std::pair<std::int64_t, std::int64_t> ranges[] = {{0, 2}, {0, 2}, {0, 3}, {-1, 2000}, {0, 2}, {2, 1}, {0, 3}};
    for (const auto& [low, high] : ranges) {
        auto r = iv(low, high).as_set();
        ASSERT_TRUE(r.has_value());
        const std::size_t size = low <= high ? static_cast<std::size_t>(high - low + 1) : 0;
        ASSERT_EQ(r->size(), size) << low << ".." << high;
        for (std::int64_t i = low; i <= high; ++i) EXPECT_TRUE(r->contains(I(i))) << i;
    }
    auto first = iv(5, 7).as_set();
    auto again = iv(5, 7).as_set();
    // Equality would also hold for a set built twice; shared structure shows that the second
    // request reused the first result.
    EXPECT_TRUE(first->shares_structure_with(*again));
}

// A set that is already concrete hands out its own structure, so as_set on it does not rebuild the
// elements.
TEST(Expansion, ConcreteSetIsShared) {
    const Value s = set({I(1), I(2)});
    EXPECT_TRUE(s.as_set()->shares_structure_with(s.elements()));
}

// Sizes that cannot be held must be refused before any element is built, or these calls would
// never finish. The power set and the permutations report the cardinality error unchanged, while
// the map set of 2^64 maps has a wording of its own that speaks of set enumeration.
TEST(Expansion, Failures) {
    EXPECT_EQ(error_of(Value::infinite_nat().as_set()), "TVX501: Infinite set Nat is non-enumerable");
    EXPECT_EQ(error_of(Value::cross_product({iv(1, 3), Value::infinite_int()}).as_set()),
              "TVX501: Infinite set Int is non-enumerable");
    EXPECT_EQ(error_of(Value::power_set(n_elements(64)).as_set()),
              "TVX601: Integer overflow in cardinality computation: powerset size 2^64 exceeds the maximum supported "
              "size");
    EXPECT_EQ(error_of(Value::permutations(n_elements(21)).as_set()),
              "TVX601: Integer overflow in cardinality computation: 21! exceeds the maximum supported size");
    EXPECT_EQ(error_of(Value::map_set(n_elements(64), n_elements(2)).as_set()),
              "TVX601: Integer overflow in set enumeration: map set exceeds the maximum supported size");
    EXPECT_EQ(error_of(Value::map_set(n_elements(2), Value::infinite_int()).as_set()),
              "TVX501: Infinite set Int is non-enumerable");
    EXPECT_EQ(panic_text([] { (void)lst({}).as_set(); }), "Expected set");
}

// The question asked is whether a is a subset of b, so swapping the two fields changes the meaning
// of a row.
struct SubsetCase {
    const char* name;
    Value a;
    Value b;
    std::string expected; // true, false or "CODE: message"
};

// Sets of the same lazy form are compared part by part, without being expanded. For cross
// products, 1..2 lies in 0..2 and 1..1 in 1..3, so the answer is "true"; different widths give
// "false". Map sets need equal domains and an included codomain, and the interval 1..2 matches the
// concrete {1, 2} as a domain. Against the power set of Int even the empty set gives the TVX501
// error.
TEST(Inclusion, Table) {
    const SubsetCase cases[] = {
        {"sets", set({I(1)}), set({I(1), I(2)}), "true"},
        {"sets reversed", set({I(1), I(2)}), set({I(1)}), "false"},
        {"intervals", iv(2, 3), iv(1, 4), "true"},
        {"intervals out", iv(0, 3), iv(1, 4), "false"},
        {"empty interval by bounds", iv(10, 9), iv(1, 4), "false"},
        {"cross products", Value::cross_product({iv(1, 2), iv(1, 1)}), Value::cross_product({iv(0, 2), iv(1, 3)}),
         "true"},
        {"cross products of different widths", Value::cross_product({iv(1, 2)}),
         Value::cross_product({iv(1, 2), iv(1, 2)}), "false"},
        {"no components", Value::cross_product({}), Value::cross_product({}), "true"},
        {"power sets", Value::power_set(iv(1, 2)), Value::power_set(iv(1, 3)), "true"},
        {"map sets", Value::map_set(iv(1, 2), iv(1, 2)), Value::map_set(set({I(1), I(2)}), iv(0, 5)), "true"},
        {"map sets other domain", Value::map_set(iv(1, 2), iv(1, 2)), Value::map_set(iv(1, 3), iv(0, 5)), "false"},
        {"permutations", Value::permutations(iv(1, 2)), Value::permutations(iv(1, 3)), "true"},
        {"Nat in Int", Value::infinite_nat(), Value::infinite_int(), "true"},
        {"Int in Nat", Value::infinite_int(), Value::infinite_nat(), "false"},
        {"Int in a set", Value::infinite_int(), set({}), "false"},
        {"interval in Nat", iv(1, 3), Value::infinite_nat(), "true"},
        {"negative interval in Nat", iv(-1, 3), Value::infinite_nat(), "false"},
        {"strings in Int", set({S("x")}), Value::infinite_int(), "false"},
        {"interval in set", iv(1, 2), set({I(1), I(2), I(3)}), "true"},
        {"set in power set forms", set({set({})}), Value::power_set(iv(1, 2)), "true"},
        {"set in Int power set", set({}), Value::power_set(Value::infinite_int()),
         "TVX501: Infinite set Int is non-enumerable"},
        {"set in Int", set({I(-1)}), Value::infinite_int(), "true"},
    };
    for (const auto& c : cases) {
        auto r = c.a.subseteq(c.b);
        EXPECT_EQ(r ? (*r ? "true" : "false") : error_of(r), c.expected) << c.name;
    }
    EXPECT_EQ(panic_text([] { (void)I(1).subseteq(set({})); }), "Expected set");
}

// Works on tuples and lists alike and ignores elements past the second. With one element, index 0
// is read and index 1 is out of bounds, hence "the len is 1 but the index is 1".
TEST(PairView, FirstTwoElements) {
    auto [a, b] = tup({I(1), S("x"), I(3)}).as_tuple2();
    EXPECT_EQ(a, I(1));
    EXPECT_EQ(b, S("x"));
    auto [c, d] = lst({I(4), I(5)}).as_tuple2();
    EXPECT_EQ(c, I(4));
    EXPECT_EQ(d, I(5));
    EXPECT_EQ(panic_text([] { (void)I(7).as_tuple2(); }), "Expected list, got Int(7)");
    EXPECT_EQ(panic_text([] { (void)tup({I(1)}).as_tuple2(); }),
              "index out of bounds: the len is 1 but the index is 1");
}

// Elements of a base in its set order.
std::vector<Value> in_order(const Value& s) {
    // Iteration order comes from element hashes, not from the order given to the builder, so the
    // tests below name elements by their position here and not by their text.
    return std::vector<Value>(s.elements().begin(), s.elements().end());
}

// Bit i of the index decides whether the element at position i is taken. Index 5 is binary 101 and
// picks x[0] and x[2]; index 0 gives the empty set and index 7 all three.
TEST(Selection, PowerSetByBits) {
    const Value base = set({S("a"), S("b"), S("c")});
    const auto x = in_order(base);
    EXPECT_EQ(powerset_at_index(base.elements(), 0), set({}));
    EXPECT_EQ(powerset_at_index(base.elements(), 5), set({x[0], x[2]}));
    EXPECT_EQ(powerset_at_index(base.elements(), 7), set({x[0], x[1], x[2]}));

    // Seventy elements need more bits than one 64-bit index has, so the large variant takes a list
    // of words, lowest first.
    const Value big = n_elements(70);
    const ValueSet concrete = *big.as_set();
    const Value e0 = concrete.at(0);
    const Value e65 = concrete.at(65);
    // Bit 0 of the first word selects position 0. The second word is 2, so its bit 1 selects
    // position 64 + 1 = 65.
    const std::uint64_t words[] = {1, 2};
    EXPECT_EQ(powerset_at_index_large(concrete, words), set({e0, e65}));
    // Positions 64 to 69 have no word here and count as not selected, which leaves 64 of the 70
    // elements.
    const std::uint64_t one_word[] = {UINT64_MAX};
    EXPECT_EQ(powerset_at_index_large(concrete, one_word).elements().size(), 64u);
}

// The index is read as digits, lowest first, each choosing among the images still unused. For
// index 4, 4 % 3 = 1 maps x0 to x1; then 4 / 3 = 1 takes the second of the remaining x0 and x2, so
// x1 maps to x2, and x2 gets x0. That is the row {1, 2, 0}.
TEST(Selection, PermutationsInFactorialBase) {
    const Value base = set({S("a"), S("b"), S("c")});
    const auto x = in_order(base);
    // Index -> images of x0, x1, x2 (as positions in the base's set order).
    const int table[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
    for (std::uint64_t i = 0; i < 6; ++i) {
        const Value p = permutation_at_index(base.elements(), i);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(*p.entries().find(x[k]), x[table[i][k]]) << "index " << i;
        // Three elements have 3! = 6 permutations, so an index past the end wraps round: 6 gives
        // the same map as 0.
        EXPECT_EQ(permutation_at_index(base.elements(), i + 6), p);
    }
}

} // namespace
} // namespace tavix::engine::runtime
