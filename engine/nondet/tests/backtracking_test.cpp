#include "nondet_test_support.hpp"

#include <fmt/format.h>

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
    // Whether the step's combination `here` fails, as an evaluation error does in the model
    // checker: the rest of that step is abandoned (none: nothing fails).
    std::function<bool(std::size_t step, const Path& here)> fails = nullptr;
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
            if (!empty && fails && fails(step, here)) return; // its first error ends the step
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
        EXPECT_TRUE((picker.choice_count() == 0)) << shape.name;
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

// Domain sizes derived from seed and the path so far, some empty.
DomainsOf generated_domains(std::uint64_t seed) {
    return [seed](std::size_t step, const Path& path) {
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
}

// The same property over generated shapes and stealing at random leaves and inner nodes.
TEST(BacktrackingPicker, StealPropertyOverGeneratedShapes) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        const std::size_t steps = 1 + seed % 3;
        const DomainsOf domains = generated_domains(seed);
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

// Splitting hands over the same work as stealing, but the thief starts at the split point's
// level from the path the victim had taken to it.
TEST(BacktrackingPicker, SplitThievesStartAtTheSplitLevel) {
    for (const Shape& shape : shapes()) {
        for (int every : {1, 2, 3}) {
            struct Unit {
                BacktrackingPicker picker;
                std::size_t level;
                Path prefix;
            };
            std::deque<Unit> queue;
            queue.push_back(Unit{BacktrackingPicker(), 0, {}});
            Search search{shape.steps, shape.domains};
            int leaf = 0;
            std::size_t levels_skipped = 0;
            // The unit running: its picker's levels and points start below these.
            std::size_t unit_level = 0;
            Path unit_prefix;
            search.at_leaf = [&](BacktrackingPicker& p) {
                if (++leaf % every != 0) return;
                auto s = p.split();
                if (!s) return;
                Path prefix = unit_prefix;
                for (std::size_t i = 0; i < s->first_point; ++i) prefix.push_back(pos(p.indexes(i)));
                levels_skipped += s->level;
                queue.push_back(Unit{std::move(s->work), unit_level + s->level, std::move(prefix)});
            };
            while (!queue.empty()) {
                Unit u = std::move(queue.front());
                queue.pop_front();
                unit_level = u.level;
                unit_prefix = u.prefix;
                search.run(u.picker, u.level, u.prefix);
            }
            EXPECT_EQ(counts(search.leaves), counts(all_paths(shape.steps, shape.domains)))
                << shape.name << ", split at every " << every << " leaves";
            if (shape.steps > 1 && every == 1) {
                EXPECT_GT(levels_skipped, 0u) << shape.name;
            }
        }
    }
}

// A step's first error abandons the rest of that step: with work stolen (or split, the thief
// starting at the level) after every committed step, thieves and victims together reach the
// leaves one picker reaches, each once, and nothing behind a step's error. Each handed-over
// level is the rest of one step, so the picker that meets its error holds all of it.
TEST(BacktrackingPicker, WorkHandedOverStopsAtAStepsFirstError) {
    for (std::uint64_t seed = 1; seed <= 80; ++seed) {
        const std::size_t steps = 2 + seed % 3;
        const DomainsOf domains = generated_domains(seed);
        const auto fails = [seed](std::size_t step, const Path& here) {
            std::uint64_t h = squares64(seed * 7919 + step);
            for (const std::string& p : here) h = squares64(h ^ std::hash<std::string>{}(p));
            return h % 4 == 0;
        };
        Search alone{steps, domains};
        alone.fails = fails;
        BacktrackingPicker one;
        alone.run(one);
        for (const bool split : {false, true}) {
            SCOPED_TRACE(fmt::format("seed {}, {}", seed, split ? "split" : "stolen"));
            struct Unit {
                BacktrackingPicker picker;
                std::size_t level;
                Path prefix;
            };
            std::deque<Unit> queue;
            queue.push_back(Unit{BacktrackingPicker(), 0, {}});
            Search search{steps, domains};
            search.fails = fails;
            std::size_t unit_level = 0;
            Path unit_prefix;
            const auto hand_over = [&](BacktrackingPicker& p) {
                if (!split) {
                    if (auto thief = p.steal()) queue.push_back(Unit{std::move(*thief), 0, {}});
                    return;
                }
                auto s = p.split();
                if (!s) return;
                Path prefix = unit_prefix;
                for (std::size_t i = 0; i < s->first_point; ++i) prefix.push_back(pos(p.indexes(i)));
                queue.push_back(Unit{std::move(s->work), unit_level + s->level, std::move(prefix)});
            };
            search.at_leaf = hand_over;
            search.at_node = hand_over;
            while (!queue.empty()) {
                Unit u = std::move(queue.front());
                queue.pop_front();
                unit_level = u.level;
                unit_prefix = u.prefix;
                search.run(u.picker, u.level, u.prefix);
            }
            EXPECT_EQ(counts(search.leaves), counts(alone.leaves));
        }
    }
}

TEST(BacktrackingPicker, SplitNamesTheLevelAndItsFirstPoint) {
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(1)).value()); // level 0: nothing left to give
    picker.step_forward();
    picker.step_forward();                  // level 1: no choice point
    ASSERT_TRUE(picker.pick(N(1)).value()); // level 2: at its maximum, then splittable
    ASSERT_TRUE(picker.pick(N(4)).value());
    ASSERT_TRUE(picker.pick(N(2)).value());
    picker.step_forward();
    auto s = picker.split();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->level, 2u);
    EXPECT_EQ(s->first_point, 1u);
    // The whole level, at the combination after the current one: its last point advanced.
    ASSERT_EQ(s->work.choice_count(), 3u);
    EXPECT_EQ(pos(s->work.indexes(0)), "0");
    EXPECT_EQ(pos(s->work.indexes(1)), "0");
    EXPECT_EQ(pos(s->work.indexes(2)), "1");
    EXPECT_EQ(s->work.level_count(), 0u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(picker.choice(i).exhausted) << i;
    EXPECT_FALSE(picker.split());
}

// A level of more choice points than a byte counts, and positions that do not fit the
// one-word form, survive committing and stepping back unchanged.
TEST(BacktrackingPicker, WideLevelsAndLargePositionsStepBackExactly) {
    BacktrackingPicker picker;
    const std::uint64_t big = std::uint64_t{1} << 31;
    ASSERT_TRUE(picker.pick(N(big + 5)).value());
    ASSERT_TRUE(picker.pick(pow2(70)).value());
    ASSERT_TRUE(picker.pick(C({N(2), N(3)})).value());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(picker.pick(N(1)).value());
    picker.step_forward();
    ASSERT_TRUE(picker.pick(N(2)).value());
    picker.step_forward();
    EXPECT_EQ(picker.level_count(), 2u);
    ASSERT_TRUE(picker.step_back());
    EXPECT_EQ(pos(picker.indexes(303)), "1");
    EXPECT_EQ(pos(picker.pick(N(2)).value()->indexes), "1");
    picker.step_forward();
    EXPECT_FALSE(picker.step_back()); // the second level is done
    // The first level's 303 points: the 300 ones wrap and go, the composite advances.
    ASSERT_TRUE(picker.step_back());
    ASSERT_EQ(picker.choice_count(), 3u);
    EXPECT_EQ(pos(picker.indexes(2)), "[0, 1]");
    EXPECT_EQ(picker.indexes(0), Indexes::normal(0, big + 5));
    EXPECT_EQ(picker.indexes(1), Indexes::large(BigUnsigned(), BigUnsigned::pow2(70)));
    EXPECT_EQ(picker.level_count(), 0u);
}

TEST(PackedChoice, KeepsEveryFormAndFlag) {
    const std::uint64_t limit = std::uint64_t{1} << 31;
    const std::vector<Choice> cases = {
        {Indexes::normal(0, 0), false},
        {Indexes::normal(3, 7), true},
        {Indexes::normal(limit - 1, limit - 1), false},
        {Indexes::normal(limit, limit + 1), true},
        {Indexes::normal(2, limit), false},
        {Indexes::large(BigUnsigned::from_u64(4), BigUnsigned::pow2(80)), true},
        {Indexes::composite({Indexes::normal(1, 2), Indexes::normal(0, 3)}), false},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.indexes.text());
        PackedChoice p(c);
        EXPECT_EQ(p.unpack(), c);
        PackedChoice copy(p);
        EXPECT_EQ(copy.unpack(), c);
        Indexes want = c.indexes;
        const bool wrapped = wrapped_increment(want);
        EXPECT_EQ(copy.increment(), wrapped);
        EXPECT_EQ(copy.indexes(), want);
        EXPECT_EQ(p.at_max(), is_max(c.indexes));
        copy.set_exhausted();
        EXPECT_TRUE(copy.exhausted());
        EXPECT_EQ(p.exhausted(), c.exhausted);
        // A plain position is the one-word form; a new normal point holds what its Choice does.
        const bool one_word = c.indexes.shape() == Indexes::Shape::Normal && c.indexes.normal_index() < limit &&
                              c.indexes.normal_bound() < limit;
        EXPECT_EQ(p.plain().has_value(), one_word);
        if (one_word) {
            EXPECT_EQ(p.plain()->index, c.indexes.normal_index());
            EXPECT_EQ(p.plain()->bound, c.indexes.normal_bound());
        }
        if (c.indexes.shape() == Indexes::Shape::Normal) {
            const PackedChoice fresh(c.indexes.normal_index(), c.indexes.normal_bound());
            EXPECT_EQ(fresh.unpack(), (Choice{c.indexes, false}));
        }
    }
}

// The loop form of pick and retry: the point's index, its position read in place, advanced
// until it wraps; the answers are those of `pick` and `retry`.
TEST(BacktrackingPicker, PickPointAndAdvanceAnswerAsPickAndRetry) {
    const std::uint64_t big = std::uint64_t{1} << 31;
    BacktrackingPicker picker;
    auto first = picker.pick_point(N(3));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 0u);
    auto wide = picker.pick_point(N(big));
    ASSERT_TRUE(wide && *wide);
    EXPECT_FALSE(picker.plain(1)); // beyond the one-word form: read as indexes
    EXPECT_EQ(picker.indexes(1), Indexes::normal(0, big));
    EXPECT_TRUE(picker.advance(1));
    EXPECT_EQ(picker.indexes(1), Indexes::normal(1, big));
    ASSERT_TRUE(picker.pick_point(N(2)).value());
    std::vector<std::uint64_t> seen{picker.plain(0)->index};
    while (picker.advance(0)) {
        EXPECT_EQ(picker.choice_count(), 1u) << "the later points go";
        EXPECT_EQ(picker.position(), 1u);
        seen.push_back(picker.plain(0)->index);
        EXPECT_EQ(picker.plain(0)->bound, 3u);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_TRUE(picker.choice(0).exhausted);
    EXPECT_FALSE(picker.advance(0));
    EXPECT_EQ(picker.pick_point(N(0)).value(), std::nullopt);
    EXPECT_EQ(picker.choice_count(), 1u);
    EXPECT_NE(panic_text([&] { (void)picker.advance(5); }), "no panic");
}

// The thief takes the rest of the shallowest level that has any, the level's combinations
// after the current one, and the victim gives away every point of that level.
TEST(BacktrackingPicker, StealTakesTheRestOfTheShallowestLevelWithWork) {
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(1)).value()); // level 0: at its maximum already
    picker.step_forward();
    ASSERT_TRUE(picker.pick(N(3)).value()); // level 1
    ASSERT_TRUE(picker.pick(N(2)).value());
    picker.step_forward();
    ASSERT_TRUE(picker.pick(N(2)).value()); // level 2
    picker.step_forward();
    auto thief = picker.steal();
    ASSERT_TRUE(thief);
    // The path to level 1, then level 1 at (0, 1).
    ASSERT_EQ(thief->choice_count(), 3u);
    EXPECT_EQ(pos(thief->choice(1).indexes), "0");
    EXPECT_EQ(pos(thief->choice(2).indexes), "1");
    EXPECT_FALSE(thief->choice(1).exhausted);
    EXPECT_FALSE(thief->choice(2).exhausted);
    EXPECT_EQ(thief->level_count(), 0u);
    EXPECT_EQ(thief->position(), 0u);
    EXPECT_EQ(thief->base(), 0u);
    EXPECT_TRUE(picker.choice(1).exhausted);
    EXPECT_TRUE(picker.choice(2).exhausted);
    EXPECT_EQ(pos(picker.choice(2).indexes), "0");

    // Next level 2, the path to it given away; after that nothing is left to split.
    auto second = picker.steal();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->choice_count(), 4u);
    EXPECT_EQ(pos(second->choice(3).indexes), "1");
    EXPECT_TRUE(second->choice(2).exhausted);
    EXPECT_FALSE(picker.steal());
    // Neither level is tried again here.
    EXPECT_FALSE(picker.step_back());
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
    EXPECT_TRUE((picker.choice_count() == 0));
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
    EXPECT_EQ(picker.choice_count(), 1u);
    EXPECT_EQ(picker.position(), 1u);
    // Past its last value the point is exhausted, kept at that value (replayed, it answers the
    // value that failed last, not the first one), and gives nothing.
    EXPECT_FALSE(picker.retry(std::move(*a2)));
    ASSERT_EQ(picker.choice_count(), 1u);
    EXPECT_TRUE(picker.choice(0).exhausted);
    EXPECT_EQ(pos(picker.choice(0).indexes), "1");
}

// A domain that was empty took no point, so replayed it takes none either and the recorded
// point stays for the choice after it.
TEST(BacktrackingPicker, AnEmptyDomainTakesNoRecordedPoint) {
    BacktrackingPicker picker;
    EXPECT_FALSE(picker.pick_point(N(0)).value());
    ASSERT_EQ(picker.pick_point(N(2)).value(), std::optional<std::size_t>{0});
    picker.step_forward();
    ASSERT_TRUE(picker.step_back());
    EXPECT_FALSE(picker.pick_point(N(0)).value());
    EXPECT_FALSE(picker.pick_point(std::uint64_t{0}));
    EXPECT_EQ(picker.position(), 0u);
    ASSERT_EQ(picker.pick_point(N(2)).value(), std::optional<std::size_t>{0});
    EXPECT_EQ(picker.plain(0)->index, 1u);
}

// A path that skipped an empty domain replays it as taking no point wherever the path goes:
// on the picker that met it (asked by a domain or by a count), on a thief that replays the path
// to the split level, on a split's work started from that level, and on work put behind a
// prefix of indexes. Each path: two levels, each an empty domain and then a point (of one
// value, then of two), the second level handed over at its second value.
TEST(BacktrackingPicker, AnEmptyDomainTakesNoPointOnEveryPickerThatReplaysIt) {
    enum class Asked { ByDomain, ByCount };
    enum class Handed { Stepped, Stolen, Split, AfterPrefix };
    struct Row {
        const char* name;
        Asked asked;
        Handed handed;
    };
    const std::vector<Row> rows = {
        {"stepped back, asked by domain", Asked::ByDomain, Handed::Stepped},
        {"stepped back, asked by count", Asked::ByCount, Handed::Stepped},
        {"a thief replaying the path", Asked::ByDomain, Handed::Stolen},
        {"a thief, asked by count", Asked::ByCount, Handed::Stolen},
        {"a split's work", Asked::ByDomain, Handed::Split},
        {"work behind a prefix", Asked::ByCount, Handed::AfterPrefix},
    };
    // One row (a lambda, so that a failed assertion ends that row only).
    const auto check = [](const Row& row) {
        BacktrackingPicker victim;
        const auto empty = [&row](BacktrackingPicker& p) {
            if (row.asked == Asked::ByDomain)
                EXPECT_FALSE(p.pick_point(N(0)).value());
            else
                EXPECT_FALSE(p.pick_point(std::uint64_t{0}));
        };
        empty(victim);
        ASSERT_TRUE(victim.pick_point(N(1)).value());
        victim.step_forward();
        empty(victim);
        ASSERT_TRUE(victim.pick_point(N(2)).value());
        victim.step_forward();
        // The picker that replays, and whether it replays the first level too.
        BacktrackingPicker replaying;
        bool whole_path = true;
        switch (row.handed) {
        case Handed::Stepped:
            ASSERT_TRUE(victim.step_back());
            replaying = std::move(victim);
            whole_path = false;
            break;
        case Handed::Stolen: {
            std::optional<BacktrackingPicker> thief = victim.steal();
            ASSERT_TRUE(thief);
            replaying = std::move(*thief);
            break;
        }
        case Handed::Split: {
            std::optional<PickerSplit> split = victim.split();
            ASSERT_TRUE(split);
            EXPECT_EQ(split->first_point, 1u);
            replaying = std::move(split->work);
            whole_path = false;
            break;
        }
        case Handed::AfterPrefix: {
            std::optional<PickerSplit> split = victim.split();
            ASSERT_TRUE(split);
            replaying = BacktrackingPicker::after_prefix({victim.indexes(0)}, split->work);
            break;
        }
        }
        // Replayed, the empty domains are always asked by their domain (the evaluator's way).
        if (whole_path) {
            EXPECT_FALSE(replaying.pick_point(N(0)).value());
            ASSERT_EQ(replaying.pick_point(N(1)).value(), std::optional<std::size_t>{0});
            EXPECT_EQ(replaying.plain(0)->index, 0u);
            replaying.step_forward();
        }
        const std::size_t first = replaying.position();
        EXPECT_FALSE(replaying.pick_point(N(0)).value());
        EXPECT_EQ(replaying.position(), first);
        ASSERT_EQ(replaying.pick_point(N(2)).value(), std::optional<std::size_t>{first});
        EXPECT_EQ(replaying.plain(first)->index, 1u);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

// Every point of a level handed to a thief is given away: retrying one gives nothing, so the
// victim explores nothing of the level twice, and stepping back passes the level by.
TEST(BacktrackingPicker, RetryNeverAdvancesAPointGivenAway) {
    BacktrackingPicker picker;
    ASSERT_TRUE(picker.pick(N(2)).value());
    picker.step_forward();
    auto first = picker.pick(N(3)).value();
    auto second = picker.pick(N(2)).value();
    ASSERT_TRUE(first && second);
    picker.step_forward();
    auto thief = picker.steal();
    ASSERT_TRUE(thief);
    ASSERT_EQ(thief->choice_count(), 1u); // level 0's point at 1
    EXPECT_EQ(pos(thief->indexes(0)), "1");
    auto next = picker.steal();
    ASSERT_TRUE(next);
    ASSERT_EQ(next->choice_count(), 3u); // level 1 at (0, 1)
    EXPECT_EQ(pos(next->indexes(1)), "0");
    EXPECT_EQ(pos(next->indexes(2)), "1");
    EXPECT_FALSE(picker.retry(std::move(*second)));
    EXPECT_FALSE(picker.retry(std::move(*first)));
    EXPECT_EQ(pos(picker.indexes(1)), "0");
    EXPECT_EQ(pos(picker.indexes(2)), "0");
    EXPECT_FALSE(picker.step_back());
    EXPECT_FALSE(picker.step_back());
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
    ASSERT_EQ(picker.choice_count(), 1u);
    EXPECT_EQ(pos(picker.choice(0).indexes), "1");
    EXPECT_EQ(pos(picker.pick(N(2)).value()->indexes), "1");
    auto fresh = picker.pick(N(2)).value();
    EXPECT_EQ(pos(fresh->indexes), "0");
    EXPECT_FALSE(picker.choice(1).exhausted);
}

namespace cursor {

// The combinations of one level of these points' bounds (each asked after the one before),
// and the points at each, two ways: the model checker's (commit, step back, the level replayed
// from its top) and a cursor's (a loop per point; after each combination the level is uncommitted
// and the deepest point that advances goes on). `split_after`: a thief splits the level after
// that many combinations (0: none).
struct Level {
    std::vector<std::string> combinations;
    std::vector<std::string> points;
};

std::string points_of(const BacktrackingPicker& p) {
    std::string out;
    for (std::size_t i = 0; i < p.choice_count(); ++i)
        out += fmt::format(" {}{}", pos(p.choice(i).indexes), p.choice(i).exhausted ? "x" : "");
    return out;
}

std::string combination_of(const BacktrackingPicker& p, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < p.choice_count(); ++i) out += pos(p.choice(i).indexes);
    return out;
}

// A committed level of one point before the level under test, so the level has a base; its
// one value leaves nothing to split there.
BacktrackingPicker with_a_level_before() {
    BacktrackingPicker picker;
    (void)picker.pick_point(std::uint64_t{1});
    picker.step_forward();
    return picker;
}

Level replayed(const std::vector<std::uint64_t>& bounds, std::size_t split_after) {
    BacktrackingPicker picker = with_a_level_before();
    const std::size_t first = picker.position();
    Level out;
    do {
        for (const std::uint64_t b : bounds) (void)picker.pick_point(b);
        out.combinations.push_back(combination_of(picker, first));
        out.points.push_back(points_of(picker));
        picker.step_forward();
        if (out.combinations.size() == split_after) (void)picker.split();
    } while (picker.step_back() && picker.base() == first);
    return out;
}

void cursor_loop(BacktrackingPicker& picker, const std::vector<std::uint64_t>& bounds, std::size_t j, std::size_t first,
                 std::size_t split_after, Level& out) {
    if (j == bounds.size()) {
        out.combinations.push_back(combination_of(picker, first));
        out.points.push_back(points_of(picker));
        picker.step_forward();
        if (out.combinations.size() == split_after) (void)picker.split();
        picker.uncommit();
        return;
    }
    const std::optional<std::size_t> p = picker.pick_point(bounds[j]);
    ASSERT_TRUE(p.has_value());
    do {
        cursor_loop(picker, bounds, j + 1, first, split_after, out);
    } while (picker.advance(*p));
}

Level resumed(const std::vector<std::uint64_t>& bounds, std::size_t split_after) {
    BacktrackingPicker picker = with_a_level_before();
    const std::size_t first = picker.position();
    Level out;
    cursor_loop(picker, bounds, 0, first, split_after, out);
    EXPECT_EQ(picker.level_count(), 1u);
    return out;
}

} // namespace cursor

TEST(BacktrackingPicker, ACursorThatUncommitsGoesThroughALevelAsTheReplayFromItsTop) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> bounds;
        std::size_t split_after;
    };
    const std::vector<Row> rows = {
        {"one point", {3}, 0},
        {"two points", {2, 3}, 0},
        {"points of one value between", {1, 3, 1, 2}, 0},
        {"three points", {2, 2, 2}, 0},
        {"split after the first combination", {2, 3}, 1},
        {"split after the fourth", {3, 2, 2}, 4},
        {"split at the last", {2, 2}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const cursor::Level want = cursor::replayed(row.bounds, row.split_after);
        const cursor::Level got = cursor::resumed(row.bounds, row.split_after);
        EXPECT_EQ(got.combinations, want.combinations);
        EXPECT_EQ(got.points, want.points);
        // A split gives the rest of the level away: neither goes past it.
        if (row.split_after != 0) {
            EXPECT_EQ(want.combinations.size(), row.split_after);
        }
    }
}

// A new point made at a value the loop over it goes to first is the point asked and advanced
// there: the same records, position, answer, and the same work later for stepping back and for
// thieves (a thief's split after the point is taken, in a picker whose hint has moved on).
TEST(BacktrackingPicker, ANewPointMadeAtAValueIsThePointAskedAndAdvancedThere) {
    struct Setup {
        const char* name;
        std::function<BacktrackingPicker()> make;
    };
    const std::vector<Setup> setups = {
        {"no level before", [] { return BacktrackingPicker(); }},
        {"a level before", [] { return cursor::with_a_level_before(); }},
        {"after a split",
         [] {
             BacktrackingPicker picker = cursor::with_a_level_before();
             (void)picker.pick_point(std::uint64_t{2});
             (void)picker.pick_point(std::uint64_t{1});
             picker.step_forward();
             (void)picker.split();
             return picker;
         }},
        {"a point asked before in the level",
         [] {
             BacktrackingPicker picker = cursor::with_a_level_before();
             (void)picker.pick_point(std::uint64_t{3});
             return picker;
         }},
    };
    struct Row {
        std::uint64_t count, to;
    };
    const std::vector<Row> rows = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2},   {3, 1},
                                   {3, 2}, {3, 3}, {5, 4}, {5, 9}, {64, 63}, {64, 64}};
    const auto trail = [](BacktrackingPicker& picker) {
        std::vector<std::string> out;
        picker.step_forward();
        do {
            out.push_back(cursor::points_of(picker));
            BacktrackingPicker copy = picker;
            const std::optional<PickerSplit> split = copy.split();
            out.push_back(
                split ? fmt::format("split {} {}:{}", split->level, split->first_point, cursor::points_of(split->work))
                      : "no split");
            out.push_back("after:" + cursor::points_of(copy));
        } while (picker.step_back());
        return out;
    };
    for (const Setup& setup : setups)
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{}: {} to {}", setup.name, row.count, row.to));
            BacktrackingPicker asked = setup.make();
            BacktrackingPicker made = setup.make();
            const std::size_t p = *asked.pick_point(row.count);
            const std::int64_t want = row.to == 0 ? 0 : asked.advance_small_to(p, row.to);
            ASSERT_EQ(made.position(), made.choice_count());
            EXPECT_EQ(made.pick_new_small_at(row.count, row.to), want);
            EXPECT_EQ(made.position(), asked.position());
            EXPECT_EQ(cursor::points_of(made), cursor::points_of(asked));
            EXPECT_EQ(trail(made), trail(asked));
        }
}

TEST(BacktrackingPicker, RewindReplaysTheLevelsRecordedPoints) {
    BacktrackingPicker picker = cursor::with_a_level_before();
    const std::size_t p = *picker.pick_point(std::uint64_t{3});
    ASSERT_TRUE(picker.advance(p));
    (void)picker.pick_point(std::uint64_t{4});
    const std::size_t recorded = picker.choice_count();
    picker.rewind();
    EXPECT_EQ(picker.position(), picker.base());
    // Asked again from the top, the points answer as recorded (a different domain is not asked).
    EXPECT_EQ(picker.pick_point(std::uint64_t{7}), p);
    EXPECT_EQ(pos(picker.indexes(p)), "1");
    (void)picker.pick_point(std::uint64_t{9});
    EXPECT_EQ(picker.choice_count(), recorded);
    EXPECT_EQ(pos(picker.indexes(p + 1)), "0");
}

} // namespace
} // namespace tavix::engine::nondet
