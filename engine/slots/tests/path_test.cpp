// The path of a search over slots: random walks of entering and stepping back over the states of
// corpus models, the layout widening on the way (so the path is carried to new versions), against
// the states as values; the kept and the spliced feeds against the whole state's.
#include "engine/checker/spec.hpp"
#include "engine/slots/feed.hpp"
#include "engine/slots/path.hpp"
#include "slots_test_support.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::slots::path_test {
namespace {
using namespace test;
namespace models = tavix::testing::models;
using Builder = tavix::testing::ir::IrBuilder;
using State = std::vector<std::optional<Value>>;

// Every state a model reaches, as values, in the order they are reached.
std::vector<State> states_of(const tavix::testing::Fn<tavix::testing::ir::ParsedSpec(Builder&)>& build,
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
    tavix::testing::Fn<tavix::testing::ir::ParsedSpec(Builder&)> build;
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
    // The variables whose words differ between two states of one version, ascending: what
    // `changed` names after a level entered or stepped back.
    const auto differing = [](const SlotState& a, const SlotState& b) {
        std::vector<std::uint32_t> out;
        const std::span<const Variable> vars = a.layout().variables();
        for (std::uint32_t v = 0; v < vars.size(); ++v)
            if (!std::equal(a.data() + vars[v].offset, a.data() + vars[v].offset + vars[v].words,
                            b.data() + vars[v].offset))
                out.push_back(v);
        return out;
    };
    for (int step = 0; step < 2'500; ++step) {
        const SlotState before = path.head();
        // Mostly deeper, so that the path passes its checkpoints.
        if (random() % 5 < 3 || expected.size() == 1) {
            const std::size_t open = std::min<std::size_t>(pool.size(), 1 + static_cast<std::size_t>(step) / 2);
            const State& s = pool[random() % open];
            for (;;) {
                SlotState next(layout);
                const std::optional<Misfit> m = encode_all(next, s);
                if (!m) {
                    if (step % 3 == 0) {
                        path.enter(next);
                    } else if (step % 3 == 1) {
                        path.enter(next, all);
                    } else {
                        // By the words that differ, as a step's journal names them (the first
                        // one twice).
                        std::vector<std::uint32_t> words;
                        for (std::uint32_t w = 0; w < next.words().size(); ++w)
                            if (next.data()[w] != path.head().data()[w]) words.push_back(w);
                        if (!words.empty()) words.push_back(words.front());
                        path.enter(next, {}, words);
                    }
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
        if (before.layout().version() == path.layout()->version()) {
            const std::span<const std::uint32_t> changed = path.changed();
            EXPECT_EQ(std::vector<std::uint32_t>(changed.begin(), changed.end()), differing(before, path.head()))
                << "step " << step;
        }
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

TEST(SlotPath, WordsFarFromTheirNewValuesComeBackWhole) {
    // An old word is kept as its difference from the new one where that is small: integers that
    // jump by more than 32 bits (either way) between any two states, beside small ones, take the
    // other form, through checkpoints and the state of any level.
    std::vector<State> pool;
    for (std::int64_t k = 0; k < 300; ++k) {
        const std::int64_t far = k % 3 == 0 ? k << 40 : k % 3 == 1 ? -(k << 35) : k;
        pool.push_back({I(far), I(k % 5 - 2), List({I(k % 2 == 0 ? -(k << 33) : k % 7)})});
    }
    walk(pool, columns(3));
}

TEST(SlotPath, JournalPutsBackRunsOfWordsPastItsGrowth) {
    // A list's items shifted down and emptied as a `tail` writes them: more entries than the
    // journal first holds, rolled back to marks taken between the runs; words a run writes that
    // the state holds already are no entries.
    std::vector<Value> items;
    for (std::int64_t k = 1; k <= 200; ++k) items.push_back(I(k));
    const State values{List(items)};
    Learner learner(columns(1), std::make_shared<LayoutFamily>());
    learner.observe(values);
    LayoutRef layout = learner.layout();
    const SlotState start = held(layout, values);
    const std::uint32_t length = layout->variables()[0].offset;
    const std::uint32_t first = length + 1;
    SlotState next = start;
    Journal j;
    j.start(1);
    const Journal::Mark before = j.mark();
    j.write_words(next, first, start.data() + first + 1, 199);
    j.clear_words(next, first + 199, 1);
    j.write(next, length, 199);
    EXPECT_EQ(j.size(), 201u);
    const SlotState shifted = next;
    const Journal::Mark after = j.mark();
    // The same words again: nothing written.
    j.write_words(next, first, shifted.data() + first, 200);
    j.clear_words(next, first + 199, 20);
    EXPECT_EQ(j.size(), 201u);
    // Emptied, then put back to the shifted list, then to the start.
    j.clear_words(next, first, 199);
    j.write(next, length, 0);
    EXPECT_EQ(j.size(), 401u);
    j.rollback(next, after);
    EXPECT_TRUE(next == shifted);
    EXPECT_EQ(j.size(), 201u);
    j.rollback(next, before);
    EXPECT_TRUE(next == start);
    EXPECT_EQ(j.size(), 0u);
}

TEST(SlotPath, JournalWritesWithRoomMadeOnceAreEntriesOfTheWordsChanged) {
    // Writes of several places with room made once: from a journal that holds nothing yet,
    // past its growth, between other writes, with more room asked than used and a word put
    // twice; each rolled back to a mark before and after it. A put of the word held is no entry.
    std::vector<Value> items;
    for (std::int64_t k = 1; k <= 300; ++k) items.push_back(I(k));
    const State values{List(items)};
    Learner learner(columns(1), std::make_shared<LayoutFamily>());
    learner.observe(values);
    LayoutRef layout = learner.layout();
    const SlotState start = held(layout, values);
    const std::uint32_t length = layout->variables()[0].offset;
    const std::uint32_t first = length + 1;
    struct Case {
        const char* name;
        std::uint32_t before;  // words written one by one first
        std::uint32_t puts;    // items put, item i to i % 3
        std::uint32_t room;    // room asked beyond the puts
        bool twice;            // the first put's word put again, to 7
        std::uint32_t entries; // the batch's entries
    };
    // Item i holds i + 1, so every put of i % 3 changes its word.
    const std::vector<Case> cases = {
        {"one put on an empty journal", 0, 1, 0, false, 1},
        {"past the journal's growth", 0, 300, 0, false, 300},
        {"after words written one by one", 20, 40, 0, false, 40},
        {"more room asked than used", 5, 3, 200, false, 3},
        {"a word put twice", 0, 4, 1, true, 5},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SlotState next = start;
        Journal j;
        j.start(1);
        const Journal::Mark at_start = j.mark();
        for (std::uint32_t i = 0; i < t.before; ++i) j.write(next, first + 299 - i, 1000 + i);
        const SlotState written = next;
        const Journal::Mark before = j.mark();
        Journal::Writes w = j.begin_writes(next, t.puts + t.room + (t.twice ? 1 : 0));
        for (std::uint32_t i = 0; i < t.puts; ++i) w.put(first + i, i % 3);
        // The word held already: no entry.
        w.put(length, next.data()[length]);
        if (t.twice) w.put(first, 7);
        j.end_writes(w);
        EXPECT_EQ(j.size(), t.before + t.entries);
        SlotState put = written;
        for (std::uint32_t i = 0; i < t.puts; ++i) put.set_word(first + i, i % 3);
        if (t.twice) put.set_word(first, 7);
        EXPECT_TRUE(next == put);
        // A word written after the batch is an entry of its own, rolled back first.
        const Journal::Mark after = j.mark();
        j.write(next, length, 0);
        EXPECT_EQ(j.size(), t.before + t.entries + 1);
        j.rollback(next, after);
        EXPECT_TRUE(next == put);
        j.rollback(next, before);
        EXPECT_TRUE(next == written);
        j.rollback(next, at_start);
        EXPECT_TRUE(next == start);
        EXPECT_EQ(j.size(), 0u);
    }
}

// The words in which two states of one layout differ.
std::vector<std::uint32_t> differing_words(const SlotState& a, const SlotState& b) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t w = 0; w < a.words().size(); ++w)
        if (a.data()[w] != b.data()[w]) out.push_back(w);
    return out;
}

std::string whole_feed(const SlotState& s) {
    std::string out;
    feed_state(s, out);
    return out;
}

std::string_view held_bytes(const SplicedFeed& f) {
    return {f.data(), f.size()};
}

// Takes back the bytes kept for `level`, whose head is `head`, the feed holding `fed`: now and
// then told only the words in which the two differ (as the search does where nothing else is
// stale), else taking every word of the head. Counts each way taken.
bool take_back(SplicedFeed& feed, std::size_t level, const SlotState& fed, const SlotState& head, std::mt19937& random,
               std::array<int, 2>& taken) {
    const bool by_words = random() % 2 == 0;
    const bool took = by_words ? feed.restore(level, head, differing_words(fed, head)) : feed.restore(level, head);
    if (took) ++taken[by_words ? 1 : 0];
    return took;
}

// A feed holding `first` peeks `to` by the words that differ without moving, then splices to it
// and back, holding each state's whole feed.
void expect_spliced_there_and_back(SplicedFeed& feed, const SlotState& first, const SlotState& to,
                                   const std::vector<std::uint32_t>& differ) {
    EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
    EXPECT_EQ(held_bytes(feed), whole_feed(first));
    feed.update(to, {}, differ);
    EXPECT_EQ(held_bytes(feed), whole_feed(to));
    feed.update(first, {}, differ);
    EXPECT_EQ(held_bytes(feed), whole_feed(first));
}

// Each case from `from` and back again, in a feed that holds the first state by its variables:
// peeked by the words that differ without moving, spliced there and back, peeked once more (by
// the variables, or by the words that differ) and adopted; then, the places adopted serving the
// next change, updated to the first state, peeked and adopted again. The held bytes and hashes
// against each state's whole.
template <typename Cases> void expect_feed_cases(LayoutRef layout, const State& from, const Cases& cases) {
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        for (const bool back : {false, true}) {
            for (const bool by_vars : {false, true}) {
                const SlotState first = held(layout, back ? state : from);
                const SlotState to = held(layout, back ? from : state);
                SplicedFeed feed(layout);
                feed.update(first, vars);
                const std::vector<std::uint32_t> differ = differing_words(first, to);
                expect_spliced_there_and_back(feed, first, to, differ);
                if (by_vars)
                    EXPECT_EQ(feed.peek(to, vars, {}), slot_hash(to));
                else
                    EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
                EXPECT_EQ(held_bytes(feed), whole_feed(first));
                EXPECT_TRUE(feed.adopt(to));
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
                feed.update(first, {}, differ);
                EXPECT_EQ(held_bytes(feed), whole_feed(first));
                EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
                EXPECT_TRUE(feed.adopt(to));
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
            }
        }
    }
}

// How a walk over a spliced feed takes its successors: every `unseen`-th is only peeked (seen
// before), every `spliced`-th (none at 0) entered by splicing rather than adopting, and every
// `by_vars`-th (none at 0) peeked by its variables rather than by the words that differ.
struct FeedWalk {
    int steps = 2'000;
    int unseen = 4;
    int spliced = 0;
    int by_vars = 0;
};

// A random walk over a spliced feed as a search takes one, from `from` and its `history`: a
// third of the steps back a level, the others to the state and history `next(history)` makes
// (drawing on `random` too; the histories are kept level by level beside the path). Each
// successor's peek answers its hash and leaves the held bytes as they were; after every step the
// held bytes are the whole state's.
template <typename History, typename Next>
void walk_feed(LayoutRef layout, const std::vector<std::uint32_t>& vars, const State& from, History history,
               std::mt19937& random, FeedWalk how, Next next) {
    SplicedFeed feed(layout);
    std::vector<SlotState> path{held(layout, from)};
    std::vector<History> histories{std::move(history)};
    feed.update(path.back(), vars);
    for (int step = 0; step < how.steps && !::testing::Test::HasFailure(); ++step) {
        if (path.size() > 1 && random() % 3 == 0) {
            const std::vector<std::uint32_t> differ = differing_words(path.back(), path[path.size() - 2]);
            path.pop_back();
            histories.pop_back();
            feed.update(path.back(), {}, differ);
            EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
            continue;
        }
        auto [h, state] = next(histories.back());
        const SlotState successor = held(layout, state);
        const std::vector<std::uint32_t> differ = differing_words(path.back(), successor);
        const std::string head = whole_feed(path.back());
        const bool by_vars = how.by_vars != 0 && step % how.by_vars == 0;
        EXPECT_EQ(by_vars ? feed.peek(successor, vars, {}) : feed.peek(successor, {}, differ), slot_hash(successor));
        EXPECT_EQ(held_bytes(feed), head);
        if (step % how.unseen == 0) continue; // seen before: not entered
        if ((how.spliced != 0 && step % how.spliced == 0) || !feed.adopt(successor)) feed.update(successor, {}, differ);
        EXPECT_EQ(held_bytes(feed), whole_feed(successor));
        path.push_back(successor);
        histories.push_back(std::move(h));
    }
}

TEST(SlotPath, SplicedFeedFollowsListsOfIntegersAndBooleansChangingAtEitherEnd) {
    // A queue of integers and a list of flags that take or give an item at either end or change
    // in place, beside an integer, a text and a set: each change peeked from the first state's
    // bytes, spliced forward and back by the words that differ, and adopted, against the whole
    // state's bytes and hash.
    const State from{List({I(1), I(2), I(3)}), List({B(true), B(false), B(true)}), I(0), S("a"), Set({I(1)})};
    const auto with = [&from](std::size_t var, Value v) {
        State s = from;
        s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"queue appended", with(0, List({I(1), I(2), I(3), I(4)}))},
        {"queue front removed", with(0, List({I(2), I(3)}))},
        {"queue last removed", with(0, List({I(1), I(2)}))},
        {"queue front added", with(0, List({I(0), I(1), I(2), I(3)}))},
        {"queue in place", with(0, List({I(1), I(5), I(3)}))},
        {"queue emptied", with(0, List({}))},
        {"flags appended", with(1, List({B(true), B(false), B(true), B(false)}))},
        {"flags front removed", with(1, List({B(false), B(true)}))},
        {"flags last removed", with(1, List({B(true), B(false)}))},
        {"flags front added", with(1, List({B(false), B(true), B(false), B(true)}))},
        {"flags in place", with(1, List({B(true), B(true), B(true)}))},
        {"both lists and the text",
         [&] {
             State s = with(0, List({I(2), I(3)}));
             s[1] = List({B(true), B(true), B(true)});
             s[3] = S("bb");
             return s;
         }()},
    };
    std::vector<State> all{from};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    const SlotState first = held(layout, from);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    SplicedFeed feed(layout);
    feed.update(first, vars);
    ASSERT_EQ(held_bytes(feed), whole_feed(first));
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const SlotState to = held(layout, state);
        const std::vector<std::uint32_t> differ = differing_words(first, to);
        expect_spliced_there_and_back(feed, first, to, differ);
        EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
        EXPECT_TRUE(feed.adopt(to));
        EXPECT_EQ(held_bytes(feed), whole_feed(to));
        feed.update(first, {}, differ);
        EXPECT_EQ(held_bytes(feed), whole_feed(first));
        EXPECT_TRUE(feed.keeps_head());
    }
}

// A message of a lossy channel: a sequence number, a text of its own length and a set.
Value message(std::int64_t seq) {
    static const char* const kinds[] = {"a", "data", "ack-of-it"};
    return Rec({{"seq", I(seq)}, {"kind", S(kinds[seq % 3])}, {"acks", Set({I(seq % 2)})}});
}

TEST(SlotPath, SplicedFeedFollowsListsOfRecordsAndVariantsChangingLength) {
    // Channels held as lists of records (items of differing byte lengths), of variants and of
    // variants whose payloads are records holding variants, tuples or nothing, that take an item
    // at the end or the front, lose one at the front, in the middle or at the end, are emptied,
    // or change length and items in one step: each peeked, adopted and stepped back from by the
    // words that differ, against the whole state's bytes and hash; and a random walk of sends,
    // receipts and losses as a search walks it.
    const auto channel = [](std::vector<std::int64_t> seqs) {
        std::vector<Value> items;
        for (const std::int64_t q : seqs) items.push_back(message(q));
        return List(std::move(items));
    };
    const Value none = Var("none", Tup({}));
    // Variants of payloads of their own kinds: a record holding a variant, a tuple, nothing.
    const auto post = [](std::int64_t to, const char* body) {
        return Var("post", Rec({{"to", I(to)}, {"body", body[0] == 0 ? Var("blank", Tup({})) : Var("text", S(body))}}));
    };
    const Value tick = Var("tick", Tup({}));
    const Value pair = Var("pair", Tup({I(2), B(true)}));
    const State from{channel({1, 2, 3, 4}), List({Var("ack", I(1)), none, Var("ack", I(3))}), I(0),
                     List({post(1, "hi"), tick, pair})};
    const auto with = [&from](std::size_t var, Value v) {
        State s = from;
        s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"appended", with(0, channel({1, 2, 3, 4, 5}))},
        {"front removed", with(0, channel({2, 3, 4}))},
        {"middle removed", with(0, channel({1, 3, 4}))},
        {"last removed", with(0, channel({1, 2, 3}))},
        {"front added", with(0, channel({0, 1, 2, 3, 4}))},
        {"middle added", with(0, channel({1, 2, 7, 3, 4}))},
        {"emptied", with(0, channel({}))},
        {"two removed", with(0, channel({1, 4}))},
        {"length and items", with(0, channel({5, 2, 3, 4, 6}))},
        {"front removed and an item changed", with(0, channel({2, 6, 4}))},
        {"variants front removed", with(1, List({none, Var("ack", I(3))}))},
        {"variants appended", with(1, List({Var("ack", I(1)), none, Var("ack", I(3)), Var("ack", I(4))}))},
        {"nested variants appended", with(3, List({post(1, "hi"), tick, pair, post(2, "")}))},
        {"nested variants front removed", with(3, List({tick, pair}))},
        {"nested variants front added", with(3, List({post(3, "longer text"), post(1, "hi"), tick, pair}))},
        {"nested variants all changed and one fewer", with(3, List({pair, post(1, "")}))},
        {"nested variants emptied", with(3, List({}))},
        {"both lists and the integer",
         [&] {
             State s = with(0, channel({2, 3, 4, 5}));
             s[1] = List({Var("ack", I(1)), Var("ack", I(3))});
             s[2] = I(9);
             return s;
         }()},
    };
    std::vector<State> all{from, with(0, channel({1, 2, 3, 4, 5, 6})),
                           with(3, List({post(1, "hi"), tick, pair, post(2, ""), tick, pair}))};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    expect_feed_cases(layout, from, cases);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);

    std::mt19937 random(5);
    walk_feed(layout, vars, from, std::vector<std::int64_t>{1, 2, 3, 4}, random, {}, [&](auto seqs) {
        // Send while there is room, else receive the oldest or lose one.
        const auto r = random() % 4;
        if (seqs.size() < 6 && (seqs.empty() || r == 0)) {
            seqs.push_back(static_cast<std::int64_t>(random() % 7));
        } else if (r == 1) {
            seqs.erase(seqs.begin());
        } else {
            seqs.erase(seqs.begin() + static_cast<std::ptrdiff_t>(random() % seqs.size()));
            if (r == 3 && !seqs.empty()) seqs.front() = static_cast<std::int64_t>(random() % 7);
        }
        State s = from;
        s[0] = channel(seqs);
        // The posts follow the channel, one a message.
        std::vector<Value> posts;
        for (const std::int64_t q : seqs)
            posts.push_back(q % 3 == 0 ? post(q, q % 2 == 0 ? "" : "hi") : q % 3 == 1 ? tick : pair);
        s[3] = List(std::move(posts));
        return std::pair{std::move(seqs), std::move(s)};
    });
}

TEST(SlotPath, SplicedFeedFollowsListsOfRecordsAndVariantsFilledFromEmpty) {
    // Channels of records, of variants and of variants holding records, empty, that take one
    // item or a few (and, stepping back, are emptied of them), alone or two at once beside an
    // integer: each peeked, adopted and stepped back from, against the whole state's bytes and
    // hash.
    const auto channel = [](std::vector<std::int64_t> seqs) {
        std::vector<Value> items;
        for (const std::int64_t q : seqs) items.push_back(message(q));
        return List(std::move(items));
    };
    const auto post = [](std::int64_t to, const char* body) {
        return Var("post", Rec({{"to", I(to)}, {"body", Var("text", S(body))}}));
    };
    const State from{channel({}), List({}), I(0), List({})};
    const auto with = [&from](std::size_t var, Value v) {
        State s = from;
        s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"one sent", with(0, channel({1}))},
        {"three sent", with(0, channel({1, 2, 3}))},
        {"a variant sent", with(1, List({Var("ack", I(2))}))},
        {"a variant of a record sent", with(3, List({post(1, "hi")}))},
        {"two channels and the integer",
         [&] {
             State s = with(0, channel({4}));
             s[2] = I(5);
             s[3] = List({post(2, "longer text"), Var("tick", Tup({}))});
             return s;
         }()},
    };
    std::vector<State> all{from, with(0, channel({1, 2, 3, 4})),
                           with(1, List({Var("ack", I(1)), Var("none", Tup({}))})),
                           with(3, List({post(1, ""), Var("tick", Tup({})), post(3, "x")}))};
    for (const auto& c : cases) all.push_back(c.second);
    expect_feed_cases(learnt(all), from, cases);
}

TEST(SlotPath, SplicedFeedPutsVariantItemsOfEveryPayloadKind) {
    // A list of variants whose tags carry an integer, a Boolean, a text, a record of leaves, a
    // tuple and nothing, and a list of records holding one such variant between leaves, items of
    // each tag put in at the end, the front and the middle by one step, or every item replaced
    // with the length: each peeked, adopted and stepped back from by the words that differ, both
    // ways round, against the whole state's bytes and hash.
    const auto item = [](int tag, std::int64_t k) {
        switch (tag) {
        case 0:
            return Var("num", I(k));
        case 1:
            return Var("flag", B(k % 2 == 0));
        case 2:
            return Var("word", S(k % 2 == 0 ? "x" : "longer"));
        case 3:
            return Var("rec", Rec({{"a", I(k)}, {"s", S(k % 2 == 0 ? "" : "yz")}}));
        case 4:
            return Var("pair", Tup({I(k), B(k % 2 != 0)}));
        default:
            return Var("none", Tup({}));
        }
    };
    const auto held_msg = [&item](int tag, std::int64_t k) {
        return Rec({{"from", I(k)}, {"msg", item(tag, k)}, {"seen", B(k % 3 == 0)}, {"note", S(k % 2 ? "n" : "")}});
    };
    const State from{List({item(0, 1), item(5, 0)}), I(7), List({held_msg(1, 2)})};
    const auto with = [&from](std::size_t var, Value v) {
        State s = from;
        s[var] = std::move(v);
        return s;
    };
    std::vector<std::pair<std::string, State>> cases;
    for (int tag = 0; tag < 6; ++tag) {
        const std::string t = std::to_string(tag);
        cases.push_back({"tag " + t + " appended", with(0, List({item(0, 1), item(5, 0), item(tag, 3)}))});
        cases.push_back({"tag " + t + " front added", with(0, List({item(tag, 4), item(0, 1), item(5, 0)}))});
        cases.push_back({"tag " + t + " middle added", with(0, List({item(0, 1), item(tag, 5), item(5, 0)}))});
        cases.push_back({"tag " + t + " in a record appended", with(2, List({held_msg(1, 2), held_msg(tag, 3)}))});
        cases.push_back({"tag " + t + " in a record front added", with(2, List({held_msg(tag, 4), held_msg(1, 2)}))});
    }
    cases.push_back({"all replaced and longer", with(0, List({item(3, 2), item(2, 1), item(4, 6), item(1, 3)}))});
    cases.push_back({"records all replaced and longer",
                     with(2, List({held_msg(2, 1), held_msg(3, 5), held_msg(0, 6), held_msg(5, 2)}))});
    std::vector<State> all{from};
    for (const auto& c : cases) all.push_back(c.second);
    expect_feed_cases(learnt(all), from, cases);
}

TEST(SlotPath, SplicedFeedPeeksStepsThatChangeNeighbouringListsAtOnce) {
    // Channels as a map of lists of variants (money or a marker) beside a queue of integers and
    // the integer fed right after it: steps that change neighbouring lists in one go (a marker
    // put on every channel, one channel's front taken and the next one's end put, the last
    // item of one and the first of the next), a list of leaves in each of its ways with the
    // integer after it, and the first and last units of the feed. Each peeked from the first
    // state's bytes, the peeks of every case in a row and then adopted, against the whole
    // state's bytes and hash.
    const Value marker = Var("marker", Tup({}));
    const auto money = [](std::int64_t amount) { return Var("money", I(amount)); };
    const auto chans = [](std::vector<Value> a, std::vector<Value> b, std::vector<Value> c) {
        return Map({{I(1), List(std::move(a))}, {I(2), List(std::move(b))}, {I(3), List(std::move(c))}});
    };
    const State from{I(7), chans({money(1), money(2)}, {money(3)}, {marker, money(4)}), List({I(1), I(2), I(3)}), I(0)};
    const auto with = [&from](std::vector<std::pair<std::size_t, Value>> changes) {
        State s = from;
        for (auto& [var, v] : changes) s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"a marker on every channel",
         with({{1, chans({money(1), money(2), marker}, {money(3), marker}, {marker, money(4), marker})}})},
        {"a receipt and the next channel's send",
         with({{1, chans({money(2)}, {money(3), money(5)}, {marker, money(4)})}})},
        {"the last of one and the first of the next taken", with({{1, chans({money(1)}, {}, {marker, money(4)})}})},
        {"a send on each end channel and the first integer",
         with({{0, I(6)}, {1, chans({money(1), money(2), money(9)}, {money(3)}, {marker, money(4), money(9)})}})},
        {"the queue appended and the integer after it", with({{2, List({I(1), I(2), I(3), I(4)})}, {3, I(1)}})},
        {"the queue's front taken and the integer after it", with({{2, List({I(2), I(3)})}, {3, I(1)}})},
        {"the queue's last taken and the integer after it", with({{2, List({I(1), I(2)})}, {3, I(1)}})},
        {"the queue's front put and the integer after it", with({{2, List({I(0), I(1), I(2), I(3)})}, {3, I(1)}})},
        {"the queue in place and the integer after it", with({{2, List({I(1), I(5), I(3)})}, {3, I(1)}})},
        {"the last channel's send and the queue's front taken",
         with({{1, chans({money(1), money(2)}, {money(3)}, {marker, money(4), money(1)})}, {2, List({I(2), I(3)})}})},
        {"every variable", with({{0, I(1)},
                                 {1, chans({money(2), marker}, {}, {money(4), money(2)})},
                                 {2, List({I(3), I(2), I(3), I(1)})},
                                 {3, I(2)}})},
    };
    std::vector<State> all{from, with({{1, chans({money(1), money(2), marker, money(3)}, {money(3), marker, money(1)},
                                                 {marker, money(4), marker, money(2)})},
                                       {2, List({I(1), I(2), I(3), I(4), I(5)})}})};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    const SlotState first = held(layout, from);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    SplicedFeed feed(layout);
    feed.update(first, vars);
    ASSERT_EQ(held_bytes(feed), whole_feed(first));
    // Every case's peek from the same head in a row (successors seen before), each way round.
    for (const bool back : {false, true}) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& [name, state] = cases[back ? cases.size() - 1 - i : i];
            SCOPED_TRACE(name);
            const SlotState to = held(layout, state);
            EXPECT_EQ(feed.peek(to, {}, differing_words(first, to)), slot_hash(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
        }
    }
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const SlotState to = held(layout, state);
        const std::vector<std::uint32_t> differ = differing_words(first, to);
        EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
        EXPECT_TRUE(feed.adopt(to));
        EXPECT_EQ(held_bytes(feed), whole_feed(to));
        // And back, peeked from the successor's places and adopted.
        EXPECT_EQ(feed.peek(first, {}, differ), slot_hash(first));
        EXPECT_TRUE(feed.adopt(first));
        EXPECT_EQ(held_bytes(feed), whole_feed(first));
    }
}

TEST(SlotPath, SplicedFeedFollowsListsOfRecordsOfLeavesAndTextsBesideOtherVariables) {
    // Queues of requests as a user writes them: a list of tuples of a process and a text, and a
    // list of records of an integer, a Boolean, a text and a tuple of an integer and a text
    // (items of differing byte lengths, fed and placed by their leaves), beside a map of texts
    // and an integer. Items put in at the end, the front or the middle, taken out, the lists
    // emptied, changed in length and items at once or in every item and their length (none
    // kept: fed whole from the items' leaves), alone and beside the map's texts (of the
    // same byte length, or another) and the integer; each peeked by the words that differ,
    // adopted or updated, stepped back from both ways and changed again from the places
    // adopted, against the whole state's bytes and hash; then a random walk of such steps.
    const auto request = [](std::int64_t p, const char* kind) { return Tup({I(p), S(kind)}); };
    const auto queue = [&request](std::vector<std::pair<std::int64_t, const char*>> items) {
        std::vector<Value> out;
        for (const auto& [p, kind] : items) out.push_back(request(p, kind));
        return List(std::move(out));
    };
    const auto job = [](std::int64_t n, bool urgent, const char* who) {
        return Rec({{Name("n"), I(n)},
                    {Name("urgent"), B(urgent)},
                    {Name("who"), S(who)},
                    {Name("from"), Tup({I(n % 3), S(n % 2 == 0 ? "left" : "right-hand")})}});
    };
    const auto jobs = [&job](std::vector<std::int64_t> ns) {
        std::vector<Value> out;
        for (const std::int64_t n : ns) out.push_back(job(n, n % 2 == 0, n % 3 == 0 ? "a" : "someone"));
        return List(std::move(out));
    };
    const auto pcs = [](const char* a, const char* b) { return Map({{I(1), S(a)}, {I(2), S(b)}}); };
    const State from{pcs("idle", "waiting"), queue({{1, "read"}, {2, "write"}}), jobs({1, 2, 3}), I(0)};
    const auto with = [&from](std::vector<std::pair<std::size_t, Value>> changes) {
        State s = from;
        for (auto& [var, v] : changes) s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"a request appended", with({{1, queue({{1, "read"}, {2, "write"}, {3, "read"}})}})},
        {"the oldest request taken", with({{1, queue({{2, "write"}})}})},
        {"the queue emptied", with({{1, queue({})}})},
        {"a request put in front", with({{1, queue({{3, "write"}, {1, "read"}, {2, "write"}})}})},
        {"a job appended", with({{2, jobs({1, 2, 3, 4})}})},
        {"a job put in the middle", with({{2, jobs({1, 6, 2, 3})}})},
        {"a job taken from the middle", with({{2, jobs({1, 3})}})},
        {"jobs changed in length and items", with({{2, jobs({5, 2, 7, 3})}})},
        {"every job changed and one fewer", with({{2, jobs({4, 5})}})},
        {"every request changed and one more", with({{1, queue({{3, "write"}, {1, "write"}, {4, "a"}})}})},
        {"a text of the same length beside an appended request",
         with({{0, pcs("idle", "reading")}, {1, queue({{1, "read"}, {2, "write"}, {2, "read"}})}})},
        {"texts of the same length and an integer beside a request taken",
         with({{0, pcs("done", "reading")}, {1, queue({{2, "write"}})}, {3, I(2)}})},
        {"a text of another length, both lists and the integer", with({{0, pcs("writing", "waiting")},
                                                                       {1, queue({{2, "write"}, {1, "write"}})},
                                                                       {2, jobs({2, 3, 8})},
                                                                       {3, I(-1)}})},
    };
    std::vector<State> all{
        from, with({{1, queue({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}})}, {2, jobs({1, 2, 3, 4, 5, 6})}})};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        for (const bool back : {false, true}) {
            SCOPED_TRACE(back ? "back" : "forth");
            const SlotState first = held(layout, back ? state : from);
            const SlotState to = held(layout, back ? from : state);
            const std::vector<std::uint32_t> differ = differing_words(first, to);
            SplicedFeed feed(layout);
            feed.update(first, vars);
            expect_spliced_there_and_back(feed, first, to, differ);
            EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
            EXPECT_TRUE(feed.adopt(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(to));
            // The places adopted serve the way back and the change again.
            EXPECT_EQ(feed.peek(first, {}, differ), slot_hash(first));
            EXPECT_TRUE(feed.adopt(first));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
            EXPECT_EQ(feed.peek(to, vars, {}), slot_hash(to));
            EXPECT_TRUE(feed.adopt(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(to));
        }
    }

    struct Queues {
        std::vector<std::pair<std::int64_t, const char*>> requests;
        std::vector<std::int64_t> jobs;
        std::int64_t writer = 0;
    };
    std::mt19937 random(23);
    const char* const labels[] = {"idle", "waiting", "reading", "writing"};
    FeedWalk how;
    how.by_vars = 5;
    walk_feed(layout, vars, from, Queues{{{1, "read"}, {2, "write"}}, {1, 2, 3}, 0}, random, how, [&](Queues q) {
        // A request or a job in or out (at either end or inside), and now and then the
        // processes' texts and the writer with it.
        const auto r = random() % 6;
        if (r == 0 && q.requests.size() < 5)
            q.requests.emplace_back(static_cast<std::int64_t>(random() % 5), random() % 2 ? "read" : "write");
        else if (r == 1 && !q.requests.empty())
            q.requests.erase(q.requests.begin());
        else if (r == 2 && q.jobs.size() < 6)
            q.jobs.insert(q.jobs.begin() + static_cast<std::ptrdiff_t>(random() % (q.jobs.size() + 1)),
                          static_cast<std::int64_t>(random() % 9));
        else if (r == 3 && !q.jobs.empty())
            q.jobs.erase(q.jobs.begin() + static_cast<std::ptrdiff_t>(random() % q.jobs.size()));
        else
            q.writer = static_cast<std::int64_t>(random() % 3);
        State s = from;
        s[0] = pcs(labels[random() % 4], labels[random() % 4]);
        s[1] = queue(q.requests);
        s[2] = jobs(q.jobs);
        s[3] = I(q.writer);
        return std::pair{std::move(q), std::move(s)};
    });
}

TEST(SlotPath, SplicedFeedPeeksAStepsWordsInAnyOrder) {
    // A step names the words it wrote in its own order, some more than once, some unchanged:
    // each change peeked by its differing words ascending, descending, shuffled, each twice and
    // with an unchanged word beside them, against the whole state's hash; the bytes held stay
    // the first state's, and adopted (or updated) they are the other's. The changes: a leaf
    // after a text, a text and a leaf of one record, a list inside a record that grows, an
    // item changed in place, a shift of a channel alone and beside another variable, and an
    // optional variable's presence.
    const auto channel = [](std::vector<std::int64_t> seqs) {
        std::vector<Value> items;
        for (const std::int64_t q : seqs) items.push_back(message(q));
        return List(std::move(items));
    };
    const auto record = [&channel](const char* a, std::int64_t b, std::vector<std::int64_t> c) {
        return Rec({{Name("a"), S(a)}, {Name("b"), I(b)}, {Name("c"), channel(std::move(c))}});
    };
    const State from{record("x", 1, {1, 2}), channel({1, 2, 3}), I(4), I(0)};
    const auto with = [&from](std::vector<std::pair<std::size_t, std::optional<Value>>> changes) {
        State s = from;
        for (auto& [var, v] : changes) s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"the leaf after a text", with({{0, record("x", 2, {1, 2})}})},
        {"a text and a leaf of one record", with({{0, record("longer", 3, {1, 2})}})},
        {"a list inside a record grows", with({{0, record("x", 1, {1, 2, 5})}})},
        {"an item changed in place", with({{1, channel({1, 5, 3})}})},
        {"a shift alone", with({{1, channel({2, 3})}})},
        {"a shift and a leaf", with({{1, channel({2, 3, 4})}, {3, I(7)}})},
        {"a variable made absent", with({{2, std::nullopt}})},
        {"a variable made absent beside a shift", with({{1, channel({2, 3})}, {2, std::nullopt}, {3, I(1)}})},
    };
    std::vector<State> all{from};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    const SlotState first = held(layout, from);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    std::mt19937 random(11);
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const SlotState to = held(layout, state);
        const std::vector<std::uint32_t> differ = differing_words(first, to);
        ASSERT_FALSE(differ.empty());
        std::vector<std::uint32_t> descending(differ.rbegin(), differ.rend());
        std::vector<std::uint32_t> shuffled = differ;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::vector<std::uint32_t> twice = differ;
        twice.insert(twice.end(), descending.begin(), descending.end());
        std::vector<std::uint32_t> unchanged = shuffled;
        for (std::uint32_t w = 0; w < first.words().size(); ++w)
            if (first.data()[w] == to.data()[w]) {
                unchanged.insert(unchanged.begin() + static_cast<std::ptrdiff_t>(unchanged.size() / 2), w);
                break;
            }
        const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> orders = {
            {"ascending", differ}, {"descending", descending},       {"shuffled", shuffled},
            {"each twice", twice}, {"an unchanged word", unchanged},
        };
        for (const auto& [order, words] : orders) {
            SCOPED_TRACE(order);
            SplicedFeed feed(layout);
            feed.update(first, vars);
            EXPECT_EQ(feed.peek(to, {}, words), slot_hash(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
            EXPECT_EQ(feed.peek(to, {}, words), slot_hash(to));
            if (!feed.adopt(to)) feed.update(to, {}, words);
            EXPECT_EQ(held_bytes(feed), whole_feed(to));
            // And back, by the same words.
            EXPECT_EQ(feed.peek(first, {}, words), slot_hash(first));
            if (!feed.adopt(first)) feed.update(first, {}, words);
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
        }
    }
}

TEST(SlotPath, SplicedFeedPeeksStepsThatChangeUnitsOfSeveralVariables) {
    // Steps that change units of several variables at once, of different kinds: integers,
    // Booleans and texts whose bytes keep their length beside texts of another length (so the
    // leaves after them move, within their variables and in those after them, by what every unit
    // before them grew), a growing or shrinking list of records, a set, a map's values and
    // a variant whose payload turns from an integer into a text, and an optional variable made
    // absent. Each peeked by the words that differ (and again with unchanged words of two
    // variables beside them, whose bytes are to come out as they were, in order and shuffled),
    // adopted, stepped back from and forth again, both ways, against the whole state's bytes and
    // hash.
    const auto rec = [](const char* name, std::int64_t n, bool ok) {
        return Rec({{Name("name"), S(name)}, {Name("n"), I(n)}, {Name("ok"), B(ok)}});
    };
    const auto channel = [](std::vector<std::int64_t> seqs) {
        std::vector<Value> items;
        for (const std::int64_t q : seqs) items.push_back(message(q));
        return List(std::move(items));
    };
    const auto pcs = [](const char* q, const char* p) { return Map({{S("q"), S(q)}, {S("p"), S(p)}}); };
    const State from{
        rec("waiting", 1, false), channel({1, 2}), pcs("idle", "idle"), I(0), Set({I(1)}), Var("n", I(3)), I(5)};
    const auto with = [&from](std::vector<std::pair<std::size_t, std::optional<Value>>> changes) {
        State s = from;
        for (auto& [var, v] : changes) s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"leaves of three variables in place", with({{0, rec("reading", 2, true)}, {3, I(7)}, {5, Var("n", I(4))}})},
        {"a text of the same length beside a growing list",
         with({{0, rec("writing", 1, false)}, {1, channel({1, 2, 3})}})},
        {"a text of another length before an integer", with({{0, rec("idle", 5, false)}, {3, I(1)}, {6, I(-5)}})},
        {"a map's text, a set and a Boolean",
         with({{0, rec("waiting", 1, true)}, {2, pcs("reading", "idle")}, {4, Set({I(1), I(2)})}})},
        {"a map's texts of another length", with({{2, pcs("reading", "writing")}, {3, I(2)}})},
        {"an integer's payload turned text",
         with({{0, rec("reading", 9, false)}, {5, Var("s", S("three"))}, {6, I(6)}})},
        {"a list shrinks beside a set and leaves",
         with({{1, channel({2})}, {4, Set({})}, {3, I(-1)}, {0, rec("waiting", 0, true)}})},
        {"an optional variable made absent", with({{0, rec("reading", 1, false)}, {6, std::nullopt}, {3, I(3)}})},
        {"the map's first key's text of another length alone", with({{2, pcs("idle", "writing")}})},
        {"units of four variables grow and shrink", with({{0, rec("idle", 1, false)},
                                                          {1, channel({1, 2, 3})},
                                                          {2, pcs("reading", "a")},
                                                          {5, Var("s", S("three"))}})},
    };
    std::vector<State> all{from};
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    std::mt19937 random(17);
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        for (const bool back : {false, true}) {
            SCOPED_TRACE(back ? "back" : "forth");
            const SlotState first = held(layout, back ? state : from);
            const SlotState to = held(layout, back ? from : state);
            const std::vector<std::uint32_t> differ = differing_words(first, to);
            ASSERT_FALSE(differ.empty());
            // The same words with every word of the first and the fourth variables beside them
            // (unchanged ones among them: their bytes written again as they are).
            std::vector<std::uint32_t> named = differ;
            for (const std::uint32_t v : {0U, 3U}) {
                const Variable& var = layout->variables()[v];
                for (std::uint32_t w = var.offset; w < var.offset + var.words; ++w) named.push_back(w);
            }
            // And those shuffled, so that units are found out of order and put between others.
            std::vector<std::uint32_t> shuffled = named;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            for (const auto& words : {differ, named, shuffled}) {
                SplicedFeed feed(layout);
                feed.update(first, vars);
                EXPECT_EQ(feed.peek(to, {}, words), slot_hash(to));
                EXPECT_EQ(held_bytes(feed), whole_feed(first));
                EXPECT_EQ(feed.peek(to, {}, words), slot_hash(to));
                if (!feed.adopt(to)) feed.update(to, {}, words);
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
                // Back by the same words, peeked and entered, then forth again from the places
                // adopted.
                EXPECT_EQ(feed.peek(first, {}, words), slot_hash(first));
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
                if (!feed.adopt(first)) feed.update(first, {}, words);
                EXPECT_EQ(held_bytes(feed), whole_feed(first));
                feed.update(to, {}, words);
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
                EXPECT_EQ(feed.peek(first, {}, words), slot_hash(first));
                EXPECT_EQ(held_bytes(feed), whole_feed(to));
            }
        }
    }
}

TEST(SlotPath, SplicedFeedPlacesTheValuesOfMapsWhoseKeysChange) {
    // Maps from records to texts and from texts to records of an integer and a text (values of
    // differing byte lengths) that gain and lose keys, at the front of their order or past it,
    // with values changing width in the same step: each peeked by the words that differ and
    // adopted, then a value's integer changed in place, which finds its bytes by the places
    // adopted; and a random walk of keys put and dropped and values set as a search walks it.
    const auto vote = [](std::int64_t acc, std::int64_t bal) {
        return Rec({{Name("acc"), I(acc)}, {Name("bal"), I(bal)}});
    };
    const auto report = [](std::int64_t bal, const char* val) {
        return Rec({{Name("bal"), I(bal)}, {Name("val"), S(val)}});
    };
    const State from{Map({{vote(1, 1), S("a")}, {vote(2, 1), S("bb")}}),
                     Map({{S("p"), report(1, "a")}, {S("q"), report(-1, "none")}}), I(0)};
    const auto with = [&from](std::size_t var, Value v) {
        State s = from;
        s[var] = std::move(v);
        return s;
    };
    const std::vector<std::pair<const char*, State>> cases = {
        {"key put last", with(0, Map({{vote(1, 1), S("a")}, {vote(2, 1), S("bb")}, {vote(3, 2), S("ccc")}}))},
        {"key put first", with(0, Map({{vote(0, 1), S("dddd")}, {vote(1, 1), S("a")}, {vote(2, 1), S("bb")}}))},
        {"key dropped", with(0, Map({{vote(2, 1), S("bb")}}))},
        {"emptied", with(0, Map({}))},
        {"key put and a value wider", with(0, Map({{vote(1, 1), S("aaaaaa")}, {vote(1, 2), S("b")}, {vote(2, 1), S("bb")}}))},
        {"records: key put",
         with(1, Map({{S("o"), report(2, "b")}, {S("p"), report(1, "a")}, {S("q"), report(-1, "none")}}))},
        {"records: key dropped and a text narrower", with(1, Map({{S("q"), report(-1, "n")}}))},
        {"both maps and the integer",
         [&] {
             State s = with(0, Map({{vote(2, 1), S("bb")}, {vote(2, 2), S("e")}}));
             s[1] = Map({{S("p"), report(2, "bbbb")}, {S("r"), report(0, "a")}});
             s[2] = I(4);
             return s;
         }()},
    };
    // A value's integer changed (the last key's record's, else the integer's).
    const auto nudged = [](State s) {
        if (!s[1]->as_map().empty()) {
            std::vector<std::pair<Value, Value>> entries;
            for (const auto& e : s[1]->as_map()) entries.emplace_back(e.key, e.value);
            const runtime::RecordMap& last = entries.back().second.as_record();
            entries.back().second =
                Rec({{Name("bal"), I(last.find("bal")->as_int() + 7)}, {Name("val"), *last.find("val")}});
            s[1] = Map(std::move(entries));
        } else {
            s[2] = I(s[2]->as_int() + 1);
        }
        return s;
    };
    std::vector<State> all{from, nudged(from)};
    for (const auto& c : cases) {
        all.push_back(c.second);
        all.push_back(nudged(c.second));
    }
    LayoutRef layout = learnt(all);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < from.size(); ++v) vars.push_back(v);
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        for (const bool back : {false, true}) {
            const SlotState first = held(layout, back ? state : from);
            const SlotState to = held(layout, back ? from : state);
            const SlotState then = held(layout, nudged(back ? from : state));
            SplicedFeed feed(layout);
            feed.update(first, vars);
            const std::vector<std::uint32_t> differ = differing_words(first, to);
            EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
            EXPECT_TRUE(feed.adopt(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(to));
            const std::vector<std::uint32_t> nudge = differing_words(to, then);
            EXPECT_EQ(feed.peek(then, {}, nudge), slot_hash(then));
            EXPECT_TRUE(feed.adopt(then));
            EXPECT_EQ(held_bytes(feed), whole_feed(then));
            feed.update(first, {}, differing_words(then, first));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
        }
    }

    // Keys 0-4 put and dropped, their values set, peeked and mostly entered, stepped back.
    std::vector<State> pool;
    std::mt19937 random(11);
    const char* const texts[] = {"a", "bb", "none", "dddddd"};
    std::vector<std::vector<std::pair<Value, Value>>> maps{{}};
    for (int i = 0; i < 200; ++i) {
        std::vector<std::pair<Value, Value>> m = maps[random() % maps.size()];
        const auto key = static_cast<std::int64_t>(random() % 5);
        const auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == vote(key, 1); });
        if (it != m.end() && random() % 2 == 0)
            m.erase(it);
        else if (it != m.end())
            it->second = S(texts[random() % 4]);
        else
            m.emplace_back(vote(key, 1), S(texts[random() % 4]));
        maps.push_back(m);
        State s = from;
        s[0] = Map(m);
        pool.push_back(std::move(s));
    }
    std::vector<State> grown = all;
    grown.insert(grown.end(), pool.begin(), pool.end());
    layout = learnt(grown);
    walk_feed(layout, vars, pool.front(), 0, random, {}, [&pool, &random](int) {
        return std::pair{0, pool[random() % pool.size()]};
    });
}

TEST(SlotPath, SplicedFeedPutsKeysAnywhereInTheOrderOfAMapOfManyKeys) {
    // A map of 40 integer keys met out of their order (30-39 first), beside an integer: walked
    // as the search walks it, each successor the head's map with one key put (most steps), one
    // dropped or one value's text changed to one of another width. A put key's bytes follow those
    // of the key held before it in the map's order and the keys after it move: near either end
    // of the order those keys are found by walking it, in its middle among the keys held, and a
    // key's place read after the move (a later put's, or a value changed in place) is the one
    // moved. Each successor adopted with the head's bytes kept for its level, stepping back one
    // level or many takes them back; the bytes held are the whole state's after every step.
    const char* const texts[] = {"a", "bbb", "cccccc"};
    using Entries = std::vector<std::pair<Value, Value>>;
    const auto state = [](const Entries& m, std::int64_t i) { return State{Map(m), I(i)}; };
    Entries late, every;
    for (std::int64_t k = 30; k < 40; ++k) late.emplace_back(I(k), S("a"));
    for (std::int64_t k = 0; k < 40; ++k) every.emplace_back(I(k), S("cccccc"));
    LayoutRef layout = learnt({state(late, 0), state(every, 1), state({{I(0), S("bbb")}}, 0)});
    const std::vector<std::uint32_t> vars{0, 1};

    SplicedFeed feed(layout);
    std::vector<Entries> maps{{{I(35), S("a")}, {I(3), S("bbb")}, {I(20), S("a")}}};
    std::vector<SlotState> path{held(layout, state(maps.back(), 0))};
    std::vector<char> kept;
    feed.update(path.back(), vars);
    std::mt19937 random(5);
    int restored = 0;
    for (int step = 0; step < 3'000 && !::testing::Test::HasFailure(); ++step) {
        if (path.size() > 1 && random() % 4 == 0) {
            const std::size_t back = random() % 5 == 0 ? 1 + random() % (path.size() - 1) : 1;
            const SlotState fed = path.back();
            path.erase(path.end() - static_cast<std::ptrdiff_t>(back), path.end());
            maps.erase(maps.end() - static_cast<std::ptrdiff_t>(back), maps.end());
            kept.resize(path.size());
            const std::size_t level = path.size() - 1;
            if (feed.restore(level, path.back())) {
                EXPECT_TRUE(kept[level] != 0) << "level " << level;
                ++restored;
            } else {
                feed.update(path.back(), {}, differing_words(fed, path.back()));
            }
            EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
            continue;
        }
        Entries m = maps.back();
        const auto key = static_cast<std::int64_t>(random() % 40);
        const auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == I(key); });
        if (it == m.end() && m.size() < 12)
            m.emplace_back(I(key), S(texts[random() % 3]));
        else if (it == m.end())
            m.erase(m.begin() + static_cast<std::ptrdiff_t>(random() % m.size()));
        else if (random() % 8 == 0)
            m.erase(it);
        else
            it->second = S(texts[random() % 3]);
        const SlotState next = held(layout, state(m, 0));
        const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
        EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
        EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
        const std::size_t level = path.size() - 1;
        feed.unkeep(level);
        const bool took = feed.adopt(next, level);
        if (!took) feed.update(next, {}, differ);
        EXPECT_EQ(held_bytes(feed), whole_feed(next));
        kept.resize(level);
        kept.push_back(took ? 1 : 0);
        path.push_back(next);
        maps.push_back(std::move(m));
    }
    EXPECT_GT(restored, 0);
}

TEST(SlotPath, SplicedFeedFindsAMapsKeptBytesByItsKeysAndEveryValue) {
    // Each row a path of states entered in turn (peeked by the words that differ, then adopted),
    // whose later maps have the keys of one fed before with other values, or the words of
    // another map's: the bytes a map's keys and values were fed as are the ones found again
    // only for the same map, the same keys and the same values.
    const auto vote = [](std::int64_t acc, std::int64_t bal) {
        return Rec({{Name("acc"), I(acc)}, {Name("bal"), I(bal)}});
    };
    const auto report = [](std::int64_t bal, const char* val) {
        return Rec({{Name("bal"), I(bal)}, {Name("val"), S(val)}});
    };
    // Votes (records to texts), reports (texts to records) and a map of texts to texts.
    const auto state = [](Value votes, Value reports, Value names) { return State{votes, reports, names}; };
    const Value none = Map({});
    std::vector<std::pair<Value, Value>> many, many_other;
    for (std::int64_t k = 0; k < 70; ++k) {
        many.emplace_back(S(("k" + std::to_string(k)).c_str()), S("a"));
        many_other.emplace_back(S(("k" + std::to_string(k)).c_str()), S(k == 69 ? "b" : "a"));
    }
    const std::vector<std::pair<const char*, std::vector<State>>> rows = {
        {"the same keys with another text",
         {state(none, none, none), state(Map({{vote(1, 1), S("a")}, {vote(2, 1), S("b")}}), none, none),
          state(Map({{vote(1, 1), S("a")}}), none, none),
          state(Map({{vote(1, 1), S("a")}, {vote(2, 1), S("a")}}), none, none),
          state(Map({{vote(1, 1), S("b")}}), none, none),
          state(Map({{vote(1, 1), S("a")}, {vote(2, 1), S("b")}}), none, none)}},
        {"the same texts under other keys",
         {state(none, none, none), state(Map({{vote(1, 1), S("a")}}), none, none),
          state(Map({{vote(1, 1), S("a")}, {vote(1, 2), S("a")}}), none, none),
          state(Map({{vote(1, 2), S("a")}}), none, none), state(none, none, none),
          state(Map({{vote(1, 1), S("a")}}), none, none)}},
        {"the same keys with another record",
         {state(none, none, none), state(none, Map({{S("p"), report(1, "a")}, {S("q"), report(2, "a")}}), none),
          state(none, Map({{S("p"), report(1, "a")}}), none),
          state(none, Map({{S("p"), report(1, "a")}, {S("q"), report(2, "b")}}), none),
          state(none, Map({{S("p"), report(3, "a")}}), none),
          state(none, Map({{S("p"), report(1, "a")}, {S("q"), report(-2, "a")}}), none)}},
        {"another map's keys and values",
         {state(none, none, none), state(Map({{vote(1, 1), S("a")}}), none, none),
          state(Map({{vote(1, 1), S("a")}}), none, Map({{S("p"), S("a")}})), state(none, none, Map({{S("p"), S("a")}})),
          state(none, none, none), state(none, none, Map({{S("p"), S("a")}}))}},
        {"more values than a key holds",
         {state(none, none, none), state(none, none, Map(many)), state(none, none, Map({{S("k0"), S("a")}})),
          state(none, none, Map(many_other)), state(none, none, none), state(none, none, Map(many))}},
    };
    std::vector<State> all;
    for (const auto& row : rows) all.insert(all.end(), row.second.begin(), row.second.end());
    LayoutRef layout = learnt(all);
    const std::vector<std::uint32_t> vars{0, 1, 2};
    for (const auto& [name, path] : rows) {
        SCOPED_TRACE(name);
        std::vector<SlotState> states;
        for (const State& s : path) states.push_back(held(layout, s));
        SplicedFeed feed(layout);
        feed.update(states.front(), vars);
        for (std::size_t i = 1; i < states.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<std::uint32_t> differ = differing_words(states[i - 1], states[i]);
            EXPECT_EQ(feed.peek(states[i], {}, differ), slot_hash(states[i]));
            EXPECT_EQ(held_bytes(feed), whole_feed(states[i - 1]));
            EXPECT_TRUE(feed.adopt(states[i]));
            EXPECT_EQ(held_bytes(feed), whole_feed(states[i]));
        }
    }
}

TEST(SlotPath, SplicedFeedFollowsAListOfRecordsThatShiftsGrowsAndShrinksAtBothEnds) {
    // A window of frames (records of two integers and a flag, three words each) beside a queue of
    // integers, walked as a search walks it: each step puts a frame in or takes one out at either
    // end, or slides the window by one (the first taken out, one put in at the end, the length
    // kept), and the queue slides with it; every successor peeked by the words that differ or by
    // its variables, entered by adopting it or by splicing, and stepped back from.
    const auto frame = [](std::int64_t seq) {
        return Rec({{"seq", I(seq)}, {"data", I(seq * 7 % 5)}, {"acked", B(seq % 2 == 0)}});
    };
    const auto state = [&frame](const std::deque<std::int64_t>& seqs) {
        std::vector<Value> frames, queue;
        for (const std::int64_t q : seqs) {
            frames.push_back(frame(q));
            queue.push_back(I(q));
        }
        return State{List(std::move(frames)), I(static_cast<std::int64_t>(seqs.size())), List(std::move(queue))};
    };
    std::vector<State> learn{state({}), state({0, 1, 2, 3, 4, 5})};
    LayoutRef layout = learnt(learn);
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < learn.front().size(); ++v) vars.push_back(v);
    std::mt19937 random(17);
    const FeedWalk how{.steps = 3'000, .unseen = 5, .spliced = 7, .by_vars = 3};
    walk_feed(layout, vars, state({1, 2, 3}), std::deque<std::int64_t>{1, 2, 3}, random, how,
              [&state, &random](auto seqs) {
                  const auto fresh = static_cast<std::int64_t>(random() % 9);
                  switch (seqs.empty() ? 0 : seqs.size() == 6 ? 2 + random() % 3 : random() % 5) {
                  case 0:
                      seqs.push_back(fresh);
                      break;
                  case 1:
                      seqs.push_front(fresh);
                      break;
                  case 2:
                      seqs.pop_front();
                      break;
                  case 3:
                      seqs.pop_back();
                      break;
                  default:
                      seqs.pop_front();
                      seqs.push_back(fresh);
                      break;
                  }
                  State s = state(seqs);
                  return std::pair{std::move(seqs), std::move(s)};
              });
}

TEST(SlotPath, SplicedFeedTakesBackTheBytesOfTheLevelsItLeft) {
    // A depth-first walk over a model's states as the search walks it: each successor peeked
    // from the head and adopted with the head's bytes kept for its level (now and then entered
    // without them), in long dives past the deepest levels kept and short bounces; stepping back
    // one level or many takes the bytes back where that level's are kept, and only there, else
    // they are updated by the words that differ. The bytes held are the whole state's after
    // every step. The snapshot's channels change length: both ways back are taken; the
    // counters' integers are written over the head's bytes, which are not kept.
    struct Case {
        Walk walk;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {{"snapshot 2 start 3 amounts 2 c 2", [](Builder& b) { return models::snapshot(b, 2, 3, 2, 2, false); }}, true},
        {{"counters 3 4", [](Builder& b) { return models::counters(b, 3, 4); }}, false},
    };
    for (const auto& [w, keeps] : cases) {
        SCOPED_TRACE(w.name);
        std::vector<VariableName> names;
        const std::vector<State> pool = states_of(w.build, names);
        ASSERT_GE(pool.size(), 50u);
        Learner learner(names, std::make_shared<LayoutFamily>());
        for (const State& s : pool) learner.observe(s);
        LayoutRef layout = learner.layout();
        for (const State& s : pool) (void)held(layout, s);
        std::vector<SlotState> states;
        for (const State& s : pool) states.push_back(held(layout, s));
        std::vector<std::uint32_t> vars;
        for (std::uint32_t v = 0; v < names.size(); ++v) vars.push_back(v);

        SplicedFeed feed(layout);
        std::vector<SlotState> path{states.front()};
        std::vector<char> kept; // per level left: whether its head's bytes were kept
        feed.update(path.back(), vars);
        std::mt19937 random(3);
        int restored = 0, updated = 0;
        std::array<int, 2> taken{};
        for (int step = 0; step < 4'000 && !::testing::Test::HasFailure(); ++step) {
            const bool dive = step % 600 < 300;
            if (path.size() > 1 && random() % (dive ? 10 : 2) == 0) {
                const std::size_t back = random() % 6 == 0 ? 1 + random() % (path.size() - 1) : 1;
                const SlotState fed = path.back();
                path.erase(path.end() - static_cast<std::ptrdiff_t>(back), path.end());
                kept.resize(path.size());
                const std::size_t level = path.size() - 1;
                if (take_back(feed, level, fed, path.back(), random, taken)) {
                    EXPECT_TRUE(kept[level] != 0) << "level " << level;
                    ++restored;
                } else {
                    feed.update(path.back(), {}, differing_words(fed, path.back()));
                    ++updated;
                }
                EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
                continue;
            }
            const SlotState& next = states[random() % states.size()];
            const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
            EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
            const std::size_t level = path.size() - 1;
            const bool keep = random() % 5 != 0;
            feed.unkeep(level);
            bool took = feed.adopt(next, keep ? std::optional<std::size_t>(level) : std::nullopt);
            if (!took) feed.update(next, {}, differ);
            EXPECT_EQ(held_bytes(feed), whole_feed(next));
            kept.resize(level);
            kept.push_back(keep && took ? 1 : 0);
            path.push_back(next);
        }
        EXPECT_EQ(restored > 0, keeps);
        EXPECT_EQ(taken[0] > 0 && taken[1] > 0, keeps);
        EXPECT_GT(updated, 0);
    }
}

TEST(SlotPath, SplicedFeedTakesBackLevelsFarAboveTheDeepest) {
    // A depth-first walk as the search walks it, in dives hundreds of levels deep (past the
    // levels kept apart, whose heads are then kept on in one buffer) and climbs of one level or
    // hundreds: each level left is kept (`unkeep`, then `adopt` with its level), but now and
    // then the state entered is not the one peeked last (another was peeked after it) and is
    // fed by splicing, keeping nothing for its level; now and then the feed forgets what it
    // was fed. Stepping back takes the bytes back only for a level kept since the feed last
    // forgot, and does for levels left far below; after each step the bytes held are the
    // whole state's, and the next successor's peek and adoption (which splice by the places
    // taken back) agree with the whole state's too.
    const std::vector<Walk> cases = {
        {"snapshot 2 start 3 amounts 2 c 2", [](Builder& b) { return models::snapshot(b, 2, 3, 2, 2, false); }},
        {"readers-writers 4", [](Builder& b) { return models::readers_writers(b, 4, false); }},
    };
    for (const Walk& w : cases) {
        SCOPED_TRACE(w.name);
        std::vector<VariableName> names;
        const std::vector<State> pool = states_of(w.build, names);
        ASSERT_GE(pool.size(), 50u);
        Learner learner(names, std::make_shared<LayoutFamily>());
        for (const State& s : pool) learner.observe(s);
        LayoutRef layout = learner.layout();
        for (const State& s : pool) (void)held(layout, s);
        std::vector<SlotState> states;
        for (const State& s : pool) states.push_back(held(layout, s));
        std::vector<std::uint32_t> vars;
        for (std::uint32_t v = 0; v < names.size(); ++v) vars.push_back(v);

        SplicedFeed feed(layout);
        std::vector<SlotState> path{states.front()};
        // Per level left: whether its head's bytes may be taken back, and the deepest level
        // the walk reached since.
        std::vector<char> kept;
        std::vector<std::size_t> deepest;
        feed.update(path.back(), vars);
        std::mt19937 random(11);
        int restored = 0, restored_far = 0, updated = 0;
        std::array<int, 2> taken{};
        for (int step = 0; step < 6'000 && !::testing::Test::HasFailure(); ++step) {
            const bool dive = step % 1'500 < 900;
            if (path.size() > 1 && random() % (dive ? 20 : 2) == 0) {
                const std::size_t back = random() % 4 == 0 ? 1 + random() % (path.size() - 1) : 1;
                const SlotState fed = path.back();
                path.erase(path.end() - static_cast<std::ptrdiff_t>(back), path.end());
                const std::size_t level = path.size() - 1;
                kept.resize(path.size());
                deepest.resize(path.size());
                if (take_back(feed, level, fed, path.back(), random, taken)) {
                    EXPECT_TRUE(kept[level] != 0) << "level " << level;
                    ++restored;
                    if (deepest[level] > level + 300) ++restored_far;
                } else {
                    feed.update(path.back(), {}, differing_words(fed, path.back()));
                    ++updated;
                }
                EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
                continue;
            }
            if (step % 1'000 == 999) {
                // Every level's bytes left behind.
                feed.forget();
                feed.update(path.back(), vars);
                std::fill(kept.begin(), kept.end(), 0);
            }
            const SlotState& next = states[random() % states.size()];
            const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
            EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
            const std::size_t level = path.size() - 1;
            feed.unkeep(level);
            bool took = false;
            if (random() % 8 == 0) {
                // Another successor peeked after it: the one entered is spliced in.
                const SlotState& other = states[random() % states.size()];
                EXPECT_EQ(feed.peek(other, {}, differing_words(path.back(), other)), slot_hash(other));
            } else {
                took = feed.adopt(next, level);
            }
            if (!took) feed.update(next, {}, differ);
            EXPECT_EQ(held_bytes(feed), whole_feed(next));
            kept.resize(level);
            kept.push_back(took ? 1 : 0);
            deepest.resize(level + 1);
            for (std::size_t& d : deepest) d = std::max(d, level + 1);
            deepest[level] = level + 1;
            path.push_back(next);
        }
        EXPECT_GT(restored, 0);
        EXPECT_GT(restored_far, 0);
        EXPECT_GT(taken[0], 0);
        EXPECT_GT(taken[1], 0);
        EXPECT_GT(updated, 0);
    }
}

TEST(SlotPath, SplicedFeedKeepsTheDeepestLevelsWhenItsRoomIsFull) {
    // Dives ever deeper (each dive a fresh feed) and climbs back stepping into every level, as
    // the search does where every level has a successor left. Past the room the copied-on
    // levels have, the shallowest are given up for the deeper ones, so however deep the dive
    // the climb takes back about as many levels as the room holds. Dropping every level copied
    // on when the room is full takes back none past the first fill (tried).
    const std::vector<Walk> cases = {
        {"snapshot 2 start 3 amounts 2 c 2", [](Builder& b) { return models::snapshot(b, 2, 3, 2, 2, false); }},
        {"readers-writers 4", [](Builder& b) { return models::readers_writers(b, 4, false); }},
    };
    for (const Walk& w : cases) {
        SCOPED_TRACE(w.name);
        std::vector<VariableName> names;
        const std::vector<State> pool = states_of(w.build, names);
        ASSERT_GE(pool.size(), 50u);
        Learner learner(names, std::make_shared<LayoutFamily>());
        for (const State& s : pool) learner.observe(s);
        LayoutRef layout = learner.layout();
        for (const State& s : pool) (void)held(layout, s);
        std::vector<SlotState> states;
        for (const State& s : pool) states.push_back(held(layout, s));
        std::vector<std::uint32_t> vars;
        for (std::uint32_t v = 0; v < names.size(); ++v) vars.push_back(v);

        std::mt19937 random(5);
        int most = 0;
        for (const std::size_t depth : {1'000u, 4'000u, 12'000u, 24'000u}) {
            SCOPED_TRACE(depth);
            SplicedFeed feed(layout);
            std::vector<SlotState> path{states.front()};
            feed.update(path.back(), vars);
            while (path.size() < depth) {
                const SlotState& next = states[random() % states.size()];
                const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
                EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
                const std::size_t level = path.size() - 1;
                feed.unkeep(level);
                if (!feed.adopt(next, level)) feed.update(next, {}, differ);
                path.push_back(next);
            }
            ASSERT_EQ(held_bytes(feed), whole_feed(path.back()));
            SlotState fed = path.back();
            int far = 0, taken_far = 0;
            while (path.size() > 1) {
                path.pop_back();
                const std::size_t level = path.size() - 1;
                const bool is_far = depth - level > 300;
                if (feed.restore(level, path.back()))
                    taken_far += is_far ? 1 : 0;
                else
                    feed.update(path.back(), {}, differing_words(fed, path.back()));
                far += is_far ? 1 : 0;
                fed = path.back();
                ASSERT_EQ(held_bytes(feed), whole_feed(path.back())) << "level " << level;
            }
            // (A level whose successor differed in integers alone keeps nothing.)
            if (depth == 1'000u) {
                EXPECT_GE(taken_far * 10, far * 9) << taken_far << " of " << far;
            }
            most = std::max(most, taken_far);
            // As many as the room held in a shallower dive, less the block being given up.
            EXPECT_GE(taken_far * 4, most * 3) << taken_far << " of " << far << ", " << most << " before";
        }
        EXPECT_GT(most, 1'000);
    }
}

TEST(SlotPath, SplicedFeedTakesBackADeepPathOfSmallStepsLevelByLevel) {
    // A path of steps as a model's successors make them (a counter and one or two of a
    // channel of integers, a queue of requests and a process's text changed a step, the
    // lists growing and shrinking at either end), dived thousands of levels deep and climbed
    // back level by level. On the climb a level now and then enters another successor and
    // comes back to it, at times diving past the levels kept apart again from there, and now
    // and then a level is entered without its head's bytes kept (spliced in instead). Every
    // level past the kept ones taken back, and after every step the bytes held are the whole
    // state's.
    struct Row {
        const char* name;
        bool channel, queue, text;
    };
    const std::vector<Row> rows = {
        {"a channel of integers", true, false, false},
        {"a channel of integers and a text", true, false, true},
        {"a channel of integers and a queue of requests", true, true, false},
        {"a queue of requests", false, true, false},
        {"a text", false, false, true},
    };
    struct Made {
        std::int64_t n = 0;
        std::deque<std::int64_t> channel;
        std::deque<std::pair<std::int64_t, bool>> queue;
        int pc = 0;
    };
    const std::array<const char*, 3> pcs = {"idle", "waiting for the lock", "in"};
    const auto state_of = [&pcs](const Made& m) {
        std::vector<Value> channel;
        for (const std::int64_t v : m.channel) channel.push_back(I(v));
        std::vector<Value> queue;
        for (const auto& [who, write] : m.queue) queue.push_back(Tup({I(who), S(write ? "write" : "read")}));
        // (With a Boolean beside them: a layout of these four alone would be fed whole.)
        return State{I(m.n), List(std::move(channel)), List(std::move(queue)), S(pcs[m.pc]), B(m.pc == 1)};
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mt19937 random(3);
        // One step from `m`: the counter and one or two of the row's parts.
        const auto step = [&](Made m) {
            ++m.n;
            std::vector<int> parts;
            if (row.channel) parts.push_back(0);
            if (row.queue) parts.push_back(1);
            if (row.text) parts.push_back(2);
            const std::size_t changed = parts.size() > 1 && random() % 2 == 0 ? 2 : 1;
            std::shuffle(parts.begin(), parts.end(), random);
            for (std::size_t k = 0; k < changed; ++k) {
                const bool grow = random() % 2 == 0;
                switch (parts[k]) {
                case 0:
                    if ((grow || m.channel.empty()) && m.channel.size() < 4)
                        m.channel.push_back(static_cast<std::int64_t>(random() % 3));
                    else if (!m.channel.empty())
                        m.channel.pop_front();
                    break;
                case 1:
                    if ((grow || m.queue.empty()) && m.queue.size() < 3)
                        (random() % 2 == 0 ? m.queue.push_back(std::pair{m.n % 5, random() % 2 == 0})
                                           : m.queue.push_front(std::pair{m.n % 5, false}));
                    else if (!m.queue.empty())
                        (random() % 2 == 0 ? m.queue.pop_back() : m.queue.pop_front());
                    break;
                default:
                    m.pc = (m.pc + 1 + static_cast<int>(random() % 2)) % 3;
                    break;
                }
            }
            return m;
        };
        Made full;
        full.n = 1'000'000;
        full.channel = {1, 2, 0, 1};
        full.queue = {{1, true}, {2, false}, {3, true}};
        LayoutRef layout = learnt({state_of(Made{}), state_of(full)});
        SplicedFeed feed(layout);
        std::vector<Made> made{Made{}};
        std::vector<SlotState> path{held(layout, state_of(made.back()))};
        std::vector<std::uint32_t> vars{0, 1, 2, 3, 4};
        feed.update(path.back(), vars);
        std::array<int, 2> taken{};
        // Into `depth` levels from the head, each entered by a step; one in `spliced` not kept.
        const auto dive = [&](std::size_t depth, std::uint32_t spliced) {
            while (path.size() < depth && !::testing::Test::HasFailure()) {
                made.push_back(step(made.back()));
                SlotState next = held(layout, state_of(made.back()));
                const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
                EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
                const std::size_t level = path.size() - 1;
                feed.unkeep(level);
                if (random() % spliced == 0 || !feed.adopt(next, level)) feed.update(next, {}, differ);
                EXPECT_EQ(held_bytes(feed), whole_feed(next));
                path.push_back(std::move(next));
            }
        };
        // Back one level from the head.
        const auto back = [&]() {
            const SlotState fed = path.back();
            path.pop_back();
            made.pop_back();
            const bool took = take_back(feed, path.size() - 1, fed, path.back(), random, taken);
            if (!took) feed.update(path.back(), {}, differing_words(fed, path.back()));
            EXPECT_EQ(held_bytes(feed), whole_feed(path.back())) << "level " << path.size() - 1;
            return took;
        };
        dive(3'000, 97);
        int far = 0, taken_far = 0;
        while (path.size() > 1 && !::testing::Test::HasFailure()) {
            const std::size_t level = path.size() - 2;
            const bool took = back();
            if (level + 300 < 3'000) {
                ++far;
                taken_far += took ? 1 : 0;
            }
            if (random() % 16 == 0) {
                // Another successor of this level entered, and the level taken back again.
                const std::size_t from = path.size();
                dive(from + (random() % 8 == 0 ? 300 + random() % 200 : 1 + random() % 40), 1'000'000);
                while (path.size() > from) back();
            }
        }
        // (Only the levels entered without keeping theirs, one in 97, and those the search
        // left and came back to past the kept ones, are spliced back.)
        EXPECT_GE(taken_far * 100, far * 95) << taken_far << " of " << far;
        EXPECT_GT(taken[0], 0);
        EXPECT_GT(taken[1], 0);
    }
}

TEST(SlotPath, ASmallLayoutWhoseListsChangeLengthIsFedWhole) {
    // A bounded queue and the value received last, walked as a search walks it (each successor
    // peeked from the head, entered by adopting it, stepped back from by the words put back):
    // the layout of these two alone turns to feeding each state whole once most successors
    // change the queue's length; with a set beside them it keeps splicing. Either way every hash
    // and the bytes held after each adoption and step are the whole state's.
    for (const bool with_set : {false, true}) {
        SCOPED_TRACE(with_set ? "with a set" : "a queue and an integer");
        const auto state = [with_set](std::vector<Value> queue, std::int64_t last) {
            State s{List(std::move(queue)), I(last)};
            if (with_set) s.push_back(Set({I(last)}));
            return s;
        };
        std::vector<State> learn{state({}, -1), state({}, 0), state({}, 1),
                                 state({I(0), I(1), I(2), I(0), I(1), I(2)}, 2)};
        LayoutRef layout = learnt(learn);
        std::vector<std::uint32_t> vars;
        for (std::uint32_t v = 0; v < learn.front().size(); ++v) vars.push_back(v);
        SplicedFeed feed(layout);
        std::vector<SlotState> path{held(layout, state({}, -1))};
        std::vector<std::vector<Value>> queues{{}};
        feed.update(path.back(), vars);
        std::mt19937 random(11);
        for (int step = 0; step < 1'500 && !::testing::Test::HasFailure(); ++step) {
            if (path.size() > 1 && random() % 3 == 0) {
                const std::vector<std::uint32_t> differ = differing_words(path.back(), path[path.size() - 2]);
                path.pop_back();
                queues.pop_back();
                feed.update(path.back(), {}, differ);
                EXPECT_EQ(held_bytes(feed), whole_feed(path.back()));
                continue;
            }
            // Send a value while there is room, else receive the oldest.
            std::vector<Value> queue = queues.back();
            std::int64_t last = -1;
            if (queue.size() < 6 && (queue.empty() || random() % 2 == 0)) {
                queue.push_back(I(static_cast<std::int64_t>(random() % 3)));
            } else {
                last = queue.front().int_value();
                queue.erase(queue.begin());
            }
            const SlotState next = held(layout, state(queue, last));
            const std::vector<std::uint32_t> differ = differing_words(path.back(), next);
            const std::string head = whole_feed(path.back());
            EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
            EXPECT_EQ(held_bytes(feed), head);
            if (step % 4 == 0) continue; // seen before: not entered
            if (!feed.adopt(next)) feed.update(next, {}, differ);
            EXPECT_EQ(held_bytes(feed), whole_feed(next));
            path.push_back(next);
            queues.push_back(queue);
        }
        EXPECT_EQ(feed.keeps_head(), with_set);
    }
}

TEST(SlotPath, SplicedFeedSteppingBackWhereNothingIsKeptLeavesItsBytes) {
    // One level entered from the head and stepped back from, as the search does: the bytes are
    // taken back only where the head's were kept for that level and are still of this
    // generation; anywhere else `restore` says so and leaves the bytes held (the successor's),
    // for the caller to update. A feed that holds each state whole keeps no level.
    enum class Entered { Kept, NotKept, KeptThenForgotten, KeptOtherLevel };
    struct Case {
        const char* name;
        Entered entered;
        bool taken_back;
    };
    const std::vector<Case> cases = {
        {"kept for its level", Entered::Kept, true},
        {"entered without keeping", Entered::NotKept, false},
        {"kept, then the feed forgot", Entered::KeptThenForgotten, false},
        {"kept for a level sharing its place", Entered::KeptOtherLevel, false},
    };
    std::vector<VariableName> names;
    const std::vector<State> pool = states_of([](Builder& b) { return models::snapshot(b, 2, 3, 2, 2, false); }, names);
    ASSERT_GE(pool.size(), 50u);
    Learner learner(names, std::make_shared<LayoutFamily>());
    for (const State& s : pool) learner.observe(s);
    LayoutRef layout = learner.layout();
    std::vector<SlotState> states;
    for (const State& s : pool) states.push_back(held(layout, s));
    std::vector<std::uint32_t> vars;
    for (std::uint32_t v = 0; v < names.size(); ++v) vars.push_back(v);
    // Pairs whose feeds differ in length: the successor is not written over the head's bytes.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i + 1 < states.size() && pairs.size() < 20; ++i)
        if (whole_feed(states[i]).size() != whole_feed(states[i + 1]).size()) pairs.emplace_back(i, i + 1);
    ASSERT_GE(pairs.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [h, s] : pairs) {
            const SlotState& head = states[h];
            const SlotState& next = states[s];
            SplicedFeed feed(layout);
            feed.update(head, vars);
            ASSERT_TRUE(feed.keeps_head());
            const std::size_t level = 7;
            // (The peek's words are read again by `adopt`: kept.)
            const std::vector<std::uint32_t> differ = differing_words(head, next);
            EXPECT_EQ(feed.peek(next, {}, differ), slot_hash(next));
            feed.unkeep(level);
            // (The levels kept apart are 256: one that deep again takes the same place.)
            const std::size_t keep_as = c.entered == Entered::KeptOtherLevel ? level + 256 : level;
            ASSERT_TRUE(
                feed.adopt(next, c.entered == Entered::NotKept ? std::nullopt : std::optional<std::size_t>(keep_as)));
            ASSERT_EQ(held_bytes(feed), whole_feed(next));
            if (c.entered == Entered::KeptThenForgotten) feed.forget();
            const std::string before(held_bytes(feed));
            EXPECT_EQ(feed.restore(level, head), c.taken_back);
            if (c.taken_back) {
                EXPECT_EQ(held_bytes(feed), whole_feed(head));
            } else if (c.entered != Entered::KeptThenForgotten) {
                EXPECT_EQ(held_bytes(feed), before);
                feed.update(head, {}, differing_words(next, head));
                EXPECT_EQ(held_bytes(feed), whole_feed(head));
            }
        }
    }
}

TEST(SlotPath, SplicedFeedPeeksTheLeavesAfterAListWhoseHeadsPlacesMoved) {
    // A head's successors that change the leaves after a channel (in its own record and in the
    // variable after it) are peeked, the bytes held then become those of a head whose channel
    // has another length (the leaves' bytes start elsewhere) by each way they change: an update,
    // an adopt, a level taken back, a forget and a whole feed; the leaves peeked again answer
    // the new head's successor's hash and leave its bytes.
    enum class Moved { Updated, Adopted, TakenBack, Forgotten };
    const auto record = [](std::vector<std::int64_t> seqs, std::int64_t n) {
        std::vector<Value> items;
        for (const std::int64_t q : seqs) items.push_back(message(q));
        return Rec({{Name("c"), List(std::move(items))}, {Name("n"), I(n)}});
    };
    const State shorter{record({1, 2}, 0), I(0)};
    const State longer{record({1, 2, 3, 4}, 0), I(0)};
    const State shorter_leaves{record({1, 2}, 5), I(6)};
    const State longer_leaves{record({1, 2, 3, 4}, 5), I(6)};
    LayoutRef layout = learnt({shorter, longer, shorter_leaves, longer_leaves});
    const SlotState a = held(layout, shorter), b = held(layout, longer);
    const SlotState a_leaves = held(layout, shorter_leaves), b_leaves = held(layout, longer_leaves);
    std::vector<std::uint32_t> vars{0, 1};
    const std::vector<std::pair<const char*, Moved>> cases = {
        {"updated", Moved::Updated},
        {"adopted", Moved::Adopted},
        {"taken back", Moved::TakenBack},
        {"forgotten", Moved::Forgotten},
    };
    for (const auto& [name, moved] : cases)
        for (const bool grows : {true, false}) {
            SCOPED_TRACE(std::string(name) + (grows ? ", the channel grows" : ", the channel shrinks"));
            const SlotState& from = grows ? a : b;
            const SlotState& to = grows ? b : a;
            const SlotState& from_leaves = grows ? a_leaves : b_leaves;
            const SlotState& to_leaves = grows ? b_leaves : a_leaves;
            SplicedFeed feed(layout);
            feed.update(moved == Moved::TakenBack ? to : from, vars);
            const auto peek_leaves = [&](const SlotState& head, const SlotState& leaves) {
                for (int again = 0; again < 2; ++again) {
                    EXPECT_EQ(feed.peek(leaves, {}, differing_words(head, leaves)), slot_hash(leaves));
                    EXPECT_EQ(held_bytes(feed), whole_feed(head));
                }
            };
            switch (moved) {
            case Moved::Updated:
                peek_leaves(from, from_leaves);
                feed.update(to, {}, differing_words(from, to));
                break;
            case Moved::Adopted: {
                peek_leaves(from, from_leaves);
                const std::vector<std::uint32_t> differ = differing_words(from, to);
                EXPECT_EQ(feed.peek(to, {}, differ), slot_hash(to));
                ASSERT_TRUE(feed.adopt(to));
                break;
            }
            case Moved::TakenBack: {
                // Down to `from` with `to`'s bytes kept for its level, `from`'s leaves peeked,
                // and back.
                const std::vector<std::uint32_t> differ = differing_words(to, from);
                EXPECT_EQ(feed.peek(from, {}, differ), slot_hash(from));
                feed.unkeep(0);
                ASSERT_TRUE(feed.adopt(from, std::optional<std::size_t>(0)));
                peek_leaves(from, from_leaves);
                ASSERT_TRUE(feed.restore(0, to));
                break;
            }
            case Moved::Forgotten:
                peek_leaves(from, from_leaves);
                feed.forget();
                feed.update(to, vars);
                break;
            }
            ASSERT_EQ(held_bytes(feed), whole_feed(to));
            peek_leaves(to, to_leaves);
        }
}

TEST(SlotPath, SplicedFeedPeeksAMapsValuesInTheOrderOfTheirBytes) {
    // A map's values are fed in its keys' order, and its keys' slots are in the order they were
    // first met: keys met last to first put the values' words against their bytes' order. Each
    // step peeked by the words that differ, ascending and descending, the texts' new lengths
    // moving what follows them.
    const auto votes = [](std::vector<std::pair<std::int64_t, const char*>> entries) {
        std::vector<std::pair<Value, Value>> out;
        for (const auto& [k, v] : entries) out.emplace_back(Rec({{Name("acc"), I(k)}}), S(v));
        return Map(std::move(out));
    };
    // 3 met first, then 2, then 1.
    const std::vector<State> met = {
        {votes({{3, "c"}}), I(0)},
        {votes({{3, "c"}, {2, "b"}}), I(0)},
        {votes({{3, "c"}, {2, "b"}, {1, "a"}}), I(0)},
    };
    const State from = met.back();
    const std::vector<std::pair<const char*, State>> cases = {
        {"the first key's value and the last's", {votes({{3, "ccc"}, {2, "b"}, {1, "aa"}}), I(0)}},
        {"every value", {votes({{3, ""}, {2, "bbbb"}, {1, "aaa"}}), I(0)}},
        {"the values and the integer after the map", {votes({{3, "c"}, {2, "bb"}, {1, ""}}), I(5)}},
        {"one value", {votes({{3, "c"}, {2, "b"}, {1, "aaaa"}}), I(0)}},
    };
    std::vector<State> all = met;
    for (const auto& c : cases) all.push_back(c.second);
    LayoutRef layout = learnt(all);
    const SlotState first = held(layout, from);
    std::vector<std::uint32_t> vars{0, 1};
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const SlotState to = held(layout, state);
        const std::vector<std::uint32_t> differ = differing_words(first, to);
        const std::vector<std::uint32_t> descending(differ.rbegin(), differ.rend());
        for (const std::vector<std::uint32_t>& words : {differ, descending}) {
            SplicedFeed feed(layout);
            feed.update(first, vars);
            EXPECT_EQ(feed.peek(to, {}, words), slot_hash(to));
            EXPECT_EQ(held_bytes(feed), whole_feed(first));
            if (!feed.adopt(to)) feed.update(to, {}, words);
            EXPECT_EQ(held_bytes(feed), whole_feed(to));
            EXPECT_EQ(feed.peek(first, {}, words), slot_hash(first));
        }
    }
}

} // namespace
} // namespace tavix::engine::slots::path_test
