// Random simulation throughput: samples and steps per second for the counter, choice and
// structures fixtures on 1, 2, 4 and 8 workers, through the simulate command's runs and
// through the observation-aware worker pool. Invariants and observations are left out so
// every sample walks its whole step bound.
#include "common/json/codec.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/sim_worker.hpp"
#include "engine/simulator/simulate_command.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/scoped_env.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tavix;

// Enough samples per iteration that eight workers spend their time simulating, not starting
// and merging (at 400 samples one iteration took under 5 ms).
constexpr std::uint64_t kSamples = 20000;
constexpr std::uint64_t kSteps = 100;

engine::io::ParsedTavix fixture(const std::string& name) {
    for (const auto& f : testing::ir::fixtures()) {
        if (f.name != name) continue;
        testing::ir::IrBuilder b;
        auto spec = f.build(b);
        auto parsed = json::from_text<engine::io::ParsedTavix>(b.parsed_json(spec), json::kDeepNestingLimit);
        parsed->invariants.clear();
        parsed->observations.clear();
        return std::move(*parsed);
    }
    std::abort();
}

const char* kFixtures[] = {"counter", "choice", "structures"};

void report(benchmark::State& state, std::uint64_t samples, double states) {
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["steps/s"] = benchmark::Counter(states - static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// simulate-from-stdin: one run per worker, results merged as they arrive.
void BM_SimulateCommand(benchmark::State& state) {
    const auto spec = fixture(kFixtures[state.range(0)]);
    const auto workers = static_cast<std::size_t>(state.range(1));
    std::string sink_text;
    engine::ktf::StringOutput sink(sink_text);
    std::uint64_t samples = 0;
    double states = 0;
    for (auto _ : state) {
        engine::io::SimulateInput in;
        in.parsed = spec;
        in.source = "bench";
        in.nruns = kSamples;
        in.nsteps = kSteps;
        in.ntraces = 1;
        in.nthreads = workers;
        if (workers == 1) in.seed = 1;
        sink_text.clear();
        auto out = engine::simulator::simulate_input(std::move(in), {&sink, &sink});
        samples += out.samples;
        states += out.trace_statistics.average_trace_length * static_cast<double>(out.samples);
    }
    state.SetLabel(kFixtures[state.range(0)]);
    report(state, samples, states);
}

// The observation-aware pool (workers, trackers, merge).
void BM_SimulatorPool(benchmark::State& state) {
    const auto spec = fixture(kFixtures[state.range(0)]);
    testing::ScopedEnv cap("TAVIX_MAX_WORKERS", std::to_string(state.range(1)));
    std::uint64_t samples = 0;
    double states = 0;
    for (auto _ : state) {
        engine::simulator::SimulateConfig c;
        c.spec = spec;
        c.source = "bench";
        c.max_samples = kSamples;
        c.max_steps = kSteps;
        c.n_traces = 1;
        c.workers = static_cast<std::uint16_t>(state.range(1));
        auto out = engine::simulator::simulate_workers(c, nullptr);
        if (!out) {
            state.SkipWithError(out.error().text().c_str());
            return;
        }
        samples += out->statistics.samples;
        states += out->statistics.trace_statistics.average_trace_length * static_cast<double>(out->statistics.samples);
    }
    state.SetLabel(kFixtures[state.range(0)]);
    report(state, samples, states);
}

BENCHMARK(BM_SimulateCommand)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatorPool)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
