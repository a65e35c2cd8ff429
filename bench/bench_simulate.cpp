// Random simulation throughput: samples and steps per second for the counter, choice and
// structures fixtures on 1, 2, 4 and 8 workers, through the simulate command's runs and
// through the observation-aware worker pool. Invariants and observations are left out so
// every sample walks its whole step bound.
//
// "cpu_us/sample" is the whole process's processor time per sample: flat across worker counts
// means the workers do not slow each other down, and any shortfall of the wall-clock rate is
// time the workers were not running. BM_CpuCeiling is the machine's own ceiling: a loop
// without memory traffic or sharing, split over the same thread counts.
#include "common/json/codec.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/live.hpp"
#include "engine/simulator/sim_worker.hpp"
#include "engine/simulator/simulate_command.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/scoped_env.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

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

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void report(benchmark::State& state, std::uint64_t samples, double states, double cpu_seconds) {
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["steps/s"] = benchmark::Counter(states - static_cast<double>(samples), benchmark::Counter::kIsRate);
    if (samples > 0) state.counters["cpu_us/sample"] = cpu_seconds * 1e6 / static_cast<double>(samples);
}

// simulate-from-stdin: one run per worker, results merged as they arrive.
void BM_SimulateCommand(benchmark::State& state) {
    const auto spec = fixture(kFixtures[state.range(0)]);
    const auto workers = static_cast<std::size_t>(state.range(1));
    std::string sink_text;
    engine::ktf::StringOutput sink(sink_text);
    std::uint64_t samples = 0;
    double states = 0;
    const double cpu_start = process_cpu_seconds();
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
    const double cpu = process_cpu_seconds() - cpu_start;
    state.SetLabel(kFixtures[state.range(0)]);
    report(state, samples, states, cpu);
}

// The observation-aware pool (workers, trackers, merge); with `live`, every sample is also
// counted in the live-progress aggregator the reporter thread reads.
void run_pool(benchmark::State& state, bool live) {
    const auto spec = fixture(kFixtures[state.range(0)]);
    testing::ScopedEnv cap("TAVIX_MAX_WORKERS", std::to_string(state.range(1)));
    std::uint64_t samples = 0;
    double states = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        engine::simulator::SimulateConfig c;
        c.spec = spec;
        c.source = "bench";
        c.max_samples = kSamples;
        c.max_steps = kSteps;
        c.n_traces = 1;
        c.workers = static_cast<std::uint16_t>(state.range(1));
        engine::simulator::LiveAggregator aggregator;
        auto out = engine::simulator::simulate_workers(c, live ? &aggregator : nullptr);
        if (!out) {
            state.SkipWithError(out.error().text().c_str());
            return;
        }
        samples += out->statistics.samples;
        states += out->statistics.trace_statistics.average_trace_length * static_cast<double>(out->statistics.samples);
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    state.SetLabel(kFixtures[state.range(0)]);
    report(state, samples, states, cpu);
}

void BM_SimulatorPool(benchmark::State& state) {
    run_pool(state, false);
}
void BM_SimulatorPoolLive(benchmark::State& state) {
    run_pool(state, true);
}

// A fixed amount of register-only work split over the threads.
void BM_CpuCeiling(benchmark::State& state) {
    constexpr std::uint64_t kRounds = 200'000'000;
    const auto threads = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint64_t> sinks(threads * 8);
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                std::uint64_t x = 0x9E3779B97F4A7C15ULL + i;
                for (std::uint64_t r = 0; r < kRounds / threads; ++r) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                }
                sinks[i * 8] = x; // a cache line apart
            });
        for (auto& t : pool) t.join();
    }
    benchmark::DoNotOptimize(sinks.data());
    state.counters["rounds/s"] = benchmark::Counter(
        static_cast<double>(kRounds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SimulateCommand)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatorPool)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatorPoolLive)->ArgsProduct({{0}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuCeiling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
