#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/pool.hpp"
#include "test_values.hpp"

#include <thread>

namespace tavix::engine::runtime {
namespace {
using namespace test;

constexpr std::int64_t k2p60 = std::int64_t{1} << 60;

TEST(ValueWord, InlineIntegerRange) {
    struct Case {
        std::int64_t v;
        bool inline_word;
    };
    const Case cases[] = {
        {0, true},      {1, true},           {-1, true},         {k2p60 - 1, true},  {-k2p60, true},
        {k2p60, false}, {-k2p60 - 1, false}, {INT64_MAX, false}, {INT64_MIN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        const Value v = Value::integer(c.v);
        EXPECT_EQ(v.kind(), Kind::Int);
        EXPECT_EQ(v.is_inline(), c.inline_word);
        EXPECT_EQ(v.int_value(), c.v);
        if (c.inline_word) {
            EXPECT_EQ(v.word(), static_cast<std::uint64_t>(c.v) * 8 + 1);
        }
    }
}

TEST(ValueWord, HeapIntegersCompareHashAndOrderByNumber) {
    const Value a = Value::integer(k2p60);
    const Value b = Value::integer(k2p60);
    EXPECT_FALSE(a.identical(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(value_hash(a), value_hash(b));
    EXPECT_EQ(OrderedValue::compare(a, b), 0);
    EXPECT_LT(OrderedValue::compare(Value::integer(k2p60 - 1), a), 0);
    EXPECT_GT(OrderedValue::compare(a, Value::integer(-k2p60 - 1)), 0);
    EXPECT_NE(a, Value::integer(k2p60 - 1));
    // The hash follows the number: a heap integer hashes as the 64-bit word it holds.
    ValueHasher h;
    h.write_usize(0);
    h.write_i64(k2p60);
    EXPECT_EQ(value_hash(a), h.finish());
}

// A record's hash kept in its cell is the fed hash, the first time and after, nested or not; a
// record built from one (a new cell) has its own.
TEST(ValueWord, KeptHashesOfRecordsAreTheFedHashes) {
    const auto fed = [](const Value& v) {
        ValueHasher h;
        hash_feed(v, h);
        return h.finish();
    };
    const Value r = rec({{Name("state"), S("working")}, {Name("vote"), S("none")}});
    const Value cases[] = {
        r,
        tup({S("req"), I(1), I(2)}),
        tup({}),
        tup({r, tup({I(k2p60)})}),
        rec({{Name("inner"), r}, {Name("n"), I(-3)}}),
        set({tup({S("rep"), I(0), I(1)}), r}),
    };
    for (const bool kept : {false, true}) {
        const ScopedFastPaths paths(FastPaths{.cached_hashes = kept});
        for (const Value& v : cases) {
            SCOPED_TRACE(display_text(v));
            EXPECT_EQ(value_hash(v), fed(v));
            EXPECT_EQ(value_hash(v), fed(v));
        }
    }
    RecordMap changed = r.fields();
    changed.insert(Name("vote"), S("yes"));
    const Value after = Value::record(std::move(changed));
    EXPECT_EQ(value_hash(after), fed(after));
    EXPECT_NE(value_hash(after), value_hash(r));
    ValueSet s;
    s.insert(tup({S("req"), I(0), I(0)}));
    EXPECT_TRUE(s.contains(tup({S("req"), I(0), I(0)})));
    EXPECT_TRUE(s.erase(tup({S("req"), I(0), I(0)})));
}

// Records whose fields are equal values of two forms (a range and the set of its integers,
// inside a tuple, a variant, a map's value, a product's component, a record) stay equal once
// their hashes are taken, kept or not; the hashes themselves stay the fed ones, which differ.
// Records of different fields stay different.
TEST(ValueWord, RecordsOfEqualValuesOfTwoFormsStayEqualOnceHashed) {
    struct Case {
        const char* name;
        Value a;
        Value b;
        bool equal;
    };
    const auto one = [](Value v) { return rec({{Name("f"), std::move(v)}}); };
    const auto fed = [](const Value& v) {
        ValueHasher h;
        hash_feed(v, h);
        return h.finish();
    };
    for (const bool kept : {false, true}) {
        const ScopedFastPaths paths(FastPaths{.cached_hashes = kept});
        const Case cases[] = {
            {"a range and its set", one(iv(0, 1)), one(ints(0, 1)), true},
            {"an empty range and the empty set", one(iv(1, 0)), one(set({})), true},
            {"in a tuple", one(tup({S("m"), iv(0, 2)})), one(tup({S("m"), ints(0, 2)})), true},
            {"in a variant", one(var("A", iv(1, 1))), one(var("A", set({I(1)}))), true},
            {"a map's value", one(map({{I(0), iv(0, 1)}})), one(map({{I(0), ints(0, 1)}})), true},
            {"a product's component", one(Value::cross_product({iv(0, 1)})), one(Value::cross_product({ints(0, 1)})),
             true},
            {"in a record", one(one(iv(2, 3))), one(one(ints(2, 3))), true},
            {"a range and another set", one(iv(0, 1)), one(ints(0, 2)), false},
            {"plain fields", one(tup({S("m"), I(1)})), one(tup({S("m"), I(2)})), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? ", hashes kept" : ""));
            EXPECT_EQ(value_hash(c.a), fed(c.a));
            EXPECT_EQ(value_hash(c.b), fed(c.b));
            EXPECT_EQ(c.a == c.b, c.equal);
            EXPECT_EQ(c.b == c.a, c.equal);
        }
    }
}

TEST(ValueWord, FixedWords) {
    EXPECT_EQ(B(false).word(), 2u);
    EXPECT_EQ(B(true).word(), 10u);
    EXPECT_EQ(Value::infinite_int().word(), 3u);
    EXPECT_EQ(Value::infinite_nat().word(), 4u);
    EXPECT_EQ(B(false).kind(), Kind::Bool);
    EXPECT_EQ(Value::infinite_int().kind(), Kind::InfiniteInt);
    EXPECT_EQ(Value::infinite_nat().kind(), Kind::InfiniteNat);
    EXPECT_TRUE(B(true).bool_value());
    EXPECT_FALSE(B(false).bool_value());
}

TEST(ValueWord, KindsOfHeapValues) {
    const std::pair<Value, Kind> cases[] = {
        {S("x"), Kind::Str},
        {set({}), Kind::Set},
        {Value::unit(), Kind::Tuple},
        {rec({}), Kind::Record},
        {map({}), Kind::Map},
        {lst({}), Kind::List},
        {identity_lambda(), Kind::Lambda},
        {var("A", I(1)), Kind::Variant},
        {iv(1, 2), Kind::Interval},
        {Value::cross_product({}), Kind::CrossProduct},
        {Value::power_set(set({})), Kind::PowerSet},
        {Value::map_set(set({}), set({})), Kind::MapSet},
        {Value::permutations(set({})), Kind::Permutations},
    };
    for (const auto& [v, k] : cases) {
        EXPECT_EQ(v.kind(), k) << kind_name(k);
        EXPECT_FALSE(v.is_inline());
    }
}

TEST(ValueOwnership, CopiesShareTheCellAndMovesLeaveZero) {
    Value a = S("a text longer than fifteen bytes");
    EXPECT_EQ(a.share_count(), 1u);
    {
        const Value b = a;
        EXPECT_TRUE(b.identical(a));
        EXPECT_EQ(a.share_count(), 2u);
    }
    EXPECT_EQ(a.share_count(), 1u);
    Value c = std::move(a);
    EXPECT_EQ(a, I(0)); // NOLINT(bugprone-use-after-move): moved-from values are the integer 0
    EXPECT_EQ(c.kind(), Kind::Str);
}

TEST(ValueOwnership, UnitVariantEqualsVariantOfEmptyTuple) {
    EXPECT_EQ(Value::unit_variant(Name("None")), var("None", tup({})));
    EXPECT_EQ(value_hash(Value::unit_variant(Name("None"))), value_hash(var("None", Value::unit())));
}

// Releasing the last reference of a deeply nested value must not recurse per level.
TEST(ValueOwnership, DeepNestingReleasesWithoutStackOverflow) {
    constexpr int kDepth = 1'000'000;
    constexpr int kTrieDepth = 200'000;
    {
        Value v = lst({});
        for (int i = 0; i < kDepth; ++i) v = lst({std::move(v)});
    }
    {
        Value v = Value::unit();
        for (int i = 0; i < kDepth; ++i) v = var("S", std::move(v));
    }
    {
        Value v = rec({});
        for (int i = 0; i < kTrieDepth; ++i) v = rec({{Name("next"), std::move(v)}, {Name("n"), I(i)}});
    }
    {
        Value v = map({});
        for (int i = 0; i < kTrieDepth; ++i) v = map({{I(i), std::move(v)}});
    }
    {
        Value v = set({});
        for (int i = 0; i < kDepth; ++i) v = Value::power_set(std::move(v));
    }
    SUCCEED();
}

// Many cells dying at once wait on the work list, past its inline room.
TEST(ValueOwnership, WideValuesRelease) {
    std::vector<Value> items;
    for (int i = 0; i < 20000; ++i) items.push_back(lst({S("an element text longer than fifteen"), I(i)}));
    Value wide = set({lst(std::move(items)), var("W", tup({}))});
    wide = I(0);
    Value again = lst({lst({I(1)}), lst({I(2)})});
    again = I(0);
    SUCCEED();
}

TEST(ValueOwnership, SharedTailsSurviveTheirOwners) {
    Value tail = lst({I(1), I(2)});
    Value head = lst({tail, tail});
    tail = I(0);
    ASSERT_EQ(head.items()[0], lst({I(1), I(2)}));
    const Value keep = head.items()[1];
    head = I(0);
    EXPECT_EQ(keep, lst({I(1), I(2)}));
    EXPECT_EQ(keep.share_count(), 1u);
}

TEST(ValueAccessors, WrongKindsPanicWithFixedTexts) {
    EXPECT_EQ(panic_text([] { (void)S("x").as_int(); }), "Expected integer");
    EXPECT_EQ(panic_text([] { (void)I(1).as_bool(); }), "Expected boolean");
    EXPECT_EQ(panic_text([] { (void)I(1).as_str(); }), "Expected string");
    EXPECT_EQ(panic_text([] { (void)I(1).as_lambda(); }), "Expected lambda");
    EXPECT_EQ(panic_text([] { (void)I(1).as_map(); }), "Expected map");
    EXPECT_EQ(panic_text([] { (void)I(1).as_record(); }), "Expected record");
    EXPECT_EQ(panic_text([] { (void)I(5).as_list(); }), "Expected list, got Int(5)");
    EXPECT_EQ(panic_text([] { (void)I(1).as_variant(); }), "Expected variant");
    EXPECT_EQ(Value::integer(k2p60).as_int(), k2p60);
    EXPECT_EQ(tup({I(1)}).as_list().size(), 1u);
    EXPECT_EQ(lst({I(1), I(2)}).as_list().size(), 2u);
}

// The thread's blocks: one freed is the next one given of its size class (not of another),
// blocks past the largest class and past the kept count go to the general allocator, and a
// thread's lists are given back when it ends, its later frees going there too.
TEST(CellPool, FreedBlocksAreGivenAgainBySize) {
    std::thread([] {
        void* first = pool::allocate(24); // the thread's first allocation reads the switch
        pool::t_lists.on = true;          // also under the sanitizer, which keeps them off
        pool::deallocate(first, 24);
        EXPECT_EQ(pool::allocate(17), first); // 17..24 bytes are one class
        void* other = pool::allocate(40);
        EXPECT_NE(other, first);
        pool::deallocate(other, 40);
        void* again = pool::allocate(24);
        EXPECT_NE(again, other);
        EXPECT_EQ(pool::allocate(33), other);
        pool::deallocate(again, 24);
        pool::deallocate(other, 40);
        void* big = pool::allocate(pool::kClasses * pool::kGrain);
        pool::deallocate(big, pool::kClasses * pool::kGrain);
        EXPECT_EQ(pool::t_lists.kept[pool::size_class(16)], 0u);
        std::vector<void*> many;
        for (std::uint32_t i = 0; i < pool::kKept + 10; ++i) many.push_back(pool::allocate(16));
        for (void* p : many) pool::deallocate(p, 16);
        EXPECT_EQ(pool::t_lists.kept[pool::size_class(16)], pool::kKept);
        pool::deallocate(first, 24);
    }).join();
}

// Values made and dropped in a loop reuse their cells and nodes: their contents are right
// every time (a reused block carries nothing of its last value).
TEST(CellPool, ValuesBuiltAgainAreWhole) {
    for (int round = 0; round < 200; ++round) {
        const Value l = lst({I(round), S("text of a cell of its own"), set({I(1), I(round)})});
        const Value r = rec({{"a", l}, {"b", I(round)}});
        ASSERT_EQ(r.fields().find("a")->items()[0].int_value(), round);
        ASSERT_EQ(r.fields().find("b")->int_value(), round);
        ASSERT_EQ(l.items()[2].elements().size(), round == 1 ? 1u : 2u);
    }
}

} // namespace
} // namespace tavix::engine::runtime
