// The path of a search over slots: random walks of entering and stepping back over the states of
// corpus models, the layout widening on the way (so the path is carried to new versions), against
// the states as values; the kept and the spliced feeds against the whole state's.
#include "engine/checker/spec.hpp"
#include "engine/slots/feed.hpp"
#include "engine/slots/path.hpp"
#include "slots_test_support.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <functional>
#include <optional>
#include <random>

namespace tavix::engine::slots::path_test {
namespace {
using namespace test;
namespace models = tavix::testing::models;
using Builder = tavix::testing::ir::IrBuilder;
using State = std::vector<std::optional<Value>>;

// Every state a model reaches, as values, in the order they are reached.
std::vector<State> states_of(const std::function<tavix::testing::ir::ParsedSpec(Builder&)>& build,
                             std::vector<VariableName>& names) {
    Builder b;
    const tavix::testing::ir::ParsedSpec parts = build(b);
    io::ParsedTavix p;
    p.init = parts.init;
    p.step = parts.step;
    p.table = b.table();
    evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    env.storage->flat_state = true;
    auto compiled = checker::CompiledSpec::compile(env, std::move(p));
    EXPECT_TRUE(compiled.has_value());
    names = storage_variables(*env.storage);
    std::vector<State> out;
    for_each_reached(env, compiled->init, compiled->step, 5'000, [&out](std::span<const std::optional<Value>> s) {
        if (out.size() < 2'000) out.emplace_back(s.begin(), s.end());
    });
    return out;
}

struct Walk {
    const char* name;
    std::function<tavix::testing::ir::ParsedSpec(Builder&)> build;
};

// What a walk met: its relayouts, and those in which a variable's words lost their meaning.
struct Met {
    int relayouts = 0;
    int rewrites = 0;
};

// A random walk over `pool`, its states taken from a growing prefix of it (so that later, other
// shapes widen the layout deep in the path), against the states as values.
Met walk(const std::vector<State>& pool, const std::vector<VariableName>& names) {
    Met met;
    // Learnt from the first state only: the walk's states widen it.
    Learner learner(names, std::make_shared<LayoutFamily>());
    learner.observe(pool.front());
    LayoutRef layout = learner.layout();

    std::vector<State> expected{pool.front()};
    SlotPath path(held(layout, pool.front()));
    KeptSlotFeed feed;
    feed.reset(path.head());
    // The spliced feed of the head, looking at every variable.
    std::optional<SplicedFeed> spliced(std::in_place, layout);
    std::vector<std::uint32_t> all;
    for (std::uint32_t v = 0; v < names.size(); ++v) all.push_back(v);
    // A state kept equal to the head: stepping back puts back its words too.
    std::optional<SlotState> mirror(path.head());
    std::mt19937 random(7);
    for (int step = 0; step < 2'500; ++step) {
        // Mostly deeper, so that the path passes its checkpoints.
        if (random() % 5 < 3 || expected.size() == 1) {
            const std::size_t open = std::min<std::size_t>(pool.size(), 1 + static_cast<std::size_t>(step) / 2);
            const State& s = pool[random() % open];
            for (;;) {
                SlotState next(layout);
                const std::optional<Misfit> m = encode_all(next, s);
                if (!m) {
                    if (step % 2 == 0)
                        path.enter(next);
                    else
                        path.enter(next, all);
                    mirror = path.head();
                    break;
                }
                const Widened widened = widen(layout, *m, s[m->variable]);
                if (widened.relayout) {
                    path.relayout(*widened.relayout);
                    feed.reset(path.head());
                    spliced.emplace(widened.layout);
                    mirror = path.head();
                    ++met.relayouts;
                    if (!widened.relayout->rewritten().empty()) ++met.rewrites;
                }
                layout = widened.layout;
            }
            expected.push_back(s);
        } else {
            EXPECT_TRUE(path.step_back(*mirror));
            EXPECT_TRUE(*mirror == path.head());
            expected.pop_back();
        }
        EXPECT_EQ(path.depth() + 1, expected.size());
        EXPECT_EQ(decode_all(path.head()), expected.back());
        feed.update(path.head(), path.changed());
        EXPECT_EQ(feed.hash(), slot_hash(path.head()));
        spliced->update(path.head(), all);
        std::string whole;
        feed_state(path.head(), whole);
        EXPECT_EQ(std::string_view(spliced->data(), spliced->size()), whole);
        // Another state's hash peeked from the head's bytes, naming every variable and then the
        // differing words only, leaves the head's bytes; adopted, the bytes are that state's.
        {
            SlotState other(path.layout());
            if (!encode_all(other, pool[random() % pool.size()])) {
                EXPECT_EQ(spliced->peek(other, all, {}), slot_hash(other));
                EXPECT_EQ(std::string_view(spliced->data(), spliced->size()), whole);
                std::vector<std::uint32_t> differ;
                for (std::uint32_t w = 0; w < other.words().size(); ++w)
                    if (other.data()[w] != path.head().data()[w]) differ.push_back(w);
                EXPECT_EQ(spliced->peek(other, {}, differ), slot_hash(other));
                EXPECT_EQ(std::string_view(spliced->data(), spliced->size()), whole);
                if (step % 3 == 0 && spliced->adopt(other)) {
                    std::string adopted;
                    feed_state(other, adopted);
                    EXPECT_EQ(std::string_view(spliced->data(), spliced->size()), adopted);
                    // Back to the head's from there.
                    spliced->update(path.head(), all);
                    EXPECT_EQ(std::string_view(spliced->data(), spliced->size()), whole);
                }
            }
        }
        if (step % 97 == 0) {
            const std::size_t level = random() % expected.size();
            EXPECT_EQ(decode_all(path.state_at(level)), expected[level]) << "level " << level;
        }
        if (::testing::Test::HasFailure()) return met;
    }
    EXPECT_GT(path.depth(), SlotPath::kCheckpointEvery);
    // Every level after the walk, from the deepest checkpoint down.
    for (std::size_t level = 0; level < expected.size(); level += 37)
        EXPECT_EQ(decode_all(path.state_at(level)), expected[level]) << "level " << level;
    while (path.step_back()) {
        expected.pop_back();
        EXPECT_EQ(decode_all(path.head()), expected.back());
    }
    return met;
}

TEST(SlotPath, RandomWalksOverModelsKeepEveryLevelsStateThroughWideningsAndCheckpoints) {
    const std::vector<Walk> walks = {
        {"paxos 2 ballots 2 values 2", [](Builder& b) { return models::paxos(b, 2, 2, 2, false); }},
        {"msi 2 values 2", [](Builder& b) { return models::msi_directory(b, 2, 2, false); }},
        {"snapshot 2 start 1 amounts 1 c 2", [](Builder& b) { return models::snapshot(b, 2, 1, 1, 2, false); }},
        {"ring 4", [](Builder& b) { return models::ring(b, 4); }},
    };
    int relayouts = 0;
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        std::vector<VariableName> names;
        const std::vector<State> pool = states_of(w.build, names);
        ASSERT_GE(pool.size(), 10u);
        relayouts += walk(pool, names).relayouts;
    }
    EXPECT_GT(relayouts, 0);
}

TEST(SlotPath, AVariableThatTurnsGeneralDeepInThePathKeepsItsLevels) {
    // The first half of the states hold an integer, records of one field and a set; the second
    // half a text in the integer's place and records of another field: those variables' words
    // lose their meaning when the path is already deep.
    std::vector<State> pool;
    for (int k = 0; k < 400; ++k) {
        const bool late = k >= 200;
        const Value first = late ? S(("t" + std::to_string(k % 7)).c_str()) : I(k % 11);
        const Value rec = late ? Rec({{"b", I(k % 3)}}) : Rec({{"a", I(k % 5)}});
        pool.push_back({first, List({rec, Rec({{"a", I(k % 2)}})}), Set({I(k % 5), I(k % 3)})});
    }
    const Met met = walk(pool, columns(3));
    EXPECT_GT(met.rewrites, 0);
}

} // namespace
} // namespace tavix::engine::slots::path_test
