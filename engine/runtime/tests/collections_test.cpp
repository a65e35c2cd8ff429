#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "test_values.hpp"

#include <map>
#include <random>
#include <set>

namespace tavix::engine::runtime {
namespace {
using namespace test;

std::uint64_t low32_collide(std::uint64_t h) {
    return (h & 0xffffffff00000000ULL) | (h & 0x3);
}
std::uint64_t full_collide(std::uint64_t h) {
    return h & 0x3;
}

TEST(ValueSet, InsertFindEraseAndPositions) {
    ValueSet s;
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.insert(I(1)));
    EXPECT_TRUE(s.insert(S("x")));
    EXPECT_FALSE(s.insert(I(1)));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.contains(S("x")));
    EXPECT_FALSE(s.contains(S("y")));
    EXPECT_EQ(&s.at(0), &*s.begin());
    EXPECT_TRUE(s.erase(I(1)));
    EXPECT_FALSE(s.erase(I(1)));
    EXPECT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.erase(S("x")));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.begin(), s.end());
}

TEST(ValueSet, CopiesAreUnchangedByLaterChanges) {
    ValueSet a;
    for (int i = 0; i < 1000; ++i) a.insert(I(i));
    const ValueSet before = a;
    EXPECT_TRUE(a.shares_structure_with(before));
    a.insert(I(5000));
    a.erase(I(7));
    EXPECT_EQ(before.size(), 1000u);
    EXPECT_TRUE(before.contains(I(7)));
    EXPECT_FALSE(before.contains(I(5000)));
    EXPECT_EQ(a.size(), 1000u);
    EXPECT_FALSE(a.contains(I(7)));
    EXPECT_TRUE(a.contains(I(5000)));
}

// Random inserts and erases against a plain model, with and without forced collisions.
TEST(ValueSet, RandomOperationsMatchAModel) {
    for (CollectionHashHook hook : {CollectionHashHook{nullptr}, &low32_collide, &full_collide}) {
        ScopedHashHook guard(hook);
        std::mt19937_64 rng(7);
        ValueSet s;
        std::vector<ValueSet> snapshots;
        std::vector<std::set<int>> models;
        std::set<int> model;
        for (int step = 0; step < 4000; ++step) {
            const int k = static_cast<int>(rng() % 300);
            if (rng() % 3 == 0) {
                EXPECT_EQ(s.erase(I(k)), model.erase(k) == 1);
            } else {
                EXPECT_EQ(s.insert(I(k)), model.insert(k).second);
            }
            if (step % 500 == 0) {
                snapshots.push_back(s);
                models.push_back(model);
            }
        }
        ASSERT_EQ(s.size(), model.size());
        std::set<int> seen;
        std::size_t pos = 0;
        for (const Value& v : s) {
            EXPECT_TRUE(seen.insert(static_cast<int>(v.int_value())).second);
            EXPECT_EQ(s.at(pos++), v);
        }
        EXPECT_EQ(seen, model);
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            std::set<int> got;
            for (const Value& v : snapshots[i]) got.insert(static_cast<int>(v.int_value()));
            EXPECT_EQ(got, models[i]);
        }
    }
}

// An entry found by its word and taken where it is leaves what erasing its element leaves, in
// the same order, for shared and unshared sets; an entry below the top node or a set's only
// entry is refused and nothing changes.
TEST(ValueSet, AnEntryFoundByItsWordIsTakenAsEraseTakesIt) {
    auto build = [](int n) {
        ValueSet s;
        for (int k = 0; k < n; ++k) s.insert(k % 2 == 0 ? I(k) : S("m" + std::to_string(k)));
        return s;
    };
    auto listed = [](const ValueSet& s) { return std::vector<Value>(s.begin(), s.end()); };
    for (CollectionHashHook hook : {CollectionHashHook{nullptr}, &low32_collide}) {
        ScopedHashHook guard(hook);
        for (int n : {1, 2, 5, 12, 32}) {
            SCOPED_TRACE(::testing::Message() << "size " << n << (hook ? ", colliding" : ""));
            const ValueSet s = build(n);
            int taken = 0;
            for (const Value& v : listed(s)) {
                ValueSet want = s;
                EXPECT_TRUE(want.erase(v));
                for (bool shared : {true, false}) {
                    ValueSet got = shared ? s : build(n);
                    const Value probe = shared ? v : *got.find(v); // the element's own word in `got`
                    const ValueSet::Entry* e = got.find_same(probe);
                    ASSERT_NE(e, nullptr);
                    if (got.erase_found(e)) {
                        taken += shared;
                        EXPECT_EQ(listed(got), listed(want));
                        EXPECT_EQ(got.size(), want.size());
                        EXPECT_FALSE(got.contains(v));
                    } else {
                        EXPECT_EQ(listed(got), listed(s));
                    }
                }
            }
            EXPECT_EQ(listed(s), listed(build(n)));
            if (n == 1) {
                EXPECT_EQ(taken, 0); // the only entry
            } else if (!hook) {
                EXPECT_GT(taken, 0);
            }
        }
    }
}

// The runs of entries give every element once, in set order, each run's entries side by side
// (a set without sub-tries is one run, and sub-tries and collision nodes end runs), and the
// element at each position is the walk's.
TEST(ValueSet, RunsOfEntriesGiveTheSetInOrder) {
    for (CollectionHashHook hook : {CollectionHashHook{nullptr}, &low32_collide, &full_collide}) {
        ScopedHashHook guard(hook);
        for (int n : {0, 1, 3, 20, 300}) {
            SCOPED_TRACE(::testing::Message() << "size " << n << (hook ? ", colliding" : ""));
            ValueSet s;
            for (int k = 0; k < n; ++k) s.insert(k % 3 == 0 ? S("m" + std::to_string(k)) : I(k));
            std::vector<Value> walked;
            std::size_t runs = 0;
            s.for_each_run([&](const ValueSet::Entry* first, const ValueSet::Entry* last) {
                ASSERT_LT(first, last); // no empty run
                ++runs;
                for (const ValueSet::Entry* e = first; e != last; ++e) walked.push_back(e->elem);
            });
            const std::vector<Value> listed(s.begin(), s.end());
            ASSERT_EQ(walked.size(), listed.size());
            for (std::size_t k = 0; k < listed.size(); ++k) {
                EXPECT_TRUE(walked[k].identical(listed[k]));
                EXPECT_TRUE(s.at(k).identical(listed[k])); // by position too, with and without sub-tries
            }
            if (n == 1) {
                EXPECT_EQ(runs, 1u);
            } else if (n == 300) {
                EXPECT_GT(runs, 1u);
            }
            // A set without sub-tries is also the one run its top node holds.
            const ValueSet::Entry* first = nullptr;
            const ValueSet::Entry* last = nullptr;
            const bool single = s.single_run(first, last);
            if (n == 1) {
                EXPECT_TRUE(single);
            } else if (n == 0 || n == 300 || hook != nullptr) {
                EXPECT_FALSE(single); // empty, or with sub-tries (colliding chunks at the top node)
            }
            if (single) {
                ASSERT_EQ(static_cast<std::size_t>(last - first), listed.size());
                for (std::size_t k = 0; k < listed.size(); ++k) EXPECT_TRUE(first[k].elem.identical(listed[k]));
            }
        }
    }
}

TEST(ValueMap, InsertReplacesValueInPlace) {
    ValueMap m;
    EXPECT_TRUE(m.insert(I(1), S("a")));
    EXPECT_TRUE(m.insert(I(2), S("b")));
    EXPECT_FALSE(m.insert(I(1), S("c")));
    ASSERT_NE(m.find(I(1)), nullptr);
    EXPECT_EQ(*m.find(I(1)), S("c"));
    EXPECT_EQ(m.find(I(3)), nullptr);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_TRUE(m.erase(I(2)));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(0).key, I(1));
}

TEST(ValueMap, RandomOperationsMatchAModel) {
    for (CollectionHashHook hook : {CollectionHashHook{nullptr}, &full_collide}) {
        ScopedHashHook guard(hook);
        std::mt19937_64 rng(11);
        ValueMap m;
        std::map<int, int> model;
        for (int step = 0; step < 3000; ++step) {
            const int k = static_cast<int>(rng() % 200);
            const int v = static_cast<int>(rng() % 1000);
            if (rng() % 4 == 0) {
                EXPECT_EQ(m.erase(I(k)), model.erase(k) == 1);
            } else {
                EXPECT_EQ(m.insert(I(k), I(v)), !model.contains(k));
                model[k] = v;
            }
        }
        ASSERT_EQ(m.size(), model.size());
        for (const auto& [k, v] : model) {
            ASSERT_NE(m.find(I(k)), nullptr);
            EXPECT_EQ(*m.find(I(k)), I(v));
        }
    }
}

TEST(RecordMap, FieldsByName) {
    RecordMap r = RecordMap::of({{Name("a"), I(1)}, {Name("a field name that is long"), I(2)}});
    EXPECT_EQ(r.size(), 2u);
    ASSERT_NE(r.find("a"), nullptr);
    EXPECT_EQ(*r.find("a"), I(1));
    EXPECT_EQ(*r.find("a field name that is long"), I(2));
    EXPECT_EQ(r.find("b"), nullptr);
    EXPECT_FALSE(r.insert(Name("a"), I(3)));
    EXPECT_EQ(*r.find("a"), I(3));
    EXPECT_TRUE(r.erase("a"));
    EXPECT_FALSE(r.contains("a"));
}

TEST(Collections, EqualityIsByContent) {
    EXPECT_EQ(ValueSet::of({I(1), I(2)}), ValueSet::of({I(2), I(1)}));
    EXPECT_NE(ValueSet::of({I(1), I(2)}), ValueSet::of({I(1), I(3)}));
    EXPECT_NE(ValueSet::of({I(1)}), ValueSet::of({I(1), I(3)}));
    EXPECT_EQ(ValueMap::of({{I(1), I(2)}}), ValueMap::of({{I(1), I(2)}}));
    EXPECT_NE(ValueMap::of({{I(1), I(2)}}), ValueMap::of({{I(1), I(3)}}));
    EXPECT_NE(ValueMap::of({{I(1), I(2)}}), ValueMap::of({{I(2), I(2)}}));
    EXPECT_EQ(RecordMap::of({{Name("a"), I(1)}, {Name("b"), I(2)}}),
              RecordMap::of({{Name("b"), I(2)}, {Name("a"), I(1)}}));
    EXPECT_NE(RecordMap::of({{Name("a"), I(1)}}), RecordMap::of({{Name("b"), I(1)}}));
}

TEST(Collections, SubsetTest) {
    const ValueSet small = ValueSet::of({I(1), I(2)});
    const ValueSet big = ValueSet::of({I(1), I(2), I(3)});
    EXPECT_TRUE(small.is_subset_of(big));
    EXPECT_FALSE(big.is_subset_of(small));
    EXPECT_TRUE(ValueSet().is_subset_of(small));
    EXPECT_TRUE(small.is_subset_of(small));
}

// Map keys hashed, found normal and compared by their words (`word_run_keys`) give what the
// general walk gives: every key is built twice (equal cells, not one), the hash forced to
// collide so that different keys meet in the comparison, a key of cells, of a heap integer, of
// an infinite set, an empty one, a nested one, a list of more than one leaf, a lazy element.
TEST(WordRunKeys, KeysHashCompareAndNormalizeAsTheGeneralWalk) {
    constexpr std::int64_t k2p60 = std::int64_t{1} << 60;
    using Build = Value (*)();
    const Build keys[] = {
        [] {
            return tup({I(1), I(2)});
        },
        [] {
            return tup({I(2), I(1)});
        },
        [] {
            return tup({I(1), I(2), I(3)});
        },
        [] {
            return lst({I(1), I(2)});
        },
        [] {
            return tup({I(-5), B(true)});
        },
        [] {
            return tup({I(-5), B(false)});
        },
        [] {
            return tup({I(k2p60), I(1)});
        },
        [] {
            return tup({I(k2p60 + 1), I(1)});
        },
        [] {
            return tup({S("a"), I(1)});
        },
        [] {
            return tup({I(1), S("a")});
        },
        [] {
            return tup({Value::infinite_int(), I(0)});
        },
        [] {
            return tup({Value::infinite_nat(), I(0)});
        },
        [] { return tup({}); },
        [] {
            return tup({tup({I(1)}), I(1)});
        },
        [] {
            std::vector<Value> items;
            for (int i = 0; i < 40; ++i) items.push_back(I(i));
            return lst(std::move(items));
        },
        [] {
            return tup({I(1), iv(1, 3)});
        },
    };
    const auto fed = [](const Value& v) {
        ValueHasher h;
        hash_feed(v, h);
        return h.finish();
    };
    const Value absent[] = {tup({I(9), I(9)}), lst({I(2), I(1)}), tup({I(1)}), tup({S("b"), I(1)})};
    for (const bool runs : {false, true}) {
        FastPaths paths;
        paths.word_run_keys = runs;
        const ScopedFastPaths scoped(paths);
        for (CollectionHashHook hook : {CollectionHashHook{nullptr}, &full_collide}) {
            SCOPED_TRACE(::testing::Message() << "runs " << runs << " colliding " << (hook != nullptr));
            const ScopedHashHook guard(hook);
            ValueMap m;
            for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_TRUE(m.insert(keys[i](), I(static_cast<int>(i))));
            for (std::size_t i = 0; i < std::size(keys); ++i) {
                const Value key = keys[i]();
                SCOPED_TRACE(display_text(key));
                EXPECT_EQ(value_hash(key), fed(key));
                const Value* found = m.find(key);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->int_value(), static_cast<std::int64_t>(i));
                auto normal = Value::normalize(key);
                ASSERT_TRUE(normal.has_value());
                // Only the lazy element is built again (and compared only without the forced
                // collisions: the last range expanded is kept, hashed as it was then).
                const bool lazy = i + 1 == std::size(keys);
                EXPECT_EQ(normal->identical(key), !lazy);
                if (!lazy || hook == nullptr) {
                    EXPECT_EQ(*normal, key);
                }
            }
            for (const Value& key : absent) {
                SCOPED_TRACE(display_text(key));
                EXPECT_EQ(m.find(key), nullptr);
            }
            // An equal key put again replaces its entry.
            EXPECT_FALSE(m.insert(keys[0](), I(100)));
            EXPECT_EQ(m.size(), std::size(keys));
            EXPECT_EQ(m.find(keys[0]())->int_value(), 100);
        }
    }
}

} // namespace
} // namespace tavix::engine::runtime
