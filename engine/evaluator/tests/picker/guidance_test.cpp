/*
 * Checks the pieces that steer choices during a replay. A binding's name is looked up in the
 * guide's pins, resolve_pick turns a recorded name into an element of the domain, and the outcome
 * is recorded in the guide's stats, where a rejection can carry the text from
 * describe_pick_domain. Stats of separate runs are then combined with absorb. Expected texts that
 * list elements take their order from the set under test.
 */
#include "engine/evaluator/guidance.hpp"

#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::evaluator {
namespace {

using runtime::Value;

Value unit_variant(const char* tag) {
    return Value::unit_variant(tag);
}

// The display texts of a set's elements in its iteration order.
std::vector<std::string> in_set_order(const Value& set) {
    std::vector<std::string> out;
    // A variant is shown by its bare tag and any payload is dropped. That fits domains of
    // payload-free variants; the mixed case below needs display_text for each element and builds
    // its own list.
    for (const Value& v : set.elements())
        out.push_back(v.is(runtime::Kind::Variant) ? std::string(v.variant_payload().tag.view())
                                                   : runtime::display_text(v));
    return out;
}

// Joins at most n items and accepts an n beyond the end: {a, b, c} with n = 2 gives "a, b", and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

TEST(DescribePickDomain, Forms) {
    std::vector<Value> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(Value::integer(i));
    const Value one_to_ten = Value::set_of(ten);
    EXPECT_EQ(describe_pick_domain(one_to_ten),
              "a set of " + joined(in_set_order(one_to_ten), 8) + ", … (10 in total)");

    // Eight is the boundary: eight elements are all listed with no ellipsis or total, while the
    // ten above are cut after the eighth.
    std::vector<Value> eight(ten.begin(), ten.begin() + 8);
    const Value up_to_eight = Value::set_of(eight);
    EXPECT_EQ(describe_pick_domain(up_to_eight), "a set of " + joined(in_set_order(up_to_eight), 8));

    EXPECT_EQ(describe_pick_domain(Value::set_of({})), "a set of ");
    // The form of the value decides, not its elements: this interval holds the same integers as
    // one_to_ten but gets the general text, as does a value that is not a set.
    EXPECT_EQ(describe_pick_domain(Value::interval(1, 10)), "the spec's pick domain");
    EXPECT_EQ(describe_pick_domain(Value::integer(3)), "the spec's pick domain");

    const Value ab = Value::set_of({unit_variant("A"), unit_variant("B")});
    EXPECT_EQ(describe_pick_domain(ab), "a sum type whose constructors are " + joined(in_set_order(ab), 8));

    // One variant with a payload is enough to change the wording from a sum type to a plain set.
    const Value mixed = Value::set_of({unit_variant("A"), unit_variant("B"), Value::variant("C", Value::integer(1))});
    EXPECT_EQ(describe_pick_domain(mixed).rfind("a set of ", 0), 0u);
    EXPECT_NE(describe_pick_domain(mixed).find("A"), std::string::npos);
    EXPECT_EQ(
        describe_pick_domain(mixed), "a set of " + [&] {
            std::vector<std::string> items;
            for (const Value& v : mixed.elements()) items.push_back(runtime::display_text(v));
            return joined(items, 8);
        }());
}

TEST(ResolvePick, OnlyANameAgainstAConcreteSetOfPayloadFreeVariants) {
    // A pick resolves only if it is a string equal to the tag of a payload-free variant in the
    // set. Unknown names, integers and interval domains give no value, and so does C, although its
    // tag is present.
    const Value ab = Value::set_of({unit_variant("A"), unit_variant("B"), Value::variant("C", Value::integer(1))});
    EXPECT_EQ(resolve_pick(Value::str("A"), ab), unit_variant("A"));
    EXPECT_EQ(resolve_pick(Value::str("B"), ab), unit_variant("B"));
    EXPECT_FALSE(resolve_pick(Value::str("C"), ab)) << "C carries a payload";
    EXPECT_FALSE(resolve_pick(Value::str("D"), ab));
    EXPECT_FALSE(resolve_pick(Value::integer(1), ab));
    EXPECT_FALSE(resolve_pick(Value::str("A"), Value::interval(1, 3)));
    // A payload of an empty list is not a payload-free constructor.
    EXPECT_FALSE(resolve_pick(Value::str("E"), Value::set_of({Value::variant("E", Value::list_of({}))})));
}

// How the choice operator uses the guide: a pinned binding and a rejected one.
TEST(ReplayGuidance, PinAndRejectAsTheChoiceRecordsThem) {
    ReplayGuidance guide;
    guide.pins.emplace("x", Value::integer(2));
    guide.pins.emplace("kind", Value::str("B"));
    guide.pins.emplace("y", Value::integer(9));
    const Value domain = Value::interval(1, 3);
    const Value kinds = Value::set_of({unit_variant("A"), unit_variant("B")});

    // pin gives a null pointer for a name without a pin, so the test must stop here before the
    // dereference below.
    ASSERT_NE(guide.pin("x"), nullptr);
    EXPECT_EQ(*guide.pin("x"), Value::integer(2));
    EXPECT_EQ(guide.pin("z"), nullptr);
    EXPECT_EQ(resolve_pick(*guide.pin("kind"), kinds), unit_variant("B"));

    guide.stats.record_pinned("x");
    guide.stats.record_pinned("kind");
    // The pin for y is 9, outside 1..3, so it counts as rejected. This one call fills the list of
    // names, the count and the pair of name and domain text.
    guide.stats.record_rejected_in("y", describe_pick_domain(domain));
    guide.stats.record_missing_pick("z");

    EXPECT_EQ(guide.stats.pinned, (std::vector<std::string>{"x", "kind"}));
    EXPECT_EQ(guide.stats.pinned_count, 2u);
    EXPECT_EQ(guide.stats.rejected, std::vector<std::string>{"y"});
    EXPECT_EQ(guide.stats.rejected_count, 1u);
    ASSERT_EQ(guide.stats.rejected_in.size(), 1u);
    EXPECT_EQ(guide.stats.rejected_in[0], (std::pair<std::string, std::string>{"y", "the spec's pick domain"}));
    EXPECT_EQ(guide.stats.missing_pick_count, 1u);
}

TEST(ReplayGuidance, AllowedActions) {
    ReplayGuidance guide;
    EXPECT_TRUE(guide.allows("anything"));
    guide.allowed_actions = std::vector<std::string>{"send", "receive"};
    EXPECT_TRUE(guide.allows("send"));
    EXPECT_FALSE(guide.allows("crash"));
    // An empty list differs from an unset one: unset allows any action, empty allows none.
    guide.allowed_actions = std::vector<std::string>{};
    EXPECT_FALSE(guide.allows("send"));
}

TEST(GuidanceStats, RecordersCountTheirLists) {
    GuidanceStats stats;
    stats.record_unsupported("u");
    stats.record_missing_pick("m");
    stats.record_missing_pick_budget_exceeded("m");
    stats.record_rejected("r");
    EXPECT_EQ(stats.unsupported_count, 1u);
    EXPECT_EQ(stats.missing_pick_count, 1u);
    EXPECT_EQ(stats.rejected_count, 1u);
    EXPECT_EQ(stats.missing_pick_budget_exceeded, std::vector<std::string>{"m"});
    EXPECT_TRUE(stats.rejected_in.empty()) << "a plain rejection has no description";
    EXPECT_EQ(stats.pinned_count + stats.explored + stats.pruned, 0u);
}

TEST(GuidanceStats, AbsorbAddsCountersAndAppendsLists) {
    GuidanceStats a, b;
    a.record_pinned("a1");
    a.record_pinned("a2");
    for (const char* n : {"b1", "b2", "b3"}) b.record_pinned(n);
    b.record_rejected_in("r", "a set of 1");
    b.record_missing_pick_budget_exceeded("m");
    a.explored = 4;
    b.explored = 5;
    b.pruned = 2;
    b.step_budget_exceeded = true;

    // Names from b follow those already in a, so 2 + 3 pins keep their order. Counters add up, 4 +
    // 5 = 9 for explored, and the budget flag becomes true because b has it set.
    a.absorb(b);
    EXPECT_EQ(a.pinned_count, 5u);
    EXPECT_EQ(a.pinned, (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3"}));
    EXPECT_EQ(a.rejected_count, 1u);
    EXPECT_EQ(a.rejected_in.size(), 1u);
    EXPECT_EQ(a.missing_pick_budget_exceeded, std::vector<std::string>{"m"});
    EXPECT_EQ(a.explored, 9u);
    EXPECT_EQ(a.pruned, 2u);
    EXPECT_TRUE(a.step_budget_exceeded);

    GuidanceStats c;
    // Absorbing untouched stats must leave the flag false, so absorb may not set it
    // unconditionally.
    c.absorb(GuidanceStats{});
    EXPECT_FALSE(c.step_budget_exceeded);

    // Summing a run's stats into themselves doubles them.
    a.absorb(a);
    // Source and target are the same object here, so the list being read is also the one that
    // grows. The five names must be appended exactly once, giving 10.
    EXPECT_EQ(a.pinned.size(), 10u);
    EXPECT_EQ(a.pinned_count, 10u);
}

} // namespace
} // namespace tavix::engine::evaluator
