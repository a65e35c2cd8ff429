/*
 * Checks that states which differ by a renaming of interchangeable labels reduce to one canonical
 * form. SymmetryReducer::make turns lists of labels into numbered classes and a group of
 * permutations; from_value and canonicalize_state then put class and id pairs in place of labels,
 * and cmp orders the results. The helpers build inputs and expected values, and rename applies a
 * permutation to an ordinary value so that its form can be compared with the original's. One
 * random test compares the images of a state under the group, another compares the result with a
 * slow search written out here. Generators are local with constant seeds, so the tests share just
 * the reducer from three().
 */
#include "engine/checker/symmetry/canonicalize.hpp"
#include "engine/checker/symmetry/group.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/values.hpp"
#include "engine/runtime/vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace tavix::engine::checker::symmetry {
namespace {

using runtime::Value;

TEST(SymmetryGroup, HeapOrderAndClassProducts) {
    // The order is that of Heap's algorithm, not the lexicographic one, which would put {0, 2, 1}
    // second. The identity comes first.
    EXPECT_EQ(heap_orderings(3),
              (std::vector<std::vector<Id>>{{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}}));
    auto r = SymmetryReducer::make({{"A", "B", "C"}, {"X", "Y"}});
    ASSERT_TRUE(r.has_value());
    // 3! orders of the first class times 2! of the second make 12.
    EXPECT_EQ(r->group.permutations().size(), 12u);
    EXPECT_EQ(r->group.permutations().front(), (Permutation{{0, 1, 2}, {0, 1}}));
    // The first class varies slowest.
    EXPECT_EQ(r->group.permutations()[1], (Permutation{{0, 1, 2}, {1, 0}}));
    // With no classes the product is empty, which still holds one permutation, the identity. A
    // class of one label adds no choice either.
    auto none = SymmetryReducer::make({});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->group.permutations().size(), 1u);
    auto single = SymmetryReducer::make({{"P1"}});
    EXPECT_EQ(single->group.permutations().size(), 1u);
}

TEST(SymmetryReducer, MergesSortsAndNumbersClasses) {
    // The two lists share P2, so they become one class of three labels with 3! = 6 permutations,
    // not two classes with 2 * 2 = 4.
    auto merged = SymmetryReducer::make({{"P1", "P2"}, {"P2", "P3"}});
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->class_count, 1u);
    EXPECT_EQ(merged->group.permutations().size(), 6u);
    EXPECT_EQ(merged->sym_vals.at("P3").id, 2);

    // Numbers do not follow the order of the input: the class of P1 comes before that of Q1 though
    // it was given last, and Q1 gets id 0 though Q2 was listed first.
    auto ordered = SymmetryReducer::make({{"Q2", "Q1"}, {"P1"}});
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->sym_vals.at("P1").cls, 0);
    EXPECT_EQ(ordered->sym_vals.at("Q1").cls, 1);
    EXPECT_EQ(ordered->sym_vals.at("Q1").id, 0);
    EXPECT_EQ(ordered->sym_vals.at("Q2").id, 1);

    // A class number is a std::uint8_t, as sym below takes it, so it has 256 values and 257
    // classes must be refused rather than wrap round to 0.
    std::vector<std::vector<std::string>> many;
    for (int i = 0; i < 257; ++i) many.push_back({"L" + std::to_string(i)});
    EXPECT_EQ(SymmetryReducer::make(many).error(), "too many symmetry classes");
    std::vector<std::string> wide;
    for (int i = 0; i < 257; ++i) wide.push_back("E" + std::to_string(i));
    EXPECT_EQ(SymmetryReducer::make({wide}).error(), "symmetry class has too many elements");
}

// A label is a variant with no payload of interest; the reducer and rename both recognise it by
// its tag.
Value label(const std::string& l) {
    return Value::unit_variant(ir::Name(l));
}
Value rec(std::vector<std::pair<ir::Name, Value>> fields) {
    return Value::record_of(std::move(fields));
}

const SymmetryReducer& three() {
    // Built once, on the first call, and read by several tests, hence the const reference.
    static const SymmetryReducer r = *SymmetryReducer::make({{"P1", "P2", "P3"}});
    return r;
}

CanonValue sym(std::uint8_t c, Id i) {
    return CanonValue::sym(SymVal{c, i});
}

TEST(Canonicalize, TheWorkedCases) {
    const auto& r = three();
    // Wraps the value in a record of one field, so that its form is element 0 of the result.
    auto canon = [&](Value v) { return canonicalize_state(rec({{"v", std::move(v)}}), r); };

    auto m = canon(Value::map_of(
        {{label("P1"), Value::integer(0)}, {label("P2"), Value::integer(1)}, {label("P3"), Value::integer(0)}}));
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].kind, CanonValue::Kind::Map);
    // Items alternate key and value, so three entries make six. P2, the one key that holds 1, gets
    // id 0; P1 and P3, which hold 0, take ids 1 and 2.
    ASSERT_EQ(m[0].items.size(), 6u);
    EXPECT_EQ(cmp(m[0].items[0], sym(0, 0)), 0);
    EXPECT_EQ(cmp(m[0].items[1], CanonValue::plain(Value::integer(1))), 0);
    EXPECT_EQ(cmp(m[0].items[2], sym(0, 1)), 0);
    EXPECT_EQ(cmp(m[0].items[4], sym(0, 2)), 0);
    // The same state with the 1 moved to P1 and then to P3. Both are renamings of the map above
    // and must give its form.
    for (const auto& other :
         {Value::map_of(
              {{label("P1"), Value::integer(1)}, {label("P2"), Value::integer(0)}, {label("P3"), Value::integer(0)}}),
          Value::map_of({{label("P1"), Value::integer(0)},
                         {label("P2"), Value::integer(0)},
                         {label("P3"), Value::integer(1)}})}) {
        auto c = canon(other);
        EXPECT_EQ(cmp(c[0], m[0]), 0);
    }

    // Ids follow the place in the list, not the name: P3 stands first and gets 0, P1 gets 1.
    auto l = canon(Value::list_of({label("P3"), label("P1")}));
    ASSERT_EQ(l[0].kind, CanonValue::Kind::List);
    EXPECT_EQ(cmp(l[0].items[0], sym(0, 0)), 0);
    EXPECT_EQ(cmp(l[0].items[1], sym(0, 1)), 0);

    const auto s = canon(Value::set_of({label("P1"), label("P3")}));
    ASSERT_EQ(s[0].kind, CanonValue::Kind::Set);
    EXPECT_EQ(cmp(s[0].items[0], sym(0, 0)), 0);
    EXPECT_EQ(cmp(s[0].items[1], sym(0, 1)), 0);
    // With three interchangeable labels, a set of two of them has one form whichever label is left
    // out.
    for (auto pair : {std::pair{"P1", "P2"}, std::pair{"P2", "P3"}}) {
        auto c = canon(Value::set_of({label(pair.first), label(pair.second)}));
        EXPECT_EQ(cmp(c[0], s[0]), 0);
    }

    // No symmetric label occurs here, yet the result is still split into fields, ordered by name:
    // a = 1 comes before b = 2.
    auto plain = canonicalize_state(rec({{"b", Value::integer(2)}, {"a", Value::integer(1)}}), r);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(cmp(plain[0], CanonValue::plain(Value::integer(1))), 0);
}

TEST(CanonValues, Orders) {
    const auto& r = three();
    CanonValue a = from_value(Value::list_of({label("P1"), label("P2")}), r);
    CanonValue b = from_value(Value::list_of({label("P2")}), r);
    CanonValue c = from_value(Value::list_of({label("P1")}), r);
    // cmp looks at ids, and P1 against P2 decides before the lengths do. cmp_stable takes labels
    // of a class as equal, so a is greater for being longer, and the one-label lists c and b tie.
    EXPECT_LT(cmp(a, b), 0);
    EXPECT_GT(cmp_stable(a, b), 0);
    EXPECT_EQ(cmp_stable(c, b), 0);
    // A symmetric label sorts before a plain value, even a negative one.
    EXPECT_LT(cmp(sym(0, 2), CanonValue::plain(Value::integer(-5))), 0);
    // A set without symmetric labels is kept whole as one Plain value. In the next line the tag
    // alone makes a Sym, whatever the payload.
    EXPECT_EQ(from_value(Value::set_of({Value::integer(1), Value::integer(2)}), r).kind, CanonValue::Kind::Plain);
    EXPECT_EQ(from_value(Value::variant(ir::Name("P1"), Value::integer(3)), r).kind, CanonValue::Kind::Sym);
    CanonValue r1 = from_value(rec({{"x", label("P1")}, {"a", Value::integer(1)}}), r);
    ASSERT_EQ(r1.kind, CanonValue::Kind::Record);
    EXPECT_EQ(r1.names.front(), std::string_view("a"));
}

// Renames every symmetric label of a value.
Value rename(const Value& v, const std::map<std::string, std::string>& to) {
    using runtime::Kind;
    switch (v.kind()) {
    case Kind::Variant: {
        // A tag found in the map is replaced and its payload kept as it is. Another tag stays and
        // the renaming goes on inside, so Some(P1) becomes Some(P2) when P1 maps to P2.
        const auto& p = v.variant_payload();
        if (auto it = to.find(p.tag.str()); it != to.end()) return Value::variant(ir::Name(it->second), p.payload);
        return Value::variant(p.tag, rename(p.payload, to));
    }
    case Kind::Set: {
        // Elements are renamed first and the set is then built anew, so nothing rests on the order
        // they had under the old labels. Maps are treated the same way.
        std::vector<Value> out;
        for (const Value& e : v.elements()) out.push_back(rename(e, to));
        return Value::set_of(std::move(out));
    }
    case Kind::List:
    case Kind::Tuple: {
        std::vector<Value> out;
        for (const Value& e : v.items()) out.push_back(rename(e, to));
        return v.kind() == Kind::List ? Value::list_of(std::move(out)) : Value::tuple_of(std::move(out));
    }
    case Kind::Map: {
        std::vector<std::pair<Value, Value>> out;
        for (const auto& e : v.entries()) out.emplace_back(rename(e.key, to), rename(e.value, to));
        return Value::map_of(std::move(out));
    }
    case Kind::Record: {
        std::vector<std::pair<ir::Name, Value>> out;
        for (const auto& f : v.fields()) out.emplace_back(f.name, rename(f.value, to));
        return Value::record_of(std::move(out));
    }
    // Kinds without a case, integers among them, come back unchanged.
    default:
        return v;
    }
}

std::uint64_t canon_hash(const std::vector<CanonValue>& c) {
    // The count goes in before the values, and the values in field order, so equal forms feed the
    // hasher the same input.
    runtime::FingerprintHasher h;
    h.write_usize(c.size());
    for (const auto& v : c) v.hash(h);
    return h.finish();
}

// Random states over two classes: every image under the group canonicalizes to one form
// with one fingerprint.
TEST(Canonicalize, EveryGroupImageOfARandomStateHasOneForm) {
    const std::vector<std::string> ps = {"P1", "P2", "P3"}, qs = {"Q1", "Q2"};
    auto reducer = SymmetryReducer::make({ps, qs});
    ASSERT_TRUE(reducer.has_value());
    std::mt19937_64 rng(42);
    auto pick = [&](const std::vector<std::string>& from) { return label(from[rng() % from.size()]); };
    auto small = [&] { return Value::integer(static_cast<std::int64_t>(rng() % 3)); };

    for (int round = 0; round < 150; ++round) {
        std::vector<std::pair<Value, Value>> owner;
        // A label is left out with a chance of one in four, so the map is often partial, and its
        // values mix plain numbers with labels of the other class.
        for (const auto& p : ps)
            if (rng() % 4 != 0) owner.emplace_back(label(p), rng() % 2 ? small() : pick(qs));
        std::vector<Value> held;
        // The bound is drawn again at each check, so there are at most two draws: none in 1/3 of
        // the cases, one in 4/9, two in 2/9. The set then merges equal ones.
        for (int i = 0; i < static_cast<int>(rng() % 3); ++i) held.push_back(pick(qs));
        std::vector<Value> queue;
        for (int i = 0; i < static_cast<int>(rng() % 4); ++i) queue.push_back(Value::tuple_of({pick(ps), small()}));
        std::vector<Value> pairs;
        for (int i = 0; i < static_cast<int>(rng() % 3); ++i) pairs.push_back(Value::set_of({pick(ps), pick(qs)}));
        // Labels appear as map keys and values, in sets, in tuples within a list, in nested sets
        // and inside an ordinary variant, so that each of these shapes is renamed and
        // canonicalized.
        const Value state = rec({{"owner", Value::map_of(owner)},
                                 {"held", Value::set_of(held)},
                                 {"queue", Value::list_of(queue)},
                                 {"pairs", Value::set_of(pairs)},
                                 {"turn", Value::variant(ir::Name("Some"), pick(ps))},
                                 {"n", small()}});

        const auto base = canonicalize_state(state, *reducer);
        const std::uint64_t base_hash = canon_hash(base);
        for (const Permutation& perm : reducer->group.permutations()) {
            std::map<std::string, std::string> to;
            // Each tag is looked up once, so the renaming is simultaneous: {1, 0, 2} sends P1 to
            // P2 and P2 to P1 without chaining one into the other.
            for (std::size_t j = 0; j < ps.size(); ++j) to[ps[j]] = ps[perm[0][j]];
            for (std::size_t j = 0; j < qs.size(); ++j) to[qs[j]] = qs[perm[1][j]];
            const auto image = canonicalize_state(rename(state, to), *reducer);
            ASSERT_EQ(image.size(), base.size());
            for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(cmp(image[i], base[i]), 0) << round;
            // Forms that compare equal must also hash equal, or two images of a state would count
            // as different ones by fingerprint.
            ASSERT_EQ(canon_hash(image), base_hash) << round;
        }
    }
}

// The canonical form as the design states it: the state's smallest image over every
// candidate the greedy numbering leaves, compared one by one.
std::vector<CanonValue> by_every_candidate(const Value& record, const SymmetryReducer& reducer) {
    CanonValue whole = from_value(record, reducer);
    std::vector<CanonValue> f;
    if (whole.kind == CanonValue::Kind::Record) {
        f = std::move(whole.items);
    } else {
        // A record without symmetric labels does not come back as a Record, so its fields are
        // taken from the value itself and sorted by name, the order canonicalize_state gives them.
        std::vector<std::pair<ir::Name, Value>> fields;
        for (const auto& e : record.as_record()) fields.emplace_back(e.name, e.value);
        std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& field : fields) f.push_back(CanonValue::plain(field.second));
    }
    GreedyContext ctx(reducer.group.class_sizes);
    // Fields are offered in order until constrain returns true; the numbers it has settled by then
    // are what narrows the candidates below.
    if (!ctx.settled())
        for (const CanonValue& v : f)
            if (constrain(v, ctx)) break;
    std::vector<Permutation> candidates;
    // Keeps the permutations that agree with every number already given; an element without one
    // rules nothing out. In a group of 4! * 2! = 48, one numbered element of the class of four
    // leaves 3! * 2! = 12.
    for (Permutation& p : reducer.group.permutations()) {
        bool keeps = true;
        for (std::size_t c = 0; c < p.size(); ++c)
            for (std::size_t i = 0; i < p[c].size(); ++i)
                if (auto n = ctx.number(static_cast<std::uint8_t>(c), static_cast<Id>(i)); n && p[c][i] != *n)
                    keeps = false;
        if (keeps) candidates.push_back(std::move(p));
    }
    // Needs at least one candidate. best points into the vector, which must not grow from here on.
    const Permutation* best = &candidates.front();
    for (const Permutation& p : candidates)
        for (const CanonValue& v : f) {
            // The first field whose images differ decides, and later fields are not looked at. On
            // a full tie the earlier candidate stays, which changes nothing, as both give equal
            // images.
            const int c = cmp_images(v, p, *best);
            if (c == 0) continue;
            if (c < 0) best = &p;
            break;
        }
    // An empty result from permute leaves the field as it is.
    for (CanonValue& v : f)
        if (auto image = permute(v, *best)) v = std::move(*image);
    return f;
}

TEST(Canonicalize, TheFormIsTheSmallestImageOverEveryCandidate) {
    const std::vector<std::string> ps = {"P1", "P2", "P3", "P4"}, qs = {"Q1", "Q2"};
    auto reducer = SymmetryReducer::make({ps, qs});
    ASSERT_TRUE(reducer.has_value());
    std::mt19937_64 rng(7);
    auto pick = [&](const std::vector<std::string>& from) { return label(from[rng() % from.size()]); };
    // Just two values for up to four keys, so ties are frequent and the greedy numbering is often
    // left with several candidates to compare.
    auto small = [&] { return Value::integer(static_cast<std::int64_t>(rng() % 2)); };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::pair<Value, Value>> owner;
        for (const auto& p : ps)
            if (rng() % 4 != 0) owner.emplace_back(label(p), rng() % 3 ? small() : pick(qs));
        std::vector<Value> held, pairs;
        for (int i = 0; i < static_cast<int>(rng() % 3); ++i) held.push_back(pick(rng() % 2 ? ps : qs));
        // Both picks come from one class and may be the same label, which gives a set of one.
        for (int i = 0; i < static_cast<int>(rng() % 3); ++i) pairs.push_back(Value::set_of({pick(ps), pick(ps)}));
        const Value state =
            rec({{"owner", Value::map_of(owner)}, {"held", Value::set_of(held)}, {"pairs", Value::set_of(pairs)}});
        const auto got = canonicalize_state(state, *reducer);
        const auto want = by_every_candidate(state, *reducer);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(cmp(got[i], want[i]), 0) << "round " << round;
    }
}

// A class of twelve (a group of 479001600 renamings) is no harder than its state is.
TEST(Canonicalize, ALargeClassIsNeverListed) {
    std::vector<std::string> ps;
    for (int i = 1; i <= 12; ++i) ps.push_back("P" + std::to_string(i));
    auto reducer = SymmetryReducer::make({ps});
    ASSERT_TRUE(reducer.has_value());
    // 12! = 479001600. The size is known here without asking for the permutations.
    EXPECT_EQ(reducer->group.size(), std::optional<std::uint64_t>{479001600});
    std::mt19937_64 rng(3);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<Value, Value>> pc;
        std::vector<int> values;
        // Two values over twelve labels leave large ties: a split of six and six is unchanged by
        // 6! * 6! = 518400 renamings, and the single lock holder cuts that to 5! * 6! = 86400.
        for (std::size_t i = 0; i < ps.size(); ++i) values.push_back(static_cast<int>(rng() % 2));
        for (std::size_t i = 0; i < ps.size(); ++i) pc.emplace_back(label(ps[i]), Value::integer(values[i]));
        const Value lock = Value::set_of({label(ps[rng() % ps.size()])});
        const auto base = canonicalize_state(rec({{"pc", Value::map_of(pc)}, {"lock", lock}}), *reducer);
        // A random renaming of the same state.
        std::vector<std::string> shuffled = ps;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::map<std::string, std::string> to;
        // Shuffling only reorders the labels, so the mapping is one to one and no two map entries
        // merge.
        for (std::size_t i = 0; i < ps.size(); ++i) to[ps[i]] = shuffled[i];
        const Value renamed = rename(rec({{"pc", Value::map_of(pc)}, {"lock", lock}}), to);
        const auto image = canonicalize_state(renamed, *reducer);
        ASSERT_EQ(image.size(), base.size());
        for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(cmp(image[i], base[i]), 0) << round;
    }
}

TEST(CanonValues, LazySetsAreRefused) {
    // The power set is refused although it holds no symmetric label: from_value throws rather than
    // treat it as plain.
    EXPECT_THROW(from_value(Value::power_set(Value::set_of({Value::integer(1)})), three()), runtime::Panic);
}

} // namespace
} // namespace tavix::engine::checker::symmetry
