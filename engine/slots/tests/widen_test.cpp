// A value that does not fit widens the layout: what stays the same version, what makes the next
// one, and how the words of states already held move to it (doc/slot-tier.md, "Inference and
// widening").
#include "slots_test_support.hpp"

namespace tavix::engine::slots::widen_test {
namespace {
using namespace test;

using State = std::vector<std::optional<Value>>;

struct Row {
    const char* name;
    State learnt_from; // what the layout is learnt from
    State held;        // a state held in it
    State next;        // a state that does not fit it
    MisfitWhy why;
    bool new_version;
    bool rewritten; // variable 0's words lose their meaning
};

std::vector<Row> rows() {
    std::vector<Value> many;
    for (int i = 0; i < 100; ++i) many.push_back(I(i));
    return {
        {"a longer list",
         {List({I(1)}), I(9)},
         {List({I(7)}), I(5)},
         {List({I(1), I(2), I(3)}), I(5)},
         MisfitWhy::Capacity,
         true,
         false},
        {"a new element within the mask",
         {Set({I(1), I(2)}), I(9)},
         {Set({I(2)}), I(5)},
         {Set({I(1), I(5)}), I(5)},
         MisfitWhy::NewElement,
         false,
         false},
        {"new elements past the mask",
         {Set({I(1), I(2)}), I(9)},
         {Set({I(1)}), I(5)},
         {Set(many), I(5)},
         MisfitWhy::NewElement,
         true,
         false},
        {"a new key past the map's slots",
         {Map({{I(1), S("a")}, {I(2), S("b")}}), I(9)},
         {Map({{I(2), S("c")}}), I(5)},
         {Map({{I(1), S("a")}, {I(3), S("b")}}), I(5)},
         MisfitWhy::NewElement,
         true,
         false},
        {"another kind", {I(1), I(9)}, {I(4), I(5)}, {S("four"), I(5)}, MisfitWhy::Kind, true, true},
        {"a record of other fields inside a list",
         {List({Rec({{"a", I(1)}})}), I(9)},
         {List({Rec({{"a", I(2)}})}), I(5)},
         {List({Rec({{"b", I(1)}})}), I(5)},
         MisfitWhy::Shape,
         true,
         true},
        {"absent", {I(1), I(9)}, {I(4), I(5)}, {std::nullopt, I(5)}, MisfitWhy::Absent, true, false},
        // A place no value had reached takes the first one's kind; nothing held moves but the
        // words after it.
        {"items of a list seen only empty",
         {List({}), I(9)},
         {List({}), I(5)},
         {List({S("a")}), I(5)},
         MisfitWhy::Capacity,
         true,
         false},
        {"values of a map seen only empty",
         {Map({}), I(9)},
         {Map({}), I(5)},
         {Map({{I(1), List({I(2)})}}), I(5)},
         MisfitWhy::NewElement,
         true,
         false},
        {"a variable seen only absent",
         {std::nullopt, I(9)},
         {std::nullopt, I(5)},
         {I(3), I(5)},
         MisfitWhy::Kind,
         true,
         false},
        {"a new tag of a variant",
         {Var("Marker", Tup({})), I(9)},
         {Var("Marker", Tup({})), I(5)},
         {Var("Money", I(3)), I(5)},
         MisfitWhy::Shape,
         true,
         false},
        {"a new tag inside a channel",
         {List({Var("Money", I(1))}), I(9)},
         {List({Var("Money", I(2))}), I(5)},
         {List({Var("Money", I(2)), Var("Marker", Tup({}))}), I(5)},
         MisfitWhy::Shape,
         true,
         false},
    };
}

TEST(SlotWidening, AValueThatDoesNotFitWidensTheLayoutAndHeldStatesMove) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const LayoutRef before = learnt({row.learnt_from});
        SlotState old_state(before);
        ASSERT_FALSE(encode_all(old_state, row.held).has_value());

        SlotState probe(before);
        const std::optional<Misfit> misfit = encode_all(probe, row.next);
        ASSERT_TRUE(misfit.has_value());
        EXPECT_EQ(misfit->variable, 0u);
        EXPECT_EQ(misfit->why, row.why);

        const Widened w = widen(before, *misfit, row.next[0]);
        EXPECT_EQ(w.relayout.has_value(), row.new_version);
        EXPECT_EQ(w.layout->version(), row.new_version ? 1u : 0u);
        LayoutRef after = w.layout;
        // The value fits now, or after the widenings its other parts need.
        const SlotState next = held(after, row.next);
        EXPECT_EQ(decode_all(next), row.next);
        std::string fed;
        feed_state(next, fed);
        EXPECT_EQ(fed, general_state_bytes({Name("v0"), Name("v1")}, row.next));
        if (!w.relayout) continue;

        const Relayout& r = *w.relayout;
        const bool rewritten = std::find(r.rewritten().begin(), r.rewritten().end(), 0u) != r.rewritten().end();
        EXPECT_EQ(rewritten, row.rewritten);
        // The held state in the new version: the same values, and every word that kept its
        // meaning at its new offset.
        const SlotState moved = relay_state(r, old_state);
        EXPECT_EQ(decode_all(moved), decode_all(old_state));
        for (std::uint32_t off = 0; off < before->words(); ++off) {
            const std::optional<std::uint32_t> to = r.word(off);
            if (!to || before->general_index(off) != Layout::kNotGeneral) continue;
            EXPECT_EQ(moved.words()[*to], old_state.words()[off]) << "word " << off;
        }
        // The variable after it always keeps its words.
        const Variable& v1_before = before->variables()[1];
        const Variable& v1_after = r.to()->variables()[1];
        EXPECT_EQ(r.word(v1_before.offset), std::optional<std::uint32_t>(v1_after.offset));
    }
}

TEST(SlotWidening, ANewTextFitsWithoutWidening) {
    const LayoutRef layout = learnt({{S("idle")}});
    SlotState state(layout);
    EXPECT_FALSE(encode(state, 0, S("a text never seen")).has_value());
    EXPECT_TRUE(*decode(state, 0) == S("a text never seen"));
    EXPECT_EQ(layout->version(), 0u);
}

TEST(SlotWidening, IdsNeverChangeSoOldWordsStayValid) {
    // A set's words written before its list grew decode the same after it.
    LayoutRef layout = learnt({{Set({I(1), I(2)})}});
    const State first{Set({I(2)})};
    const SlotState kept = held(layout, first);
    int widenings = 0;
    const State later{Set({I(7), I(1)})};
    const SlotState grown = held(layout, later, &widenings);
    EXPECT_EQ(widenings, 1);
    EXPECT_EQ(layout->version(), 0u);
    EXPECT_TRUE(*decode(kept, 0) == *first[0]);
    EXPECT_TRUE(*decode(grown, 0) == *later[0]);
    std::string fed;
    feed_state(kept, fed);
    EXPECT_EQ(fed, general_state_bytes({Name("v0")}, first));
}

} // namespace
} // namespace tavix::engine::slots::widen_test
