#include "nondet_test_support.hpp"

#include <deque>
#include <functional>
#include <map>

namespace tavix::engine::nondet {
namespace {
using namespace test;

using Path = std::vector<std::string>; // the positions picked, in order, over all steps

// A model of a search: `steps` steps, each picking once from every domain that `domains`
// gives for the path so far (so later shapes may depend on earlier values).
using DomainsOf = std::function<std::vector<Bounds>(std::size_t step, const Path& path)>;

struct Search {
    std::size_t steps;
    DomainsOf domains;
    // Called at every leaf with the picker that reached it; may steal from it.
    std::function<void(BacktrackingPicker&)> at_leaf = [](BacktrackingPicker&) {};
    // Called after every committed step that is not a leaf.
    std::function<void(BacktrackingPicker&)> at_node = [](BacktrackingPicker&) {};
    std::vector<Path> leaves = {};

    // Depth-first from the start, the model checker's way: run a step, commit it, go deeper,
    // then step back for the step's next combination.
    void run(BacktrackingPicker& picker, std::size_t step = 0, Path path = {}) {
        if (step == steps) {
            leaves.push_back(path);
            at_leaf(picker);
            return;
        }
        do {
            Path here = path;
            bool empty = false;
            for (const Bounds& b : domains(step, path)) {
                auto s = picker.pick(b);
                ASSERT_TRUE(s.has_value());
                if (!*s) {
                    empty = true; // this step has no successor here
                    break;
                }
                here.push_back(pos((*s)->indexes));
            }
            picker.step_forward();
            if (!empty && step + 1 < steps) at_node(picker);
            if (!empty) run(picker, step + 1, here);
        } while (picker.step_back());
    }
};

// Every combination, by brute force over the same model.
std::vector<Path> all_paths(std::size_t steps, const DomainsOf& domains) {
    std::vector<Path> out;
    std::function<void(std::size_t, Path)> go = [&](std::size_t step, Path path) {
        if (step == steps) {
            out.push_back(path);
            return;
        }
        std::vector<Path> partial{path};
        for (const Bounds& b : domains(step, path)) {
            std::vector<Path> next;
            for (const Path& p : partial) {
                if (cardinality(b) == std::optional<std::uint64_t>{0}) continue;
                Indexes i = zero(b);
                do {
                    Path q = p;
                    q.push_back(pos(i));
                    next.push_back(q);
                } while (!wrapped_increment(i));
            }
            partial = std::move(next);
        }
        for (const Path& p : partial) go(step + 1, p);
    };
    go(0, {});
    return out;
}

struct Shape {
    const char* name;
    std::size_t steps;
    DomainsOf domains;
};

std::vector<Shape> shapes() {
    return {
        {"one scalar", 1, [](std::size_t, const Path&) { return std::vector<Bounds>{N(4)}; }},
        {"two scalars", 1,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{N(2), N(3)};
         }},
        {"composite", 1,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{C({N(2), N(3)}), N(2)};
         }},
        {"ones between", 1,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{N(1), N(3), N(1), N(2)};
         }},
        {"empty composite", 1,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{C({}), N(3)};
         }},
        {"two steps", 2,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{N(2), N(2)};
         }},
        {"three steps, no choice in the middle", 3,
         [](std::size_t step, const Path&) { return step == 1 ? std::vector<Bounds>{} : std::vector<Bounds>{N(3)}; }},
        // Later domains depend on earlier values: a value of 0 opens a wider choice.
        {"dependent shapes", 2,
         [](std::size_t step, const Path& path) {
             if (step == 0) return std::vector<Bounds>{N(3)};
             return path[0] == "0" ? std::vector<Bounds>{N(3), C({N(2), N(2)})} : std::vector<Bounds>{N(2)};
         }},
        {"three domains with a composite", 1,
         [](std::size_t, const Path&) {
             return std::vector<Bounds>{N(3), N(2), C({N(1), N(2)})};
         }},
    };
}

std::map<Path, int> counts(const std::vector<Path>& paths) {
    std::map<Path, int> out;
    for (const Path& p : paths) ++out[p];
    return out;
}

TEST(BacktrackingPicker, VisitsEveryCombinationOnceInCounterOrder) {
    for (const Shape& shape : shapes()) {
        Search search{shape.steps, shape.domains};
        BacktrackingPicker picker;
        search.run(picker);
        EXPECT_EQ(search.leaves, all_paths(shape.steps, shape.domains)) << shape.name;
        EXPECT_FALSE(picker.step_back()) << shape.name;
        EXPECT_TRUE(picker.choices().empty()) << shape.name;
    }
}

// Thief plus victim enumerate every combination exactly once, however often and wherever
// work is stolen (also from thieves).
TEST(BacktrackingPicker, StealSplitsTheWorkWithoutLossOrRepeat) {
    for (const Shape& shape : shapes()) {
        for (int every : {1, 2, 3, 5}) {
            std::deque<BacktrackingPicker> queue(1);
            Search search{shape.steps, shape.domains};
            int leaf = 0;
            search.at_leaf = [&](BacktrackingPicker& p) {
                if (++leaf % every != 0) return;
                if (auto thief = p.steal()) queue.push_back(std::move(*thief));
            };
            std::size_t pickers = 0;
            while (!queue.empty()) {
                BacktrackingPicker p = std::move(queue.front());
                queue.pop_front();
                ++pickers;
                search.run(p);
            }
            const auto got = counts(search.leaves);
            const auto want = counts(all_paths(shape.steps, shape.domains));
            EXPECT_EQ(got, want) << shape.name << ", steal at every " << every << " leaves";
            if (every == 1 && want.size() > 1) {
                EXPECT_GT(pickers, 1u) << shape.name;
            }
        }
    }
}

// The same property over generated shapes (domain sizes derived from the path so far, some
// empty) and stealing at random leaves and inner nodes.
TEST(BacktrackingPicker, StealPropertyOverGeneratedShapes) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        const std::size_t steps = 1 + seed % 3;
        DomainsOf domains = [seed](std::size_t step, const Path& path) {
            std::uint64_t h = squares64(seed * 1000 + step);
            for (const std::string& p : path) h = squares64(h ^ std::hash<std::string>{}(p));
            std::vector<Bounds> out;
            const std::size_t count = h % 3;
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t r = squares64(h + k);
                if (r % 7 == 0)
                    out.push_back(C({N(1 + r % 2), N(1 + (r >> 8) % 3)}));
                else
                    out.push_back(N(r % 11 == 0 ? 0 : 1 + r % 3)); // now and then empty
            }
            return out;
        };
        Rng coin(seed);
        std::deque<BacktrackingPicker> queue(1);
        Search search{steps, domains};
        auto maybe_steal = [&](BacktrackingPicker& p) {
            if (coin.next_u64() % 3 != 0) return;
            if (auto thief = p.steal()) queue.push_back(std::move(*thief));
        };
        search.at_leaf = maybe_steal;
        search.at_node = maybe_steal;
        while (!queue.empty()) {
            BacktrackingPicker p = std::move(queue.front());
            queue.pop_front();
            search.run(p);
        }
        EXPECT_EQ(counts(search.leaves), counts(all_paths(steps, domains))) << "seed " << seed;
    }
}

TEST(BacktrackingPicker, StealTakesTheFirstPointThatCanStillAdvance) {
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(1)).value()); // at its maximum already
    ASSERT_TRUE(picker.pick(N(3)).value());
    ASSERT_TRUE(picker.pick(N(2)).value());
    picker.step_forward();
    auto thief = picker.steal();
    ASSERT_TRUE(thief);
    ASSERT_EQ(thief->choices().size(), 2u);
    EXPECT_EQ(pos(thief->choices()[1].indexes), "1");
    EXPECT_FALSE(thief->choices()[1].exhausted);
    EXPECT_TRUE(thief->stack().empty());
    EXPECT_EQ(thief->position(), 0u);
    EXPECT_EQ(thief->base(), 0u);
    EXPECT_TRUE(picker.choices()[1].exhausted);
    EXPECT_EQ(pos(picker.choices()[1].indexes), "0");

    // Next the third point; after that nothing is left to split.
    auto second = picker.steal();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->choices().size(), 3u);
    EXPECT_FALSE(picker.steal());
}

TEST(BacktrackingPicker, EmptyPickerHasNothingToStealOrStepBackTo) {
    BacktrackingPicker picker;
    EXPECT_FALSE(picker.step_back());
    EXPECT_FALSE(picker.steal());
}

TEST(BacktrackingPicker, EmptyDomainRecordsNoChoicePoint) {
    BacktrackingPicker picker;
    auto s = picker.pick(C({N(2), N(0)}));
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->has_value());
    EXPECT_TRUE(picker.choices().empty());
    EXPECT_EQ(picker.position(), 0u);
}

TEST(BacktrackingPicker, UncountableDomainIsNoObstacle) {
    BacktrackingPicker picker;
    auto s = picker.pick(C({pow2(64), N(UINT64_MAX)}));
    ASSERT_TRUE(s && *s);
    EXPECT_EQ(pos((*s)->indexes), "[0, 0]");
}

TEST(BacktrackingPicker, RecordedPointsAreAnsweredWithoutAskingTheDomain) {
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(3)).value());
    picker.step_forward();
    ASSERT_TRUE(picker.step_back());
    // The domain now fails, but the point is recorded.
    const runtime::Value failing = runtime::Value::power_set(runtime::Value::infinite_nat());
    auto s = picker.pick(failing);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ(pos((*s)->indexes), "1");
    // A new point does ask, and the failure comes back.
    auto t = picker.pick(failing);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().code(), "TVX501");
}

TEST(BacktrackingPicker, RetryAdvancesThePointAndDropsTheLaterOnes) {
    BacktrackingPicker picker;
    auto a = picker.pick(N(2)).value();
    auto b = picker.pick(N(3)).value();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->choice, 1u);
    auto a2 = picker.retry(std::move(*a));
    ASSERT_TRUE(a2);
    EXPECT_EQ(pos(a2->indexes), "1");
    EXPECT_EQ(picker.choices().size(), 1u);
    EXPECT_EQ(picker.position(), 1u);
    // Past its last value the point is exhausted, kept at zero, and gives nothing.
    EXPECT_FALSE(picker.retry(std::move(*a2)));
    ASSERT_EQ(picker.choices().size(), 1u);
    EXPECT_TRUE(picker.choices()[0].exhausted);
    EXPECT_EQ(pos(picker.choices()[0].indexes), "0");
}

TEST(BacktrackingPicker, RetryOfAGoneChoicePointPanics) {
    BacktrackingPicker picker;
    EXPECT_NE(panic_text([&] { (void)picker.retry(BacktrackingSelection{zero(N(2)), 4}); }), "no panic");
}

TEST(BacktrackingPicker, StepBackSkipsExhaustedPoints) {
    // A body that rejects every value of the second point exhausts it; stepping back then
    // advances the first point and the second comes back at zero.
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(2)).value());
    auto b = picker.pick(N(2)).value();
    b = picker.retry(std::move(*b));
    ASSERT_TRUE(b);
    EXPECT_FALSE(picker.retry(std::move(*b)));
    picker.step_forward();
    ASSERT_TRUE(picker.step_back());
    ASSERT_EQ(picker.choices().size(), 1u);
    EXPECT_EQ(pos(picker.choices()[0].indexes), "1");
    EXPECT_EQ(pos(picker.pick(N(2)).value()->indexes), "1");
    auto fresh = picker.pick(N(2)).value();
    EXPECT_EQ(pos(fresh->indexes), "0");
    EXPECT_FALSE(picker.choices()[1].exhausted);
}

} // namespace
} // namespace tavix::engine::nondet
