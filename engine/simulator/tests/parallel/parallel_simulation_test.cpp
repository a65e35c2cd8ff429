// The observation-aware simulator: shares and merge order, the ranking of kept traces, the
// count lists, index.json and the trace files, seeded repeatability, replay and failures.
#include "engine/simulator/parallel_simulation.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace tavix::engine::simulator {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
namespace fs = std::filesystem;

// x from 0 by one; invariant x < 100 (or x itself); observations x = 2 and x = 3.
io::ParsedTavix counter(bool number_invariant = false) {
    // Init sets x to 0 and each step adds one, so x equals the number of steps taken: `two` first
    // holds in the third state of a sample and `three` in the fourth. The step counts and families
    // expected by the tests below follow from this.
    B b;
    b.module("c");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    b.def("below", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(100)}); });
    b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
    b.def("two", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(2)}); });
    b.def("three", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(3)}); });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    // `number` yields an integer where an invariant has to be a boolean, so a run with it fails
    // instead of counting a violation.
    p.invariants = {b.name(number_invariant ? "number" : "below")};
    p.observations = {b.name("two"), b.name("three")};
    p.table = b.table();
    return p;
}

// Seed 1 holds the run to one worker even though eight are asked for, so a test that wants several
// workers must reset the seed. The spec has two observations but only the first gets a name here;
// the second then appears as `track_1` in the index.
SimulateConfig config(const fs::path& dir, std::uint64_t samples, std::uint64_t steps, std::uint64_t traces) {
    SimulateConfig c;
    c.seed = 1;
    c.source = "c.tvx";
    c.spec = counter();
    c.trace_dir = dir;
    c.observation_names = {"two"};
    c.max_samples = samples;
    c.max_steps = steps;
    c.n_traces = traces;
    c.workers = 8;
    return c;
}

// A sorted set, because directory_iterator visits entries in no specified order.
std::set<std::string> files(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Ranking looks at the violated flag and the number of states, so default-constructed states are
// enough.
ThreadTrace made(bool violated, std::size_t states) {
    ThreadTrace t;
    t.violated = violated;
    t.trace.states.resize(states);
    return t;
}

// Each worker gets the whole quotient and worker 0 also takes the remainder: 10 over 4 is 2 each
// with 2 left, giving 4, 2, 2, 2. For 3 over 4 the quotient is 0, so worker 0 gets all 3. The
// shares add up to the total in both cases.
TEST(SimulatorPool, SharesGoToTheFirstWorkerWithTheRemainder) {
    std::vector<std::uint64_t> samples, quotas;
    for (std::size_t i = 0; i < 4; ++i) {
        samples.push_back(share_of(10, 4, i));
        quotas.push_back(share_of(3, 4, i));
    }
    EXPECT_EQ(samples, (std::vector<std::uint64_t>{4, 2, 2, 2}));
    EXPECT_EQ(quotas, (std::vector<std::uint64_t>{3, 0, 0, 0}));
}

// Without a seed the 8 workers asked for are cut to the cap of 4, and 2 samples bring 3 workers
// down to 2. Zero workers or zero samples still give one worker, not none.
TEST(SimulatorPool, TheWorkerCountFollowsSeedSamplesAndTheCap) {
    tavix::testing::ScopedEnv cap("TAVIX_MAX_WORKERS", "4");
    SimulateConfig c = config({}, 10, 1, 1);
    EXPECT_EQ(worker_count(c), 1u); // seeded
    c.seed.reset();
    EXPECT_EQ(worker_count(c), 4u);
    c.workers = 0;
    EXPECT_EQ(worker_count(c), 1u);
    c.workers = 3;
    c.max_samples = 2;
    EXPECT_EQ(worker_count(c), 2u);
    c.max_samples = 0;
    EXPECT_EQ(worker_count(c), 1u);
}

TEST(SimulatorPool, KeptTracesRankViolatedFirstThenByLength) {
    std::vector<ThreadTrace> list;
    // With a limit of 2 the list goes from [5] to [violated 9, 5]; the 7 then lands between them
    // and pushes the 5 off the end.
    for (auto [v, n] : {std::pair{false, 5}, {true, 9}, {false, 7}}) insert_ranked(list, made(v, n), 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].violated);
    EXPECT_EQ(list[0].trace.states.size(), 9u);
    EXPECT_EQ(list[1].trace.states.size(), 7u);

    // Both traces rank the same, so the seed is the mark that tells which of them stayed.
    std::vector<ThreadTrace> equal;
    ThreadTrace older = made(false, 4);
    older.seed = 1;
    insert_ranked(equal, std::move(older), 1);
    ThreadTrace newer = made(false, 4);
    newer.seed = 2;
    insert_ranked(equal, std::move(newer), 1);
    ASSERT_EQ(equal.size(), 1u);
    EXPECT_EQ(equal[0].seed, 2u); // goes in front of its equal; the older one is the one dropped
}

TEST(SimulatorPool, CountListsAreSortedByTheirKeys) {
    // Families compare element by element, a prefix before its extensions: {} comes first and {0}
    // before {0, 1}. The largest 32-bit id sorts last, which holds only while ids compare as
    // unsigned; as a signed number it would be -1 and come before 0.
    auto tracks = into_track_counts({{{1}, 1}, {{0, 1}, 2}, {{}, 4}, {{0}, 3}, {{0xffffffffu}, 5}, {{2}, 6}});
    std::vector<Family> order;
    for (const auto& t : tracks) order.push_back(t.family);
    EXPECT_EQ(order, (std::vector<Family>{{}, {0}, {0, 1}, {1}, {2}, {0xffffffffu}}));

    // Rule ids compare by character code, so "B" comes before "a". Within one rule the guard ids
    // compare as numbers, 5 before 12; as text the order would be reversed.
    auto guards = into_guard_counts({{{"b", 1}, {1, 0}}, {{"a", 12}, {1, 0}}, {{"B", 7}, {1, 0}}, {{"a", 5}, {1, 0}}});
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    for (const auto& g : guards) keys.emplace_back(g.rule_id, g.guard_id);
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::uint64_t>>{{"B", 7}, {"a", 5}, {"a", 12}, {"b", 1}}));

    // Both entries have family {0} and the same steps x, y, but split into segments differently.
    // The segments decide the order: {"x"} is a prefix of {"x", "y"}, so the two-segment entry
    // moves to the front. `sequence` is the segments joined into one flat list.
    auto rules = into_rule_tracks({{{{0}, {{"x", "y"}}}, 1}, {{{0}, {{"x"}, {"y"}}}, 2}});
    EXPECT_EQ(rules[0].segments, (RuleSegments{{"x"}, {"y"}}));
    EXPECT_EQ(rules[0].sequence, (std::vector<std::string>{"x", "y"}));

    struct Sum {
        std::vector<std::uint64_t> target, source, result;
    };
    // Addition goes index by index and the result is as long as the longer list, the tail taken
    // over unchanged: {1, 2} plus {10, 20, 30} gives {11, 22, 30}. A sum past the 64-bit maximum
    // wraps to 0.
    for (const Sum& s : {Sum{{1, 2}, {10, 20, 30}, {11, 22, 30}}, Sum{{1, 2, 3}, {10}, {11, 2, 3}}, Sum{{}, {5}, {5}},
                         Sum{{~std::uint64_t{0}}, {1}, {0}}}) {
        auto t = s.target;
        sum_into(t, s.source);
        EXPECT_EQ(t, s.result);
    }
}

// Each of the 3 samples runs x from 0 to 4 and so passes both observations. That gives two
// families, {0} and then {0, 1}, each counted 3 times and each with its quota of 2 files, named by
// the family, two underscores and the rank.
TEST(Simulate, WritesTheTraceFilesAndTheIndex) {
    tavix::testing::TempDir dir;
    auto r = simulate(config(dir / "traces", 3, 4, 2));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(files(dir / "traces"), (std::set<std::string>{"0__0.ktf.json", "0__1.ktf.json", "0_1__0.ktf.json",
                                                            "0_1__1.ktf.json", "index.json"}));
    // The index has one entry per family, pointing at its rank 0 file. `steps` counts the states
    // of that trace, which ends where the family was reached: x = 0, 1, 2 makes 3 for [0], and one
    // more state makes 4 for [0,1].
    EXPECT_EQ(tavix::testing::read_text(dir / "traces" / "index.json"),
              R"({"traces":[{"family":[0],"file":"0__0.ktf.json","maxSteps":4,"randomSteps":false,"seed":1,)"
              R"("steps":3,"tracks":["two"]},{"family":[0,1],"file":"0_1__0.ktf.json","maxSteps":4,)"
              R"("randomSteps":false,"seed":1,"steps":4,"tracks":["two","track_1"]}]})");
    const SimulationStatistics& s = r->statistics;
    EXPECT_EQ(s.samples, 3u);
    EXPECT_EQ(s.invariants_counts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(s.observations_counts, (std::vector<std::uint64_t>{3, 3}));
    // The length statistics cover the full samples, not the kept traces: the initial state plus 4
    // steps makes 5 states in each.
    EXPECT_EQ(s.trace_statistics, (trace::TraceStatistics{5.0, 5, 5}));
    ASSERT_EQ(s.families.size(), 2u);
    EXPECT_EQ(s.families[0].family, Family{0});
    EXPECT_EQ(s.families[0].count, 3u);
    const auto doc = nlohmann::json::parse(tavix::testing::read_text(dir / "traces" / "0_1__0.ktf.json"));
    EXPECT_EQ(doc["#meta"]["tracks"], "[0,1]");
    EXPECT_EQ(doc["states"].size(), 4u);

    // The writers append object members without the surrounding braces. The last argument is true
    // for the first member and false for those that need a comma in front.
    std::string text;
    ktf::StringOutput out(text);
    ASSERT_TRUE(write_families(out, s.families, true));
    ASSERT_TRUE(write_rule_families(out, s.rule_families, false));
    ASSERT_TRUE(write_guard_counts(out, s.guard_counts, false));
    EXPECT_EQ(text, R"("families":[{"family":[0],"count":3},{"family":[0,1],"count":3}],"ruleFamilies":[],)"
                    R"("guardCounts":[])");
}

// One step takes x only to 1, so no observation is met and the trace is kept under the empty
// family. Its index entry has no `file` key, since there is no file to point at.
TEST(Simulate, SkippingTraceFilesLeavesOnlyTheIndex) {
    tavix::testing::TempDir dir;
    SimulateConfig c = config(dir.path(), 2, 1, 1);
    c.skip_trace_files = true;
    auto r = simulate(std::move(c));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(files(dir.path()), (std::set<std::string>{"index.json"}));
    EXPECT_EQ(tavix::testing::read_text(dir / "index.json"),
              R"({"traces":[{"family":[],"maxSteps":1,"randomSteps":false,"seed":1,"steps":2,"tracks":[]}]})");
}

// The two runs differ in nothing but their directory, so the index can match only if it holds no
// path of its own run.
TEST(Simulate, ASeededRunRepeatsItselfByteForByte) {
    tavix::testing::TempDir a, b;
    SimulateConfig c = config(a.path(), 5, 6, 3);
    c.random_steps = true;
    SimulateConfig d = config(b.path(), 5, 6, 3);
    d.random_steps = true;
    ASSERT_TRUE(simulate(std::move(c)).has_value());
    ASSERT_TRUE(simulate(std::move(d)).has_value());
    EXPECT_EQ(tavix::testing::read_text(a / "index.json"), tavix::testing::read_text(b / "index.json"));
    EXPECT_EQ(files(a.path()), files(b.path()));
}

// Ten samples over four workers split into 4, 2, 2, 2, and three steps are just enough for every
// sample to reach x = 3. Counts must therefore come out as 10 whichever worker ran a sample.
TEST(Simulate, SeveralWorkersCountEverySample) {
    tavix::testing::ScopedEnv cap("TAVIX_MAX_WORKERS", "4");
    tavix::testing::TempDir dir;
    SimulateConfig c = config(dir.path(), 10, 3, 3);
    c.seed.reset();
    c.metrics_interval = std::chrono::milliseconds(1);
    // Each progress line ends with a line feed, so the search for the start of the last line
    // begins before that final one.
    std::string progress;
    ktf::StringOutput sink(progress);
    auto r = simulate(std::move(c), &sink);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->statistics.samples, 10u);
    EXPECT_EQ(r->statistics.observations_counts, (std::vector<std::uint64_t>{10, 10}));
    ASSERT_EQ(r->best_traces.at(Family{0}).size(), 3u); // the quota went to worker 0 alone
    // The last progress line counts every sample.
    const std::string last = progress.substr(progress.rfind('\n', progress.size() - 2) + 1);
    EXPECT_EQ(nlohmann::json::parse(last)["samples"], 10) << progress;
}

// The trace directory does not exist beforehand, so its absence afterwards shows that output
// starts only once the samples have succeeded.
TEST(Simulate, AFailedRunWritesNothing) {
    tavix::testing::TempDir dir;
    SimulateConfig c = config(dir / "traces", 3, 2, 1);
    c.spec = counter(true);
    auto r = simulate(std::move(c));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "[TAVIX500] Expected boolean");
    EXPECT_FALSE(fs::exists(dir / "traces"));
}

// Replay does not check the family against what the sample observed: 7 is no observation of this
// spec and is still recorded as the track. The third argument cuts the trace, here to 3 of its 5
// states.
TEST(Simulate, ReplayGivesTheSampleUnderTheRequestedFamily) {
    SimulateConfig c = config({}, 1, 4, 1);
    auto t = replay(c, 1, 3, Family{7});
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_TRUE(t->has_value());
    EXPECT_EQ((*t)->states.size(), 3u);
    EXPECT_EQ((*t)->meta.extra.at("tracks"), "[7]");
    // A length beyond the end of the sample is no error; it gives all 5 states, the initial one
    // and 4 steps.
    auto whole = replay(c, 1, 100, Family{});
    ASSERT_TRUE(whole.has_value() && whole->has_value());
    EXPECT_EQ((*whole)->states.size(), 5u);
}

// `y` from 0; each step either writes `x` and then divides by zero, or counts `y` up and leaves
// `x` unassigned (unset). `x` is never a variable of any state a sample keeps.
io::ParsedTavix write_then_fail() {
    B b;
    b.module("w");
    b.var("x");
    b.var("y");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("y"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "i",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(1)});
            },
            [](B& b) {
                // The order of the conjuncts matters: x is written first and the division fails
                // after it, so the error leaves a pending write behind.
                ir::TavixEx fail =
                    b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(1)}),
                                        b.app("ilt", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(0)})});
                ir::TavixEx count = b.app("assign", {b.name("y"), b.app("iadd", {b.name("y"), b.integer(1)})});
                return b.app("ite", {b.app("eq", {b.name("i"), b.integer(0)}), std::move(fail), std::move(count)});
            });
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

// A sample that fails after its step wrote `x` leaves nothing of that write to the samples after
// it: their initial states hold `y` alone, and each kept sample replays from its seed as kept.
TEST(Simulate, ASampleAfterAToleratedErrorKeepsNoneOfItsWrites) {
    tavix::testing::TempDir dir;
    // The quota equals the number of samples, so no trace is dropped for lack of room.
    SimulateConfig c = config(dir.path(), 40, 3, 40);
    c.spec = write_then_fail();
    c.observation_names = {};
    c.skip_trace_files = true;
    // Without this the first division by zero would end the whole run with an error.
    c.tolerate_errors = true;
    // A copy is passed because the replays below need the same config again.
    auto r = simulate(SimulateConfig(c));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_GT(r->statistics.errored_samples, 0u);
    std::size_t kept = 0;
    for (const auto& [family, traces] : r->best_traces)
        for (const BestTrace& t : traces) {
            ++kept;
            for (const ktf::state::State& s : t.trace.states) EXPECT_EQ(s.value.as_record().find("x"), nullptr);
            // The seed stored with the trace is the one of its own sample, not the seed of the
            // run; replay needs it together with the full length to give equal states.
            auto again = replay(c, t.seed, t.trace.states.size(), family);
            ASSERT_TRUE(again.has_value() && again->has_value());
            EXPECT_EQ((*again)->states, t.trace.states);
        }
    // Guards against a run where no sample survived, in which the loop above would check nothing.
    EXPECT_GT(kept, 0u);
}

} // namespace
} // namespace tavix::engine::simulator
