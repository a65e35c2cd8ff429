// Values to words and back, and the general feed's bytes from words, for every kind of node and
// the edges of the set order (doc/slot-tier.md, "The layout", "The codec and the feed").
#include "slots_test_support.hpp"

#include <limits>

namespace tavix::engine::slots::codec_test {
namespace {
using namespace test;

using Column = std::vector<std::optional<Value>>; // one variable's values, state by state

// The layout is learnt from the whole column before any value is encoded, so the root is the kind
// that fits all of them together.
struct Row {
    const char* name;
    Column values;
    NodeKind root; // the kind the learnt layout gives the variable
};

std::vector<Row> rows() {
    std::vector<Value> forty;
    // The integers -3, 4, 11 and so on up to 270.
    for (int i = 0; i < 40; ++i) forty.push_back(I(i * 7 - 3));
    std::vector<Value> some;
    // Every third of the forty, from -3 through 18 to 270: 14 elements with gaps between them.
    for (int i = 0; i < 40; i += 3) some.push_back(I(i * 7 - 3));
    const Value msg1 = Rec({{"type", S("prepared")}, {"rm", I(1)}});
    const Value msg2 = Rec({{"type", S("commit")}, {"rm", I(0)}});
    // A root is General where the column mixes kinds or records of different field names, and for
    // intervals even alone. Variants with different payloads stay Variant. Absence changes no
    // learnt kind: 3 beside an absent state is Int, and a column with nothing but absence is
    // Unseen.
    return {
        {"integers, inline and in cells",
         {I(0), I(-1), I(Value::kInlineMax + 1), I(std::numeric_limits<std::int64_t>::min()),
          I(std::numeric_limits<std::int64_t>::max())},
         NodeKind::Int},
        {"Booleans", {B(false), B(true)}, NodeKind::Bool},
        {"texts, short, long and empty",
         {S(""), S("a"), S("a text longer than fifteen bytes"), S("\xc3\xa9t\xc3\xa9")},
         NodeKind::Text},
        {"sets of integers: their subsets in the set order",
         {Set({}), Set({I(4)}), Set(forty), Set(some)},
         NodeKind::Set},
        {"sets of texts", {Set({S("b"), S("a")}), Set({S("c"), S("a"), S("zz")})}, NodeKind::Set},
        {"a set of records (messages in flight)", {Set({msg1}), Set({msg1, msg2}), Set({})}, NodeKind::Set},
        {"a set of sets", {Set({Set({I(1)}), Set({I(1), I(2)})}), Set({Set({})})}, NodeKind::Set},
        {"an interval and the set of its integers are two elements",
         {Set({Value::interval(1, 3), Set({I(1), I(2), I(3)})}), Set({Value::interval(1, 3)})},
         NodeKind::Set},
        {"records in their fields' order",
         {Rec({{"state", S("working")}, {"vote", S("none")}, {"n", I(3)}}),
          Rec({{"n", I(-9)}, {"vote", S("yes")}, {"state", S("done")}})},
         NodeKind::Record},
        {"a record holding a set and a queue",
         {Rec({{"sharers", Set({I(1), I(3)})}, {"queue", List({I(1)})}}),
          Rec({{"sharers", Set({})}, {"queue", List({I(2), I(3), I(1)})}})},
         NodeKind::Record},
        {"tuples", {Tup({I(1), S("read"), B(true)}), Tup({I(2), S("write"), B(false)})}, NodeKind::Tuple},
        {"a map over processes of records",
         {Map({{I(1), msg1}, {I(2), msg2}, {I(3), msg1}}), Map({{I(3), msg2}, {I(1), msg2}, {I(2), msg2}})},
         NodeKind::Map},
        {"a map whose keys come and go",
         {Map({}), Map({{S("x"), I(1)}}), Map({{S("y"), I(2)}, {S("x"), I(5)}})},
         NodeKind::Map},
        {"a map keyed by tuples",
         {Map({{Tup({I(1), I(2)}), List({})}, {Tup({I(2), I(1)}), List({I(4)})}})},
         NodeKind::Map},
        {"lists up to their longest", {List({}), List({I(1)}), List({I(5), I(4), I(3), I(2), I(1)})}, NodeKind::List},
        {"a list of lists (channels)",
         {List({List({}), List({I(1), I(2)})}), List({List({I(3)}), List({})})},
         NodeKind::List},
        {"unit variants", {Var("Idle", Value::unit()), Var("Busy", Value::unit())}, NodeKind::Variant},
        {"variants of one payload shape", {Var("Money", I(3)), Var("Marker", I(0))}, NodeKind::Variant},
        {"an interval", {Value::interval(1, 3), Value::interval(0, -1)}, NodeKind::General},
        {"an interval beside the set of its integers",
         {Value::interval(1, 3), Set({I(1), I(2), I(3)})},
         NodeKind::General},
        {"a tuple beside a list", {Tup({I(1)}), List({I(1)})}, NodeKind::General},
        {"an integer beside a text", {I(1), S("1")}, NodeKind::General},
        {"records of other fields", {Rec({{"a", I(1)}}), Rec({{"b", I(1)}})}, NodeKind::General},
        {"variants of payloads of other shapes: a region per tag",
         {Var("A", I(1)), Var("B", S("x")), Var("C", Tup({}))},
         NodeKind::Variant},
        {"a channel of money and markers",
         {List({Var("Money", I(3)), Var("Marker", Tup({})), Var("Money", I(1))}), List({Var("Marker", Tup({}))}),
          List({})},
         NodeKind::List},
        {"a list seen only empty: its items reached by no value", {List({}), List({})}, NodeKind::List},
        {"a map seen only empty", {Map({})}, NodeKind::Map},
        {"seen only absent", {std::nullopt}, NodeKind::Unseen},
        {"absent in one state", {I(3), std::nullopt}, NodeKind::Int},
    };
}

// Each value makes the round trip through words, and the bytes fed from the words are compared
// with those the general feed gives for the value itself.
TEST(SlotCodec, EveryKindGoesToWordsAndBackFedAsTheGeneralFeed) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<std::optional<Value>>> states;
        // Each state holds one variable, so a column of five values becomes five states.
        for (const auto& v : row.values) states.push_back({v});
        const LayoutRef layout = learnt(states);
        EXPECT_EQ(layout->node(layout->variables()[0].root).kind, row.root);
        for (const auto& v : row.values) {
            // A new state per value, so that no word written for an earlier value can stand in for
            // one that encode left out.
            SlotState state(layout);
            // An engaged result means the value was not held. The layout has seen every value of
            // the column, so none is expected.
            ASSERT_FALSE(encode(state, 0, v).has_value());
            const std::optional<Value> back = decode(state, 0);
            ASSERT_EQ(back.has_value(), v.has_value());
            std::string fed;
            feed_variable(state, 0, fed);
            const std::vector<Name> names{Name("v0")};
            // Compared before absent values are skipped, so the bytes of an absent variable are
            // checked too.
            EXPECT_EQ(fed, general_state_bytes(names, std::span(&v, 1)));
            if (!v) continue;
            EXPECT_TRUE(*back == *v);
            // Equality alone is too weak here: the interval from 1 to 3 equals the set of 1, 2 and
            // 3, so a decode that returned the set would pass. The kind and the general bytes tell
            // them apart.
            EXPECT_EQ(back->kind(), v->kind());
            EXPECT_EQ(general_bytes(*back), general_bytes(*v));
        }
    }
}

TEST(SlotCodec, EqualStatesHaveEqualWords) {
    // The same values built in other orders (a record's fields, a set's elements, a map's
    // entries) take the same words, and the state compares equal.
    const LayoutRef layout =
        learnt({{Rec({{"a", I(1)}, {"b", Set({I(1), I(2)})}}), Map({{I(1), S("x")}, {I(2), S("y")}})}});
    SlotState x(layout);
    SlotState y(layout);
    ASSERT_FALSE(encode(x, 0, Rec({{"a", I(1)}, {"b", Set({I(1), I(2)})}})).has_value());
    ASSERT_FALSE(encode(x, 1, Map({{I(1), S("x")}, {I(2), S("y")}})).has_value());
    ASSERT_FALSE(encode(y, 0, Rec({{"b", Set({I(2), I(1)})}, {"a", I(1)}})).has_value());
    ASSERT_FALSE(encode(y, 1, Map({{I(2), S("y")}, {I(1), S("x")}})).has_value());
    // The words are compared directly as well as through the state's own equality, which can also
    // hold for words that differ, as the next test shows for general nodes.
    EXPECT_TRUE(std::equal(x.words().begin(), x.words().end(), y.words().begin(), y.words().end()));
    EXPECT_TRUE(x == y);
    // Written over the map y already holds. Key 1 was present and is now gone, so encoding has to
    // clear what it left, and the states must differ.
    ASSERT_FALSE(encode(y, 1, Map({{I(2), S("y")}})).has_value());
    EXPECT_FALSE(x == y);
}

TEST(SlotCodec, GeneralWordsCompareAsValues) {
    const LayoutRef layout = learnt({{I(1)}, {S("x")}});
    // The rest of the test means something only for a general node, which an integer in one state
    // and a text in another bring about.
    ASSERT_EQ(layout->node(layout->variables()[0].root).kind, NodeKind::General);
    SlotState x(layout);
    SlotState y(layout);
    // Neither text was among the learnt values; a general node takes them all the same.
    ASSERT_FALSE(encode(x, 0, S("same text")).has_value());
    ASSERT_FALSE(encode(y, 0, S("same text")).has_value()); // another cell
    EXPECT_TRUE(x == y);
    ASSERT_FALSE(encode(y, 0, S("other text")).has_value());
    EXPECT_FALSE(x == y);
}

// Forces the placed hashes of two chosen values to share their low 32 bits.
std::uint64_t g_first = 0;
std::uint64_t g_second = 0;
// Keeps the high half of the second value's hash and takes the low half of the first's. With
// 0x0000000100000002 as first and 0x0000000300000004 as second, the second becomes
// 0x0000000300000002. Other hashes pass unchanged.
std::uint64_t collide(std::uint64_t h) {
    if (h == g_second) return (h & ~std::uint64_t{0xffffffff}) | (g_first & 0xffffffff);
    return h;
}
// Installs the hook for its own lifetime. The chosen pair lives in globals, so only one object may
// exist at a time, and a copy would remove the hook when destroyed while the original still relied
// on it.
struct Collisions {
    Collisions(const Value& a, const Value& b) {
        // The pair is recorded before the hook is installed, so the hook never runs with the pair
        // of an earlier test. These are the hashes before collection_hash, since that is what the
        // hook is handed.
        g_first = runtime::value_hash(a);
        g_second = runtime::value_hash(b);
        runtime::set_collection_hash_hook(collide);
    }
    // The same for two record field names, which are hashed by name_hash.
    Collisions(std::string_view a, std::string_view b) {
        g_first = runtime::name_hash(a);
        g_second = runtime::name_hash(b);
        runtime::set_collection_hash_hook(collide);
    }
    Collisions(const Collisions&) = delete;
    Collisions& operator=(const Collisions&) = delete;
    ~Collisions() { runtime::set_collection_hash_hook(nullptr); }
};

// What counts is the elements met over all states, not those of one value: 1 and 2 in separate
// sets already make the node general, while a column that never meets 2 keeps its Set node.
TEST(SlotCodec, ElementsSharingTheLow32BitsOfTheirHashGetNoMask) {
    struct Case {
        const char* name;
        Column values;
        NodeKind root;
    };
    // 1 and 2 collide; 3 does not.
    const auto cases = [] {
        // Built inside a function so that the sets and maps are made once the hook is in place;
        // they order their elements by the hooked hash.
        return std::vector<Case>{
            {"a set that never holds both", {Set({I(1), I(3)}), Set({I(3)})}, NodeKind::Set},
            {"a set that held both, not at once", {Set({I(1), I(3)}), Set({I(2), I(3)})}, NodeKind::General},
            {"a set that holds both", {Set({I(2), I(1), I(3)})}, NodeKind::General},
            {"a map keyed by both", {Map({{I(1), S("a")}, {I(3), S("b")}}), Map({{I(2), S("a")}})}, NodeKind::General},
        };
    };
    // Must come before the call of cases below and outlive the loop, since learning and feeding
    // hash elements too.
    Collisions hook(I(1), I(2));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::optional<Value>>> states;
        for (const auto& v : c.values) states.push_back({v});
        LayoutRef layout = learnt(states);
        EXPECT_EQ(layout->node(layout->variables()[0].root).kind, c.root);
        for (const auto& v : c.values) {
            const SlotState state = held(layout, std::span(&v, 1));
            std::string fed;
            feed_variable(state, 0, fed);
            // Falling back to a general node must not change the bytes fed.
            EXPECT_EQ(fed, general_state_bytes({Name("v0")}, std::span(&v, 1)));
        }
    }
}

TEST(SlotCodec, FieldNamesSharingTheLow32BitsOfTheirHashMakeTheRecordGeneral) {
    Collisions hook("alpha", "beta");
    // Built under the hook, like the sets above. It is an optional so that its address can serve
    // as a state of one variable.
    const std::optional<Value> r = Rec({{"alpha", I(1)}, {"beta", I(2)}, {"gamma", I(3)}});
    LayoutRef layout = learnt({{r}});
    EXPECT_EQ(layout->node(layout->variables()[0].root).kind, NodeKind::General);
    const SlotState state = held(layout, std::span(&r, 1));
    // The record must come back whole from the general node, both colliding fields included.
    EXPECT_TRUE(*decode(state, 0) == *r);
}

} // namespace
} // namespace tavix::engine::slots::codec_test
