// The simulate command's workers: the merge of their results, and how a failed or stopping
// worker ends the others.
#include "engine/simulator/simulate_command.hpp"

#include "engine/evaluator/storage.hpp"
#include "engine/ir/operator_errors.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace tavix::engine::simulator::simulate_command_test {
namespace {

using trace::TraceStatistics;
using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

TEST(MergeTraceStatistics, TakesEveryWorkerThatDrewSamples) {
    struct Case {
        const char* name;
        std::vector<RunStatistics> runs;
        TraceStatistics merged;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"lengths 2, 4 and 6, 8", {{{3.0, 4, 2}, 2}, {{7.0, 8, 6}, 2}}, {5.0, 8, 2}},
        {"weighted by samples", {{{2.0, 2, 2}, 3}, {{6.0, 6, 6}, 1}}, {3.0, 6, 2}},
        {"a worker without samples does not count", {{{0.0, 0, 0}, 0}, {{4.0, 5, 3}, 2}}, {4.0, 5, 3}},
        {"the last worker does not win", {{{9.0, 9, 9}, 1}, {{1.0, 1, 1}, 1}}, {5.0, 9, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_trace_statistics(c.runs), c.merged) << c.name;
}

// x starts at 0; `tick` always fires (x + 1); `broken` divides by 0. Observations: `zero` holds
// in the first state, `negative` never.
struct Specs {
    Specs() {
        b.module("m");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("tick", OpQualifier::Action, [](B& b) {
            return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
        });
        b.def("broken", OpQualifier::Action, [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(0)});
        });
        b.def("zero", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(0)}); });
        b.def("negative", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(0)}); });
        for (const char* n : {"init", "tick", "broken", "zero", "negative"}) refs.emplace(n, b.name(n));
    }

    io::ParsedTavix spec(const char* step, const char* observation) const {
        io::ParsedTavix p;
        p.init = refs.at("init");
        p.step = refs.at(step);
        p.observations = {refs.at(observation)};
        p.table = b.table();
        return p;
    }

    B b;
    std::map<std::string, ir::TavixEx> refs;
};

io::SimulateInput two_workers(std::size_t nruns, std::size_t nsteps, const io::ParsedTavix& spec) {
    io::SimulateInput input;
    input.parsed = spec.deep_copy();
    input.source = "m.tvx";
    input.nruns = nruns;
    input.nsteps = nsteps;
    input.ntraces = 2;
    input.nthreads = 2;
    return input;
}

// A worker's run of `spec` on a fresh environment, as the command runs the request's, with
// calls when it begins, when its first sample starts, and with its result.
struct Calls {
    std::function<void()> before;
    std::function<void()> first_sample;
    std::function<void(const io::SimOutput&)> after;
};

WorkerRun run_of(const io::ParsedTavix& spec, Calls calls) {
    return [spec = spec.deep_copy(), calls](const SimulationConfig& config, const SimulationHooks& hooks) {
        if (calls.before) calls.before();
        SimulationHooks mine = hooks;
        bool first = true;
        mine.sample_started = [&] {
            if (hooks.sample_started) hooks.sample_started();
            if (first && calls.first_sample) calls.first_sample();
            first = false;
        };
        evaluator::Env env(std::make_shared<evaluator::Storage>(), 0);
        io::SimOutput out = to_sim_output("m.tvx", run_simulation(spec, env, config, mine));
        if (calls.after) calls.after(out);
        return out;
    };
}

// One thread tells another that it is inside its first sample.
struct Latch {
    std::atomic<bool> open{false};
    void release() {
        open = true;
        open.notify_all();
    }
    void wait() { open.wait(false); }
};

// A worker that waits for the latch before it begins, and one that releases it inside its
// first sample; both may hand their result to `after`.
Calls waits_for(Latch& latch, std::function<void(const io::SimOutput&)> after = {}) {
    return Calls{[&latch] { latch.wait(); }, {}, std::move(after)};
}
Calls releases(Latch& latch, std::function<void(const io::SimOutput&)> after = {}) {
    return Calls{{}, [&latch] { latch.release(); }, std::move(after)};
}

// Worker 1 draws a sample that would take 10^12 steps; worker 0 fails at its first step. The
// answer comes at once (the test's own timeout is the only clock): worker 1 drops its sample.
TEST(SimulateInParallel, AFailedWorkerDoesNotWaitForTheOthers) {
    const Specs s;
    const io::ParsedTavix failing = s.spec("broken", "negative");
    const io::ParsedTavix endless = s.spec("tick", "negative");
    Latch drawing;
    const io::SimulateInput input = two_workers(2, 1'000'000'000'000, failing);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::string lines;
    ktf::StringOutput sink(lines);
    const SimulateStreams quiet{&sink, &sink};
    const io::SimOutput out = simulate_in_parallel(input, stop, quiet, [&](std::size_t worker) -> WorkerRun {
        if (worker == 0) return run_of(failing, waits_for(drawing));
        return run_of(endless, releases(drawing));
    });
    EXPECT_EQ(out.status, io::SimStatus::Error);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].message(), ir::errors::division_by_zero().message());
}

// A stopping observation does not cut the other workers' samples short: they finish the
// sample they are drawing, and it counts in the sums.
TEST(SimulateInParallel, AfterAnObservationTheOthersFinishTheirSamples) {
    const Specs s;
    const io::ParsedTavix observing = s.spec("tick", "zero");
    const io::ParsedTavix walking = s.spec("tick", "negative");
    constexpr std::size_t kSteps = 3000;
    Latch drawing;
    std::mutex m;
    std::vector<io::SimOutput> results(2);
    io::SimulateInput input = two_workers(2000, kSteps, observing);
    input.stopping_observations = {0};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::string lines;
    ktf::StringOutput sink(lines);
    const SimulateStreams quiet{&sink, &sink};
    const io::SimOutput out = simulate_in_parallel(input, stop, quiet, [&](std::size_t worker) -> WorkerRun {
        auto keep = [&, worker](const io::SimOutput& r) {
            std::lock_guard lock(m);
            results[worker] = r;
        };
        if (worker == 0) return run_of(observing, waits_for(drawing, keep));
        return run_of(walking, releases(drawing, keep));
    });
    EXPECT_EQ(out.status, io::SimStatus::Observed);
    EXPECT_EQ(out.stopped_by_observations, (std::vector<std::size_t>{0}));
    EXPECT_EQ(results[0].samples, 1u);
    ASSERT_GE(results[1].samples, 1u);
    EXPECT_EQ(results[1].trace_statistics.min_trace_length, kSteps + 1); // every sample whole
    EXPECT_EQ(out.samples, results[0].samples + results[1].samples);
    EXPECT_EQ(out.trace_statistics.max_trace_length, kSteps + 1);
    EXPECT_EQ(out.observing_traces, (std::vector<std::uint64_t>{1})); // worker 1's observation never held
}

} // namespace
} // namespace tavix::engine::simulator::simulate_command_test
