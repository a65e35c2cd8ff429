// A value that does not fit widens the layout: what stays the same version, what makes the next
// one, and how the words of states already held move to it (doc/slot-tier.md, "Inference and
// widening").
#include "slots_test_support.hpp"

#include <thread>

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

// Node by node and table by table, `taken` is `layout` in a family of its own: the same words at
// the same offsets, every id naming the same text or element.
void expect_same_layout(const Layout& layout, const Layout& taken) {
    EXPECT_NE(taken.family(), layout.family());
    EXPECT_EQ(taken.version(), layout.version());
    EXPECT_EQ(taken.words(), layout.words());
    EXPECT_TRUE(std::ranges::equal(taken.general_words(), layout.general_words()));
    ASSERT_EQ(taken.variables().size(), layout.variables().size());
    for (std::size_t v = 0; v < layout.variables().size(); ++v) {
        const Variable& a = layout.variables()[v];
        const Variable& b = taken.variables()[v];
        EXPECT_EQ(b.name.view(), a.name.view());
        EXPECT_EQ(b.key, a.key);
        EXPECT_EQ(std::tie(b.root, b.offset, b.words, b.optional), std::tie(a.root, a.offset, a.words, a.optional));
    }
    ASSERT_EQ(taken.node_count(), layout.node_count());
    for (NodeId id = 0; id < layout.node_count(); ++id) {
        SCOPED_TRACE("node " + std::to_string(id));
        const Node& a = layout.node(id);
        const Node& b = taken.node(id);
        EXPECT_EQ(std::tie(b.kind, b.words, b.capacity, b.children, b.fields, b.offsets),
                  std::tie(a.kind, a.words, a.capacity, a.children, a.fields, a.offsets));
        ASSERT_EQ(b.list == nullptr, a.list == nullptr);
        if (a.list == nullptr) continue;
        EXPECT_NE(b.list, a.list);
        EXPECT_EQ(std::tie(b.list->ids, b.list->order, b.list->rank),
                  std::tie(a.list->ids, a.list->order, a.list->rank));
    }
    ASSERT_EQ(taken.texts().size(), layout.texts().size());
    for (std::uint32_t id = 0; id < layout.texts().size(); ++id)
        EXPECT_EQ(taken.texts().image(id), layout.texts().image(id));
    ASSERT_EQ(taken.elements().size(), layout.elements().size());
    for (std::uint32_t id = 0; id < layout.elements().size(); ++id) {
        EXPECT_EQ(taken.elements().image(id), layout.elements().image(id));
        EXPECT_EQ(taken.elements().placed_hash(id), layout.elements().placed_hash(id));
    }
}

// A layout learnt and widened on one thread, handed as a plan to another and taken there: the
// same layout in a family of that thread's own, which holds every state the first held without
// widening, in the same words (general words aside), decoded and fed the same.
TEST(SlotLayoutPlan, ALayoutTakenOnAnotherThreadHoldsTheSameStatesInTheSameWords) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        LayoutRef layout = learnt({row.learnt_from});
        // The second variable of another kind as well: a set of a text and an integer.
        const State more{row.next[0], Set({S("late"), I(40)})};
        for (const State* values : {&row.held, &row.next, &more}) held(layout, *values);

        const std::optional<LayoutPlan> plan = plan_of(*layout);
        ASSERT_TRUE(plan.has_value());
        std::optional<LayoutRef> taken;
        std::thread([&] { taken = layout_from(*plan); }).join();
        ASSERT_TRUE(taken.has_value());
        expect_same_layout(*layout, **taken);

        for (const State* values : {&row.held, &row.next, &more}) {
            SlotState here(layout);
            ASSERT_FALSE(encode_all(here, *values).has_value());
            SlotState again(*taken);
            ASSERT_FALSE(encode_all(again, *values).has_value());
            EXPECT_EQ((*taken)->version(), layout->version());
            for (std::uint32_t w = 0; w < layout->words(); ++w) {
                if (layout->general_index(w) != Layout::kNotGeneral) continue;
                EXPECT_EQ(again.words()[w], here.words()[w]) << "word " << w;
            }
            EXPECT_EQ(decode_all(again), *values);
            std::string fed, fed_again;
            feed_state(here, fed);
            feed_state(again, fed_again);
            EXPECT_EQ(fed_again, fed);
        }
    }
}

// The taken layout's tables and lists are its own: what grows in them (a new element within the
// mask, a new text) leaves the first layout's as they were, so each thread grows only its own.
TEST(SlotLayoutPlan, WhatGrowsInATakenLayoutStaysInIt) {
    const LayoutRef layout = learnt({{Set({I(1), I(2)}), S("a")}});
    const std::optional<LayoutPlan> plan = plan_of(*layout);
    ASSERT_TRUE(plan.has_value());
    const std::optional<LayoutRef> taken = layout_from(*plan);
    ASSERT_TRUE(taken.has_value());
    const State grown{Set({I(3)}), S("b")};
    LayoutRef grows = *taken;
    int widenings = 0;
    const SlotState state = held(grows, grown, &widenings);
    EXPECT_EQ(widenings, 1);
    EXPECT_EQ(grows, *taken); // the element within the mask: the same version
    EXPECT_EQ(decode_all(state), grown);
    EXPECT_EQ((*taken)->elements().size(), 3u);
    EXPECT_EQ(layout->elements().size(), 2u);
    EXPECT_EQ(layout->node(layout->variables()[0].root).list->ids.size(), 2u);
    EXPECT_EQ((*taken)->texts().size(), layout->texts().size() + 1);
}

} // namespace
} // namespace tavix::engine::slots::widen_test
