#include "engine/checker/search/undo_codes.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

using runtime::Value;

Value text(const std::string& s) {
    return Value::str(ir::Name(s));
}

// A text in a cell of its own, equal to text(s) but not the same word.
Value other_copy(const std::string& s) {
    return Value::str(ir::Name(std::string(s)));
}

constexpr unsigned kWidths[] = {UndoCodes::kSlotBits, UndoCodes::kWideBits};

TEST(UndoCodes, EachKindOfCodeGivesItsValueBack) {
    const std::int64_t slot_limit = std::int64_t{1} << (UndoCodes::kSlotBits - 3);
    const std::int64_t wide_limit = std::int64_t{1} << (UndoCodes::kWideBits - 3);
    struct Case {
        const char* name;
        Value value;
        unsigned bits;
    };
    const std::vector<Case> cases = {
        {"false", Value::boolean(false), UndoCodes::kSlotBits},
        {"true", Value::boolean(true), UndoCodes::kWideBits},
        {"0", Value::integer(0), UndoCodes::kSlotBits},
        {"-1", Value::integer(-1), UndoCodes::kSlotBits},
        {"lowest of a slot's code", Value::integer(-slot_limit), UndoCodes::kSlotBits},
        {"highest of a slot's code", Value::integer(slot_limit - 1), UndoCodes::kSlotBits},
        {"lowest of a wide code", Value::integer(-wide_limit), UndoCodes::kWideBits},
        {"highest of a wide code", Value::integer(wide_limit - 1), UndoCodes::kWideBits},
        {"a short text", text("pc"), UndoCodes::kSlotBits},
        {"a long text", text("waiting for the coordinator's decision"), UndoCodes::kWideBits},
        {"an integer in a cell", Value::integer(Value::kInlineMax + 1), UndoCodes::kWideBits},
        {"a message", Value::tuple_of({text("req"), Value::integer(3), Value::boolean(true)}), UndoCodes::kWideBits},
        {"a record", Value::record_of({{ir::Name("state"), text("prepared")}, {ir::Name("tries"), Value::integer(1)}}),
         UndoCodes::kSlotBits},
        {"a list of lists", Value::list_of({Value::list_of({Value::integer(1)}), Value::list_of({})}),
         UndoCodes::kWideBits},
        {"a variant", Value::variant(ir::Name("Some"), Value::integer(7)), UndoCodes::kWideBits},
    };
    UndoCodes codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::uint32_t> code = codes.code(c.value, c.bits);
        ASSERT_TRUE(code.has_value());
        EXPECT_LT(*code, std::uint32_t{1} << c.bits);
        const Value back = codes.value(*code, c.bits);
        EXPECT_TRUE(back == c.value);
        EXPECT_EQ(back.kind(), c.value.kind());
        // Asked again, the same value has the same code.
        EXPECT_EQ(codes.code(c.value, c.bits), code);
    }
}

TEST(UndoCodes, IntegersPastTheWidthHaveNoCode) {
    UndoCodes codes;
    for (const unsigned bits : kWidths) {
        const std::int64_t limit = std::int64_t{1} << (bits - 3);
        EXPECT_FALSE(codes.code(Value::integer(limit), bits).has_value()) << bits;
        EXPECT_FALSE(codes.code(Value::integer(-limit - 1), bits).has_value()) << bits;
    }
    EXPECT_TRUE(codes.code(Value::integer(1000), UndoCodes::kWideBits).has_value());
    EXPECT_FALSE(codes.code(Value::integer(1000), UndoCodes::kSlotBits).has_value());
    EXPECT_EQ(codes.size(), 0u);
}

// Where the caller leaves cells out, only inline values have codes, and the table stays empty.
TEST(UndoCodes, CellsOnlyWhereAskedFor) {
    UndoCodes codes;
    EXPECT_FALSE(codes.code(text("pc"), UndoCodes::kWideBits, false).has_value());
    EXPECT_FALSE(codes.code(Value::integer(Value::kInlineMax + 1), UndoCodes::kWideBits, false).has_value());
    const std::optional<std::uint32_t> b = codes.code(Value::boolean(true), UndoCodes::kSlotBits, false);
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(codes.value(*b, UndoCodes::kSlotBits) == Value::boolean(true));
    EXPECT_TRUE(codes.code(Value::integer(-5), UndoCodes::kSlotBits, false).has_value());
    EXPECT_EQ(codes.size(), 0u);
}

TEST(UndoCodes, EqualCopiesShareTheFirstOnesCell) {
    UndoCodes codes;
    const Value first = text("a text long enough to have a cell of its own");
    const Value second = other_copy("a text long enough to have a cell of its own");
    ASSERT_FALSE(first.identical(second));
    const std::optional<std::uint32_t> a = codes.code(first, UndoCodes::kWideBits);
    const std::optional<std::uint32_t> b = codes.code(second, UndoCodes::kWideBits);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(codes.value(*b, UndoCodes::kWideBits).identical(first));
    Value shared = second;
    codes.share(shared);
    EXPECT_TRUE(shared.identical(first));
    EXPECT_EQ(codes.size(), 1u);
}

// Values whose equal copies may differ for a reader (a set's lazy forms, a map), or that hold
// one, and values past the size a code is worth: no code, and `share` leaves them alone.
TEST(UndoCodes, ValuesThatAreNotPlainHaveNoCode) {
    std::vector<Value> long_list;
    for (int i = 0; i < 40; ++i) long_list.push_back(Value::integer(i));
    const std::vector<std::pair<const char*, Value>> cases = {
        {"a set", Value::set_of({Value::integer(1), Value::integer(2)})},
        {"an interval", Value::interval(1, 5)},
        {"a map", Value::map_of({{Value::integer(1), text("x")}})},
        {"a message holding a set", Value::tuple_of({text("req"), Value::set_of({Value::integer(1)})})},
        {"a record holding a map", Value::record_of({{ir::Name("m"), Value::map_of({})}})},
        {"a long list", Value::list_of(long_list)},
        {"infinity", Value::infinite_int()},
    };
    UndoCodes codes; // (collections off: its default)
    for (const auto& [name, v] : cases) {
        SCOPED_TRACE(name);
        for (const unsigned bits : kWidths) EXPECT_FALSE(codes.code(v, bits).has_value());
        Value copy = v;
        codes.share(copy);
        EXPECT_TRUE(copy.identical(v));
    }
    EXPECT_EQ(codes.size(), 0u);
}

// With collections (`coded_collections`), sets and maps of plain values and the values that
// hold them have codes; an equal copy built in another order finds the first one's code and
// reads, prints and feeds the fingerprint as it does. A lazy set, a set holding one, and a set
// past the size a code is worth (alone or in a map) keep no code either way.
TEST(UndoCodes, CollectionsOfPlainValuesHaveCodesWhereAskedFor) {
    const auto ints = [](std::initializer_list<int> is) {
        std::vector<Value> v;
        for (const int i : is) v.push_back(Value::integer(i));
        return Value::set_of(v);
    };
    const auto directory = [&](Value sharers) {
        return Value::record_of({{ir::Name("sharers"), std::move(sharers)}, {ir::Name("owner"), Value::integer(2)}});
    };
    std::vector<Value> many;
    for (int i = 0; i < 40; ++i) many.push_back(Value::integer(i));
    struct Case {
        const char* name;
        Value value;
        Value copy; // equal, built otherwise
        bool coded;
    };
    const std::vector<Case> cases = {
        {"an empty set", Value::set_of({}), Value::set_of({}), true},
        {"a set of integers", ints({3, 1, 2}), ints({2, 3, 1}), true},
        {"a set of texts", Value::set_of({text("I"), text("S")}), Value::set_of({other_copy("S"), other_copy("I")}),
         true},
        {"a record holding a set", directory(ints({1, 4})), directory(ints({4, 1})), true},
        {"a map of texts", Value::map_of({{Value::integer(1), text("x")}, {Value::integer(0), text("y")}}),
         Value::map_of({{Value::integer(0), other_copy("y")}, {Value::integer(1), other_copy("x")}}), true},
        {"a tuple holding a map of sets", Value::tuple_of({Value::map_of({{text("k"), ints({1})}})}),
         Value::tuple_of({Value::map_of({{other_copy("k"), ints({1})}})}), true},
        {"an interval", Value::interval(1, 3), Value::interval(1, 3), false},
        {"a set holding an interval", Value::set_of({Value::interval(1, 3)}), Value::set_of({Value::interval(1, 3)}),
         false},
        {"a large set", Value::set_of(many), Value::set_of(many), false},
        {"a map of large sets", Value::map_of({{Value::integer(0), Value::set_of(many)}}),
         Value::map_of({{Value::integer(0), Value::set_of(many)}}), false},
    };
    for (const bool collections : {false, true}) {
        UndoCodes codes(UndoCodes::kCapacity, collections);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (collections ? " with" : " without") << " collections");
            const std::optional<std::uint32_t> code = codes.code(c.value, UndoCodes::kWideBits);
            ASSERT_EQ(code.has_value(), c.coded && collections);
            if (!code) continue;
            EXPECT_EQ(codes.code(c.copy, UndoCodes::kWideBits), code);
            const Value back = codes.value(*code, UndoCodes::kWideBits);
            EXPECT_TRUE(back.identical(c.value));
            EXPECT_TRUE(back == c.copy);
            EXPECT_EQ(runtime::display_text(back), runtime::display_text(c.copy));
            EXPECT_EQ(runtime::fingerprint(back), runtime::fingerprint(c.copy));
            Value shared = c.copy;
            codes.share(shared);
            EXPECT_TRUE(shared.identical(c.value));
        }
    }
}

// A full table answers for what it holds, and keeps no more: a later value keeps its own word.
// A slot's code names only the first 2^(kSlotBits - 1) of them.
TEST(UndoCodes, AFullTableKeepsItsValuesAndTakesNoOther) {
    UndoCodes codes;
    std::vector<Value> kept;
    for (std::size_t i = 0; i < UndoCodes::kCapacity; ++i) {
        kept.push_back(Value::tuple_of({text("m"), Value::integer(static_cast<std::int64_t>(i))}));
        ASSERT_TRUE(codes.code(kept.back(), UndoCodes::kWideBits).has_value()) << i;
    }
    EXPECT_EQ(codes.size(), UndoCodes::kCapacity);
    const Value late = Value::tuple_of({text("m"), Value::integer(-1)});
    EXPECT_FALSE(codes.code(late, UndoCodes::kWideBits).has_value());
    Value copy = late;
    codes.share(copy);
    EXPECT_TRUE(copy.identical(late));
    EXPECT_EQ(codes.size(), UndoCodes::kCapacity);
    // Inline values need no room.
    EXPECT_TRUE(codes.code(Value::boolean(true), UndoCodes::kSlotBits).has_value());
    const std::size_t slot_indexes = std::size_t{1} << (UndoCodes::kSlotBits - 1);
    for (const std::size_t i : {std::size_t{0}, slot_indexes - 1, slot_indexes, UndoCodes::kCapacity - 1}) {
        SCOPED_TRACE(i);
        const Value again = Value::tuple_of({text("m"), Value::integer(static_cast<std::int64_t>(i))});
        const std::optional<std::uint32_t> wide = codes.code(again, UndoCodes::kWideBits);
        ASSERT_TRUE(wide.has_value());
        EXPECT_TRUE(codes.value(*wide, UndoCodes::kWideBits).identical(kept[i]));
        const std::optional<std::uint32_t> slot = codes.code(again, UndoCodes::kSlotBits);
        EXPECT_EQ(slot.has_value(), i < slot_indexes);
        if (slot) {
            EXPECT_TRUE(codes.value(*slot, UndoCodes::kSlotBits).identical(kept[i]));
        }
    }
}

// A table made smaller fills at its own capacity (a mask over a number of slots that is not
// twice a power of two), and answers for what it holds as the default one does.
TEST(UndoCodes, ALoweredCapacityFillsThere) {
    EXPECT_EQ(UndoCodes().capacity(), UndoCodes::kCapacity);
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{600}}) {
        SCOPED_TRACE(capacity);
        UndoCodes codes(capacity);
        EXPECT_EQ(codes.capacity(), capacity);
        std::vector<Value> kept;
        for (std::size_t i = 0; i < capacity; ++i) {
            kept.push_back(Value::tuple_of({text("m"), Value::integer(static_cast<std::int64_t>(i))}));
            ASSERT_TRUE(codes.code(kept.back(), UndoCodes::kWideBits).has_value()) << i;
        }
        EXPECT_FALSE(codes.code(Value::tuple_of({text("m"), Value::integer(-1)}), UndoCodes::kWideBits).has_value());
        EXPECT_EQ(codes.size(), capacity);
        for (std::size_t i = 0; i < capacity; ++i) {
            const Value again = Value::tuple_of({text("m"), Value::integer(static_cast<std::int64_t>(i))});
            const std::optional<std::uint32_t> wide = codes.code(again, UndoCodes::kWideBits);
            ASSERT_TRUE(wide.has_value()) << i;
            EXPECT_TRUE(codes.value(*wide, UndoCodes::kWideBits).identical(kept[i])) << i;
        }
    }
}

} // namespace
} // namespace tavix::engine::checker::search
