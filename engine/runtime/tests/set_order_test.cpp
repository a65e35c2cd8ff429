// Equal sets, maps and records iterate, compare and hash the same whatever order they were
// built in, also when element hashes collide in their low 32 bits or in all 64.
#include "test_values.hpp"

#include <algorithm>
#include <random>

namespace tavix::engine::runtime::set_order_test {
namespace {
using namespace test;

std::uint64_t low32_collide(std::uint64_t h) {
    return (h & 0xffffffff00000000ULL) | (h & 0x3);
}
std::uint64_t full_collide(std::uint64_t h) {
    return h & 0x3;
}
std::uint64_t one_bucket(std::uint64_t) {
    return 0x5555555555555555ULL;
}

struct HookCase {
    const char* name;
    CollectionHashHook hook;
};
const HookCase kHooks[] = {
    {"real hashes", nullptr},
    {"low 32 bits collide", &low32_collide},
    {"full 64-bit collisions", &full_collide},
    {"one collision bucket", &one_bucket},
};

// A mix of kinds, nested sets included, all distinct.
std::vector<Value> sample_elements(std::size_t n) {
    std::vector<Value> out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        switch (i % 5) {
        case 0:
            out.push_back(I(k));
            break;
        case 1:
            out.push_back(S("s" + std::to_string(k)));
            break;
        case 2:
            out.push_back(tup({I(k), B(k % 2 == 0)}));
            break;
        case 3:
            out.push_back(set({I(k), I(k + 1)}));
            break;
        default:
            out.push_back(var("V", I(k)));
            break;
        }
    }
    return out;
}

std::vector<std::vector<Value>> shuffled_orders(const std::vector<Value>& base, int count, std::mt19937_64& rng) {
    std::vector<std::vector<Value>> orders{base};
    auto reversed = base;
    std::reverse(reversed.begin(), reversed.end());
    orders.push_back(reversed);
    while (static_cast<int>(orders.size()) < count) {
        auto o = base;
        std::shuffle(o.begin(), o.end(), rng);
        orders.push_back(o);
    }
    return orders;
}

// The element sequence in iteration order, compared by identity of the stored values' texts.
std::vector<std::string> order_of(const Value& set_value) {
    std::vector<std::string> out;
    for (const Value& v : set_value.elements()) out.push_back(debug_text(v));
    return out;
}

TEST(SetOrder, EqualSetsIterateCompareAndHashTheSame) {
    for (const auto& hc : kHooks) {
        SCOPED_TRACE(hc.name);
        ScopedHashHook guard(hc.hook);
        std::mt19937_64 rng(42);
        for (std::size_t n : {2u, 17u, 200u, 1500u}) {
            if (hc.hook == &one_bucket && n > 200) continue; // one bucket is quadratic by design
            const auto elements = sample_elements(n);
            std::vector<Value> sets;
            for (const auto& order : shuffled_orders(elements, 6, rng)) {
                ValueSet s;
                // Detours through extra elements and erasures must not leave a trace either.
                for (std::size_t i = 0; i < order.size(); ++i) {
                    s.insert(order[i]);
                    if (i % 7 == 0) s.insert(S("extra" + std::to_string(i)));
                }
                for (std::size_t i = 0; i < order.size(); i += 7) s.erase(S("extra" + std::to_string(i)));
                sets.push_back(Value::set(std::move(s)));
            }
            const auto reference = order_of(sets[0]);
            ASSERT_EQ(reference.size(), n);
            for (const Value& s : sets) {
                ASSERT_EQ(order_of(s), reference);
                EXPECT_EQ(s, sets[0]);
                EXPECT_EQ(value_hash(s), value_hash(sets[0]));
                EXPECT_EQ(fingerprint(s), fingerprint(sets[0]));
                EXPECT_EQ(OrderedValue::compare(s, sets[0]), 0);
                for (std::size_t i = 0; i < n; i += 11) EXPECT_EQ(s.elements().at(i), sets[0].elements().at(i));
            }
            // Sets of these sets find each other.
            ValueSet outer;
            outer.insert(sets[1]);
            EXPECT_TRUE(outer.contains(sets[2]));
        }
    }
}

// The traversal follows the documented chunks of the hash; keys with equal 64-bit hashes
// follow the total order of values.
TEST(SetOrder, OrderFollowsHashChunksThenTotalOrder) {
    for (const auto& hc : kHooks) {
        SCOPED_TRACE(hc.name);
        ScopedHashHook guard(hc.hook);
        const Value s = set(sample_elements(700));
        const Value* prev = nullptr;
        for (const Value& v : s.elements()) {
            if (prev != nullptr) {
                const std::uint64_t a = hamt::traversal_key(collection_hash(value_hash(*prev)));
                const std::uint64_t b = hamt::traversal_key(collection_hash(value_hash(v)));
                ASSERT_LE(a, b);
                if (a == b) {
                    ASSERT_LT(OrderedValue::compare(*prev, v), 0);
                }
            }
            prev = &v;
        }
    }
}

TEST(SetOrder, LowBitsFirst) {
    using hamt::traversal_key;
    // Bits 0-4 of the hash decide first, smaller first; ties go to bits 5-9, and so on up to
    // bits 25-29, then bits 30-31, then the high half in the same way.
    EXPECT_LT(traversal_key(0x1), traversal_key(0x2));
    EXPECT_LT(traversal_key(0x20), traversal_key(0x1));
    EXPECT_LT(traversal_key(0x1), traversal_key(0x21));
    EXPECT_LT(traversal_key(1u << 30), traversal_key(1u << 29));
    EXPECT_LT(traversal_key(1ULL << 32), traversal_key(1u << 30));
    EXPECT_LT(traversal_key((1u << 30) | (1ULL << 32)), traversal_key(3u << 30));
    EXPECT_LT(traversal_key(0x100000000ULL), traversal_key(0x200000000ULL));
    EXPECT_LT(traversal_key(0x2000000000ULL), traversal_key(0x100000000ULL));
}

// Two different hashes ordered without their keys agree with their keys, for hashes that differ
// in one chunk only, in several, at either end of a chunk, and at random.
TEST(SetOrder, HashesAreOrderedAsTheirTraversalKeys) {
    using hamt::traversal_before;
    using hamt::traversal_key;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = {
        {0x1, 0x2},
        {0x20, 0x1},
        {0x1f, 0x20},
        {1u << 30, 1u << 29},
        {1ULL << 32, 3u << 30},
        {1ULL << 62, 1ULL << 63},
        {~0ULL, 0},
        {0x8000000000000000ULL, 0x7fffffffffffffffULL},
    };
    std::mt19937_64 rng(11);
    for (int k = 0; k < 2000; ++k) {
        const std::uint64_t a = rng();
        // Sharing a random number of low bits, so that every level is where some pair differs.
        const int shared = static_cast<int>(rng() % 64);
        const std::uint64_t low = shared == 0 ? 0 : a & (~0ULL >> (64 - shared));
        const std::uint64_t b = (rng() & ~(shared == 0 ? 0 : ~0ULL >> (64 - shared))) | low;
        if (a != b) pairs.emplace_back(a, b);
    }
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(::testing::Message() << std::hex << a << " " << b);
        EXPECT_EQ(traversal_before(a, b), traversal_key(a) < traversal_key(b));
        EXPECT_EQ(traversal_before(b, a), traversal_key(b) < traversal_key(a));
    }
}

TEST(SetOrder, EqualMapsAndRecordsIterateCompareAndHashTheSame) {
    for (const auto& hc : kHooks) {
        SCOPED_TRACE(hc.name);
        ScopedHashHook guard(hc.hook);
        std::mt19937_64 rng(5);
        const auto keys = sample_elements(400);
        std::vector<Value> maps;
        std::vector<Value> records;
        for (const auto& order : shuffled_orders(keys, 5, rng)) {
            ValueMap m;
            RecordMap r;
            for (const Value& k : order) {
                m.insert(k, S("old"));
                r.insert(Name("f" + debug_text(k)), S("old"));
            }
            for (const Value& k : order) {
                m.insert(k, tup({k}));
                r.insert(Name("f" + debug_text(k)), tup({k}));
            }
            maps.push_back(Value::map(std::move(m)));
            records.push_back(Value::record(std::move(r)));
        }
        for (const auto* group : {&maps, &records}) {
            const auto& g = *group;
            const std::string reference = debug_text(g[0]);
            for (const Value& v : g) {
                EXPECT_EQ(debug_text(v), reference);
                EXPECT_EQ(v, g[0]);
                EXPECT_EQ(value_hash(v), value_hash(g[0]));
                EXPECT_EQ(fingerprint(v), fingerprint(g[0]));
            }
        }
        for (const Value& k : keys) {
            const Value* found = maps[3].entries().find(k);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, tup({k}));
        }
    }
}

TEST(SetOrder, DifferentSetsDiffer) {
    for (const auto& hc : kHooks) {
        ScopedHashHook guard(hc.hook);
        auto a = sample_elements(50);
        auto b = a;
        b.back() = S("different");
        EXPECT_NE(set(a), set(b)) << hc.name;
        a.pop_back();
        EXPECT_NE(set(a), set(b)) << hc.name;
    }
}

} // namespace
} // namespace tavix::engine::runtime::set_order_test
