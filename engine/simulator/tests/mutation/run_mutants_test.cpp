/*
 * Runs lists of mutations against small specifications built in memory and checks what the start
 * and done callbacks receive. Counter builds the specification and keeps the ids that mutations
 * refer to, Calls records the callbacks as text, and text() flattens one result into a comparable
 * line. Where mutants run one after another, with a seed or on a single thread, the whole log is
 * compared in order. Unseeded runs on several threads have no fixed order between mutants, so
 * there the results are looked up by index. The watch list is also tested by itself.
 */
#include "engine/simulator/mutation.hpp"

#include "engine/runtime/panic.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/ir_builder/step_that_may_not_fire.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::engine::simulator::mutation {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

// x from 0 by one while x < 100; invariants x < 3 and x > -1; observations x == 2,
// 1 / x < 9 (fails to evaluate at x = 0) and x == 100. Every site a mutation may name is kept.
struct Counter {
    // The ids are stored while the definitions are being built, so a mutation made from them names
    // the very node in the table that spec() hands out.
    Counter() {
        b.module("m");
        b.var("x");
        b.def("init", OpQualifier::Action, [this](B& b) {
            ir::TavixEx a = b.app("assign", {b.name("x"), b.integer(0)});
            init_assign = a.id();
            return a;
        });
        b.def("step", OpQualifier::Action, [this](B& b) {
            // Both ids are read before the expressions are moved into the conjunction below.
            ir::TavixEx g = b.app("ilt", {b.name("x"), b.integer(100)});
            guard = g.id();
            ir::TavixEx a = b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
            step_assign = a.id();
            return b.app("actionAll", {std::move(g), std::move(a)});
        });
        // Adds 1, 2 or 3 with no guard, so it can always fire, and three steps bring x to at least
        // 3 whatever is drawn.
        b.def("walk", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "d",
                [](B& b) {
                    return b.app("to", {b.integer(1), b.integer(3)});
                },
                [](B& b) {
                    return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})});
                });
        });
        // A step that can never fire, which leaves the initial state as the only one to check.
        b.def("never", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        b.def("below3", OpQualifier::Val, [this](B& b) {
            ir::TavixEx e = b.app("ilt", {b.name("x"), b.integer(3)});
            below3 = e.id();
            return e;
        });
        b.def("natural", OpQualifier::Val, [this](B& b) {
            ir::TavixEx e = b.app("igt", {b.name("x"), b.integer(-1)});
            natural = e.id();
            return e;
        });
        b.def("two", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(2)}); });
        // Fails at x = 0 and holds from x = 1 on (1 / 1 = 1, below 9), so it is observed once a
        // step has fired. A failing observation merely counts as not observed; a failing invariant
        // ends the mutant as failed.
        b.def("inverse", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(1), b.name("x")}), b.integer(9)});
        });
        b.def("hundred", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(100)}); });
        // "x" is the variable itself, an integer, used where an observation must not be a Boolean.
        for (const char* n : {"init", "step", "walk", "never", "below3", "natural", "two", "inverse", "hundred", "x"})
            refs.emplace(n, b.name(n));
    }

    // Positions matter to the expected texts: broke lists 0 for x < 3 and 1 for x > -1, and obs
    // counts the observations in the order given here.
    io::ParsedTavix spec(const char* step = "step",
                         std::vector<std::string> observations = {"two", "inverse", "hundred"}) const {
        io::ParsedTavix p;
        p.init = refs.at("init");
        p.step = refs.at(step);
        p.invariants = {refs.at("below3"), refs.at("natural")};
        for (const auto& o : observations) p.observations.push_back(refs.at(o));
        p.table = b.table();
        return p;
    }

    B b;
    std::map<std::string, ir::TavixEx> refs;
    ir::IrId init_assign = 0, guard = 0, step_assign = 0, below3 = 0, natural = 0;
};

// "end broke=[..] obs=[..] samples=n", the error's code after "failed".
std::string text(const MutantRun& r) {
    // Indexed by the numeric value of the end, so the order here must match the order of the
    // enumerators.
    static const char* const ends[] = {"sampled", "emptied", "out-of-time", "failed"};
    std::string out = ends[static_cast<int>(r.end)];
    if (r.error) out += "(" + r.error->code() + ")";
    return out + fmt::format(" broke={} obs={} samples={}", r.broke, r.observing_traces, r.samples);
}

// What the callbacks saw, in call order: "start 3", "done 3: ...".
struct Calls {
    // The callback keeps a pointer to this object, so a Calls has to outlive the run it is passed
    // to. It may be called from several worker threads, hence the lock.
    OnStart on_start() {
        return [this](std::size_t i) {
            std::lock_guard lock(m);
            log.push_back(fmt::format("start {}", i));
        };
    }
    OnDone on_done() {
        return [this](std::size_t i, MutantRun r) {
            std::lock_guard lock(m);
            log.push_back(fmt::format("done {}: {}", i, text(r)));
            // Appends instead of overwriting, so a mutant reported twice would show up as two
            // entries.
            done[i].push_back(text(r));
        };
    }
    // Guards both log and done.
    std::mutex m;
    std::vector<std::string> log;
    std::map<std::size_t, std::vector<std::string>> done;
};

// A fixed seed for tests that compare exact results; it also makes the mutants run in index order
// whatever thread count is given.
RunSettings seeded(std::uint64_t samples, std::uint64_t steps) {
    return RunSettings{std::uint64_t{42}, samples, steps, 0};
}

// Each sample takes x through 0, 1, 2, 3, 4 unless the mutation prevents it. Observations count
// samples and not states: 1 / x < 9 holds at four of those values but adds one per sample, giving
// 2 for two samples.
TEST(RunMutants, EachMutantReportsWhatBrokeAndWhatWasObserved) {
    Counter c;
    struct Case {
        Mutation mutation;
        std::string run;
    };
    const std::vector<Case> cases = {
        // x stays 0: nothing breaks, 1 / 0 never evaluates.
        {{c.step_assign, SiteChange::DropWrite}, "sampled broke=[] obs=[0, 0, 0] samples=2"},
        {{c.below3, SiteChange::ForceFalse}, "sampled broke=[0] obs=[2, 2, 0] samples=2"},
        // The guard holds anyway: the specification as it is (x reaches 3 at step 3).
        {{c.guard, SiteChange::ForceTrue}, "sampled broke=[0] obs=[2, 2, 0] samples=2"},
        // No step is enabled: only the initial state is checked.
        {{c.guard, SiteChange::ForceFalse}, "sampled broke=[] obs=[0, 0, 0] samples=2"},
        // The initial action is false: samples complete without a checked state.
        {{c.init_assign, SiteChange::ForceFalse}, "sampled broke=[] obs=[0, 0, 0] samples=2"},
        // The step writes nothing, so x has no value after it: the invariant fails to evaluate.
        {{c.step_assign, SiteChange::ForceTrue}, "failed(TVX502) broke=[] obs=[0, 0, 0] samples=0"},
        // The next mutant runs normally; drop-write elsewhere than a write changes nothing.
        {{c.natural, SiteChange::DropWrite}, "sampled broke=[0] obs=[2, 2, 0] samples=2"},
        {{c.natural, SiteChange::ForceFalse}, "sampled broke=[0, 1] obs=[2, 2, 0] samples=2"},
    };
    std::vector<Mutation> mutations;
    for (const Case& k : cases) mutations.push_back(k.mutation);
    Calls calls;
    // Four threads are offered together with a seed, and the log must still be strictly start,
    // done, start, done.
    run_mutants(c.spec(), mutations, seeded(2, 4), 4, nullptr, std::nullopt, calls.on_start(), calls.on_done());

    // With a seed, one after another in index order.
    ASSERT_EQ(calls.log.size(), 2 * cases.size());
    // Entry 2i is the start of mutant i and entry 2i + 1 its report, so any interleaving fails
    // here.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls.log[2 * i], fmt::format("start {}", i));
        EXPECT_EQ(calls.log[2 * i + 1], fmt::format("done {}: {}", i, cases[i].run));
    }
}

// A sample of n steps checks up to n + 1 states. Two steps reach x = 2, which is observed and
// breaks nothing; the third reaches x = 3 and breaks x < 3. Zero samples still end as sampled,
// with nothing checked, even when the invariant is forced false.
TEST(RunMutants, StepsAndSamplesBoundWhatIsChecked) {
    Counter c;
    struct Case {
        std::uint64_t samples, steps;
        Mutation mutation;
        std::string run;
    };
    const std::vector<Case> cases = {
        {0, 4, {c.below3, SiteChange::ForceFalse}, "sampled broke=[] obs=[0, 0, 0] samples=0"},
        // Only the initial state: x < 3 holds there, unless forced.
        {3, 0, {c.guard, SiteChange::ForceTrue}, "sampled broke=[] obs=[0, 0, 0] samples=3"},
        {3, 0, {c.below3, SiteChange::ForceFalse}, "sampled broke=[0] obs=[0, 0, 0] samples=3"},
        {1, 2, {c.guard, SiteChange::ForceTrue}, "sampled broke=[] obs=[1, 1, 0] samples=1"},
        {1, 3, {c.guard, SiteChange::ForceTrue}, "sampled broke=[0] obs=[1, 1, 0] samples=1"},
    };
    for (const Case& k : cases) {
        Calls calls;
        run_mutants(c.spec(), {k.mutation}, seeded(k.samples, k.steps), 1, nullptr, std::nullopt, calls.on_start(),
                    calls.on_done());
        EXPECT_EQ(calls.log, (std::vector<std::string>{"start 0", "done 0: " + k.run}))
            << k.samples << " samples, " << k.steps << " steps";
    }
}

// The initial state is checked before any step is tried, so the forced invariant breaks in both
// samples. With x stuck at 0, none of the observations holds.
TEST(RunMutants, AnInvariantFalseInTheInitialStateBreaksWithoutAnyStep) {
    Counter c;
    Calls calls;
    run_mutants(c.spec("never"), {{c.below3, SiteChange::ForceFalse}}, seeded(2, 5), 1, nullptr, std::nullopt,
                calls.on_start(), calls.on_done());
    EXPECT_EQ(calls.done[0], std::vector<std::string>{"sampled broke=[0] obs=[0, 0, 0] samples=2"});
}

// The list is shared by all mutants of a run: once one mutant breaks a watched invariant, it is no
// longer watched for the later ones either. The check falls between samples, so the sample that
// empties the list is completed and counted, which gives obs=[1, 1, 0] samples=1. Mutants not yet
// begun are then reported without a start.
TEST(RunMutants, AWatchListEndsMutantsOnceEveryWatchedInvariantBroke) {
    Counter c;
    const std::vector<Mutation> mutations = {{c.guard, SiteChange::ForceFalse},
                                             {c.below3, SiteChange::ForceFalse},
                                             {c.guard, SiteChange::ForceTrue},
                                             {c.step_assign, SiteChange::DropWrite}};
    const std::string emptied = "emptied broke=[] obs=[0, 0, 0] samples=0";
    struct Case {
        std::vector<std::uint64_t> watched;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        // Nothing watched (an index past the invariants watches nothing): no mutant starts.
        {{}, {"done 0: " + emptied, "done 1: " + emptied, "done 2: " + emptied, "done 3: " + emptied}},
        {{7}, {"done 0: " + emptied, "done 1: " + emptied, "done 2: " + emptied, "done 3: " + emptied}},
        // Mutant 1 breaks the watched invariant in its first sample and ends at its second.
        {{0},
         {"start 0", "done 0: sampled broke=[] obs=[0, 0, 0] samples=2", "start 1",
          "done 1: emptied broke=[0] obs=[1, 1, 0] samples=1", "done 2: " + emptied, "done 3: " + emptied}},
        // Invariant 1 never breaks: everything runs.
        {{0, 1},
         {"start 0", "done 0: sampled broke=[] obs=[0, 0, 0] samples=2", "start 1",
          "done 1: sampled broke=[0] obs=[2, 2, 0] samples=2", "start 2",
          "done 2: sampled broke=[0] obs=[2, 2, 0] samples=2", "start 3",
          "done 3: sampled broke=[] obs=[0, 0, 0] samples=2"}},
    };
    for (const Case& k : cases) {
        // Made anew for each case because a run clears flags in it. The size is the number of
        // invariants in the specification.
        WatchList watch(2, k.watched);
        Calls calls;
        run_mutants(c.spec(), mutations, seeded(2, 4), 1, &watch, std::nullopt, calls.on_start(), calls.on_done());
        EXPECT_EQ(calls.log, k.log) << fmt::format("{}", k.watched);
    }
}

// The deadline is taken just before the call, so it has passed by the time the first mutant is
// due. Every mutant still gets its report, without a start.
TEST(RunMutants, APassedDeadlineEndsEveryMutantBeforeItStarts) {
    Counter c;
    Calls calls;
    run_mutants(c.spec(), {{c.guard, SiteChange::ForceTrue}, {c.below3, SiteChange::ForceFalse}}, seeded(2, 4), 1,
                nullptr, Clock::now(), calls.on_start(), calls.on_done());
    EXPECT_EQ(calls.log, (std::vector<std::string>{"done 0: out-of-time broke=[] obs=[0, 0, 0] samples=0",
                                                   "done 1: out-of-time broke=[] obs=[0, 0, 0] samples=0"}));
}

// With nothing to run, a thread count of 0 is accepted as well.
TEST(RunMutants, AnEmptyListCallsNothing) {
    Counter c;
    for (std::size_t threads : {0, 1, 4}) {
        Calls calls;
        run_mutants(c.spec(), {}, RunSettings{std::nullopt, 2, 4, 0}, threads, nullptr, std::nullopt, calls.on_start(),
                    calls.on_done());
        EXPECT_TRUE(calls.log.empty()) << threads;
    }
}

// The number of samples that show x == 2 depends on the draws: a first pick of 2 gets there, and
// so does 1 followed by 1. That makes the count a useful sign of whether the same picks were drawn
// again.
TEST(RunMutants, TheSameSeedGivesTheSameResults) {
    Counter c;
    const std::vector<Mutation> mutations = {
        {c.below3, SiteChange::ForceFalse}, {c.natural, SiteChange::DropWrite}, {c.below3, SiteChange::ForceTrue}};
    auto run = [&](std::uint64_t seed) {
        Calls calls;
        run_mutants(c.spec("walk"), mutations, RunSettings{seed, 20, 3, 0}, 8, nullptr, std::nullopt, calls.on_start(),
                    calls.on_done());
        return calls.log;
    };
    // Entries 1 and 3 are the reports of mutants 0 and 1. They are compared from "obs=" on because
    // the text before it contains the mutant's index.
    const auto first = run(5);
    EXPECT_EQ(run(5), first);
    ASSERT_EQ(first.size(), 6u);
    // Every mutant's samples draw the same picks, so the unchanged specification breaks alike.
    EXPECT_EQ(first[1].substr(first[1].find("obs=")), first[3].substr(first[3].find("obs=")));
}

// The step has no choice to draw, so even without a seed each mutant's result is fixed; only the
// order of the calls varies between runs.
TEST(RunMutants, WorkerThreadsReportEveryMutantExactlyOnce) {
    Counter c;
    std::vector<Mutation> mutations;
    // Three mutations per round give fifteen mutants, and i % 3 tells which kind mutant i is. The
    // failing kind is mixed in to show that a failed mutant does not stop the others.
    for (int i = 0; i < 5; ++i) {
        mutations.push_back({c.below3, SiteChange::ForceFalse});
        mutations.push_back({c.step_assign, SiteChange::DropWrite});
        mutations.push_back({c.step_assign, SiteChange::ForceTrue});
    }
    Calls calls;
    run_mutants(c.spec(), mutations, RunSettings{std::nullopt, 3, 4, 0}, 4, nullptr, std::nullopt, calls.on_start(),
                calls.on_done());
    ASSERT_EQ(calls.done.size(), mutations.size());
    for (std::size_t i = 0; i < mutations.size(); ++i) {
        const char* expected[] = {"sampled broke=[0] obs=[3, 3, 0] samples=3",
                                  "sampled broke=[] obs=[0, 0, 0] samples=3",
                                  "failed(TVX502) broke=[] obs=[0, 0, 0] samples=0"};
        EXPECT_EQ(calls.done[i], std::vector<std::string>{expected[i % 3]}) << i;
        // Each mutant starts before it is reported.
        auto start = std::find(calls.log.begin(), calls.log.end(), fmt::format("start {}", i));
        // The colon in the prefix keeps "done 1:" from matching the report of mutant 10.
        auto done = std::find_if(calls.log.begin(), calls.log.end(),
                                 [&](const std::string& l) { return l.starts_with(fmt::format("done {}:", i)); });
        // A start that was never logged is found as end(), which is not before any position, so
        // this fails then too.
        EXPECT_LT(start, done) << i;
    }
}

// Unlike an observation that fails to evaluate, one that yields an integer panics and takes the
// whole run down, so neither mutant is reported.
TEST(RunMutants, AnObservationThatIsNotABooleanEndsTheRun) {
    Counter c;
    const std::vector<Mutation> mutations = {{c.guard, SiteChange::ForceTrue}, {c.below3, SiteChange::ForceFalse}};
    struct Case {
        std::optional<std::uint64_t> seed;
        std::size_t threads;
        std::string panic;
    };
    // Seeded or on one thread, the caller sees the original panic text. When unseeded workers run
    // the mutants, the panic happens on a worker and the caller gets the general message instead.
    for (const Case& k : std::vector<Case>{{42, 2, "Expected boolean"},
                                           {std::nullopt, 1, "Expected boolean"},
                                           {std::nullopt, 2, "a scoped thread panicked"}}) {
        Calls calls;
        std::string got = "no panic";
        try {
            run_mutants(c.spec("step", {"x"}), mutations, RunSettings{k.seed, 2, 4, 0}, k.threads, nullptr,
                        std::nullopt, calls.on_start(), calls.on_done());
        } catch (const runtime::Panic& p) {
            got = p.text();
        }
        EXPECT_EQ(got, k.panic) << k.threads;
        // Only reports are checked: a mutant may well have logged its start before the panic.
        EXPECT_TRUE(calls.done.empty()) << k.threads;
    }
}

TEST(WatchList, SetsExactlyTheListedFlagsWithinItsSize) {
    // 3 is listed twice and 9 lies past the size of 4. The flags do not count repeats, so a single
    // clear(3) below is enough to unset it.
    const std::vector<std::uint64_t> listed = {3, 0, 9, 3};
    WatchList w(4, listed);
    EXPECT_EQ(w.size(), 4u);
    EXPECT_TRUE(w.is_set(0));
    EXPECT_FALSE(w.is_set(1));
    EXPECT_FALSE(w.is_set(2));
    EXPECT_TRUE(w.is_set(3));
    w.clear(0);
    w.clear(17); // past the end: nothing
    EXPECT_TRUE(w.any_set());
    w.clear(3);
    EXPECT_FALSE(w.any_set());
    // With size 0 every listed index is out of range, so nothing is set.
    EXPECT_FALSE(WatchList(0, listed).any_set());
}

// `y` from 0, `x` never assigned by the init; a step either writes `x` and then cannot fire, or
// counts `y` up leaving `x` unassigned. The observation x == 1 can only fail to evaluate (`x` is
// unset in every state) unless a sample that ended on the stuck step hands its write on.
TEST(RunMutants, ASampleAfterAStepThatCouldNotFireKeepsNoneOfItsWrites) {
    // The captured id is filled in while the definition is built, and the mutations below need it.
    B b;
    tavix::testing::ir::define_step_that_may_not_fire(b, tavix::testing::ir::count_y);
    ir::IrId low = 0;
    b.def("low", OpQualifier::Val, [&low](B& b) {
        ir::TavixEx e = b.app("ilt", {b.name("y"), b.integer(100)});
        low = e.id();
        return e;
    });
    // Comparing an unset x fails to evaluate, which counts as not observed. A write of 1 left over
    // from an earlier sample would make this true and raise the count above 0.
    b.def("written", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(1)}); });
    io::ParsedTavix spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("low")};
    spec.observations = {b.name("written")};
    spec.table = b.table();

    // Two mutants that change nothing, one after the other on one storage.
    Calls calls;
    // Drop-write on a comparison changes nothing. At most four steps keep y far below 100, so the
    // invariant holds throughout. Twenty samples give the stuck step many chances to be drawn and
    // be followed by another sample, and the single thread makes the second mutant follow the
    // first.
    run_mutants(spec, {{low, SiteChange::DropWrite}, {low, SiteChange::DropWrite}}, seeded(20, 4), 1, nullptr,
                std::nullopt, calls.on_start(), calls.on_done());
    const std::string clean = "sampled broke=[] obs=[0] samples=20";
    EXPECT_EQ(calls.done[0], std::vector<std::string>{clean});
    // The second mutant checks the handover between mutants as well as between samples.
    EXPECT_EQ(calls.done[1], std::vector<std::string>{clean});
}

} // namespace
} // namespace tavix::engine::simulator::mutation
