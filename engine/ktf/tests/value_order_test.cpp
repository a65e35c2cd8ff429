/*
 * Checks the order over values, the containers that rely on it, and copying. Kinds are compared
 * first, by rank, and contents only within one kind; sets, maps and records keep their entries
 * sorted and one per key, so a comparison mistake also shows up as lost or misplaced entries. The
 * final tests repeat comparing and copying on values about 100,000 levels deep.
 */
#include "engine/ktf/tests/test_values.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ktf::test {
namespace {

TEST(KtfOrder, RankTable) {
    // The ranks are written out as numbers, so reordering the kinds fails here instead of silently
    // changing how sets and maps are sorted.
    const std::pair<value::Kind, int> ranks[] = {
        {value::Kind::Bool, 0},   {value::Kind::Number, 1},         {value::Kind::String, 2}, {value::Kind::BigInt, 3},
        {value::Kind::List, 4},   {value::Kind::Tuple, 5},          {value::Kind::Set, 6},    {value::Kind::Map, 7},
        {value::Kind::Record, 8}, {value::Kind::Unserializable, 9},
    };
    for (auto [kind, r] : ranks) EXPECT_EQ(value::rank(kind), r) << value::kind_name(kind);
    // The variant index of a value is its rank.
    const Value one_of_each[] = {B(true), N(1), S("a"), Big("1"), L({}), T({}), St({}), M({}), R({}), U("Int")};
    // The array position stands for the expected rank, so one_of_each must stay in rank order.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(value::rank(one_of_each[i].kind()), i);
}

// Each value is less than the next; every pair compares consistently and equality agrees.
TEST(KtfOrder, ExampleChain) {
    // A value added here must go in its sorted place, because its position is the expected answer.
    // Contents decide before length, so [1, 2] comes before [2]. Records compare field by field,
    // name before value: {a: 1, b: 2} precedes {a: 1, c: 0} since "b" is less than "c", although 2
    // is greater than 0.
    const std::vector<Value> chain = {
        B(false),
        B(true),
        N(-3),
        N(7),
        S(""),
        S("Z"),
        S("a"),
        S("ab"),
        S("b"),
        S("\xc3\xa9"), // non-ASCII after ASCII
        Big("-10"),
        Big("0"),
        Big("2"),
        L({}),
        L({B(false)}),
        L({N(1)}),
        L({N(1), N(2)}),
        L({N(2)}),
        T({}),
        T({N(1)}),
        St({}),
        St({N(1)}),
        St({N(1), N(2)}),
        St({N(2)}),
        M({}),
        M({{N(1), S("a")}}),
        M({{N(1), S("z")}}),
        R({}),
        R({{"a", N(1)}, {"b", N(2)}}),
        R({{"a", N(1)}, {"c", N(0)}}),
        R({{"a", N(2)}}),
        R({{"b", N(0)}}),
        U("Int"),
        U("Nat"),
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(describe(chain[i]) + " vs " + describe(chain[j]));
            // Comparing the indexes gives the expected ordering directly. The loops cover both
            // directions of a pair and each value against itself.
            EXPECT_EQ(chain[i] <=> chain[j], i <=> j);
            EXPECT_EQ(chain[i] == chain[j], i == j);
            EXPECT_EQ(value::partial_compare(chain[i], chain[j]), i <=> j);
        }
    }
}

TEST(KtfOrder, EdgeCases) {
    // Numbers and big integers never mix: 7 sorts before BigInt 2.
    EXPECT_EQ(describe(St({Big("2"), N(7)})), "set(7, big(2))");
    // The kind decides before the amount, so 100 is less than the big integer -5.
    EXPECT_LT(N(100), Big("-5"));
    EXPECT_NE(N(5), Big("5"));
    // 5 and the big integer 5 are different elements, and in the next line different keys, so
    // neither replaces the other.
    EXPECT_EQ(St({N(5), Big("5")}).as_set().size(), 2u);
    EXPECT_EQ(M({{N(5), S("n")}, {Big("5"), S("b")}}).as_map().size(), 2u);
    EXPECT_EQ(describe(St({S("b"), S("B"), S("a")})), R"(set("B", "a", "b"))");

    EXPECT_LT(L({N(1), N(2)}), L({N(2)}));
    EXPECT_LT(St({N(1), N(2)}), St({N(2)}));
    // When one set is a prefix of the other, the shorter comes first.
    EXPECT_LT(St({N(1)}), St({N(1), N(2)}));
    EXPECT_GT(T({N(1)}), L({N(9), N(9), N(9)}));
    EXPECT_LT(T({N(1)}), St({}));
    // The first field settles it: 2 against 1 under "a", before the number of fields plays a part.
    EXPECT_GT(R({{"a", N(2)}}), R({{"a", N(1)}, {"b", N(0)}}));
    EXPECT_GT(R({{"b", N(0)}}), R({{"a", N(5)}}));

    EXPECT_EQ(Big("-0"), Big("0"));
    EXPECT_LT(Big("-1"), Big("0"));
    EXPECT_LT(Big("-100"), Big("-99"));
    // Map entries compare by key, then value.
    EXPECT_LT(M({{N(1), N(9)}}), M({{N(2), N(0)}}));
    EXPECT_LT(M({{N(1), N(0)}}), M({{N(1), N(1)}}));
}

TEST(KtfOrder, EqualitySizesFirst) {
    EXPECT_NE(L({N(1)}), L({N(1), N(1)}));
    EXPECT_NE(R({{"a", N(1)}}), R({{"a", N(1)}, {"b", N(1)}}));
    // The order in which fields are given does not matter, since both records are stored sorted.
    EXPECT_EQ(R({{"b", N(1)}, {"a", N(2)}}), R({{"a", N(2)}, {"b", N(1)}}));
    EXPECT_NE(R({{"a", N(1)}}), R({{"b", N(1)}}));
    EXPECT_NE(L({}), T({}));
    EXPECT_NE(S("Int"), U("Int"));
}

TEST(KtfContainers, SortedAndOnePerKey) {
    EXPECT_EQ(describe(St({N(3), N(1), N(3), N(2)})), "set(1, 2, 3)");
    value::Set s;
    EXPECT_TRUE(s.insert(N(2)));
    EXPECT_TRUE(s.insert(N(1)));
    // Inserting an element that is already present returns false and leaves the set as it was.
    EXPECT_FALSE(s.insert(N(2)));
    EXPECT_TRUE(s.contains(N(1)));
    EXPECT_FALSE(s.contains(Big("1")));
    EXPECT_EQ(describe(Value::set(s)), "set(1, 2)");

    std::vector<value::Map::Entry> entries;
    entries.emplace_back(N(1), S("a"));
    entries.emplace_back(N(0), S("b"));
    entries.emplace_back(N(1), S("c"));
    // The entries are passed without std::move because the next line needs them intact. Key 1
    // appears twice, with "a" and then "c": Keep::Last stores "c", Keep::First stores "a".
    EXPECT_EQ(describe(Value::map(value::Map::of(entries, value::Map::Keep::Last))), R"(map(0: "b", 1: "c"))");
    EXPECT_EQ(describe(Value::map(value::Map::of(entries, value::Map::Keep::First))), R"(map(0: "b", 1: "a"))");

    EXPECT_EQ(describe(R({{"b", N(1)}, {"B", N(2)}, {"a", N(3)}, {"b", N(4)}})), "{B: 2, a: 3, b: 4}");
    value::Record r;
    r.insert_or_assign("z", N(1));
    r.insert_or_assign("a", N(2));
    r.insert_or_assign("z", N(3));
    ASSERT_NE(r.find("z"), nullptr);
    EXPECT_EQ(*r.find("z"), N(3));
    EXPECT_EQ(r.find("q"), nullptr);
    EXPECT_EQ(describe(Value::record(r)), "{a: 2, z: 3}");
}

TEST(KtfCopy, DeepAndIndependent) {
    // Declared outside the inner block so that it outlives the original; the last check then reads
    // the copy after its source is gone.
    Value copy;
    {
        // The empty map sorts before the filled one, which is why the checks below reach the
        // filled map at elements()[1].
        Value original = R({{"s", St({M({{N(1), L({S("x")})}}), M({})})}, {"n", N(1)}});
        copy = original;
        EXPECT_EQ(copy, original);
        // Nothing is shared: the texts live in distinct buffers.
        const auto& a = original.as_record().find("s")->as_set().elements()[1].as_map().entries()[0].second;
        const auto& b = copy.as_record().find("s")->as_set().elements()[1].as_map().entries()[0].second;
        // Compares addresses, not contents: equal texts at one address would mean shared storage.
        EXPECT_NE(&a.as_list()[0].as_string(), &b.as_list()[0].as_string());
    }
    EXPECT_EQ(describe(copy), R"({n: 1, s: set(map(), map(1: ["x"]))})");
}

// Comparing, copying and releasing values far deeper than the call stack could follow.
TEST(KtfDeepValues, NoRecursion) {
    constexpr std::size_t kDepth = 100'000;
    // The two nests differ only in the innermost number, so the comparison has to go through the
    // full depth to find it.
    Value a = nested_lists(kDepth, N(1));
    Value b = nested_lists(kDepth, N(2));
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    Value c = a;
    EXPECT_EQ(a, c);
    EXPECT_EQ(a <=> c, std::strong_ordering::equal);

    // Mixed containers.
    Value m = N(0);
    // A round adds three levels, a map inside a set inside a record, so 33,333 rounds give 99,999
    // levels. The parts are moved at each step to avoid copying the growing nest.
    for (std::size_t i = 0; i < kDepth / 3; ++i) {
        std::vector<value::Map::Entry> e;
        e.emplace_back(N(1), std::move(m));
        Value map = Value::map(value::Map::of(std::move(e)));
        std::vector<Value> one;
        one.push_back(std::move(map));
        Value set = Value::set(value::Set::of(std::move(one)));
        std::vector<value::Record::Field> f;
        f.emplace_back("r", std::move(set));
        m = Value::record(value::Record::of(std::move(f)));
    }
    Value m2 = m;
    EXPECT_EQ(m, m2);
}

} // namespace
} // namespace tavix::engine::ktf::test
