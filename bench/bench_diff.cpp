// The behaviour comparison on three shapes of state graph, from 2,000 up to the 200,000 states
// the exploration admits per side:
// - reset: a counter modulo n on both sides, the new one with a reset action, so that every
//   compared pair diverges;
// - line: the same counter on both sides, no divergence: one path n steps deep;
// - wide: a grid of (x, y) climbing one coordinate a step, the new side with a reset: many
//   states per depth.
// Each reports the time per explored state (both sides) and the peak resident memory of the
// case itself; the explorations of the reset case are also measured alone.
#include "engine/diff/diff.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#if TAVIX_BENCH_MIMALLOC
#include <mimalloc.h>
#endif

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tavix;
using B = testing::ir::IrBuilder;
using engine::ir::OpQualifier;
using engine::ir::TavixEx;

engine::io::ParsedTavix counter(int mod, bool reset) {
    B b;
    b.module("walk");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("inc", OpQualifier::Action, [mod](B& b) {
        return b.app("assign",
                     {b.name("x"), b.app("imod", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(mod)})});
    });
    b.def("reset", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [reset](B& b) {
        std::vector<TavixEx> alts{b.name("inc")};
        if (reset) alts.push_back(b.name("reset"));
        return b.app("actionAny", std::move(alts));
    });
    engine::io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

// x below `width`, y below `height`; "right" and "up" climb one of them.
engine::io::ParsedTavix grid(int width, int height, bool reset) {
    B b;
    b.module("grid");
    b.var("x");
    b.var("y");
    auto set = [](B& b, int x, int y) {
        return b.app("actionAll",
                     {b.app("assign", {b.name("x"), b.integer(x)}), b.app("assign", {b.name("y"), b.integer(y)})});
    };
    auto climb = [](B& b, std::string_view moved, std::string_view kept, int bound) {
        return b.app("actionAll", {b.app("ilt", {b.name(moved), b.integer(bound - 1)}),
                                   b.app("assign", {b.name(moved), b.app("iadd", {b.name(moved), b.integer(1)})}),
                                   b.app("assign", {b.name(kept), b.name(kept)})});
    };
    b.def("init", OpQualifier::Action, [&](B& b) { return set(b, 0, 0); });
    b.def("right", OpQualifier::Action, [&](B& b) { return climb(b, "x", "y", width); });
    b.def("up", OpQualifier::Action, [&](B& b) { return climb(b, "y", "x", height); });
    b.def("reset", OpQualifier::Action, [&](B& b) { return set(b, 0, 0); });
    b.def("step", OpQualifier::Action, [reset](B& b) {
        std::vector<TavixEx> alts{b.name("right"), b.name("up")};
        if (reset) alts.push_back(b.name("reset"));
        return b.app("actionAny", std::move(alts));
    });
    engine::io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

// The process's peak resident set since the last reset, in MiB; writing 5 to clear_refs
// resets it, so each case reports its own.
void reset_peak() {
    // What the last case freed goes back first.
#if TAVIX_BENCH_MIMALLOC
    mi_collect(true);
#else
    malloc_trim(0);
#endif
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void run(benchmark::State& state, const engine::io::ParsedTavix& old_spec, const engine::io::ParsedTavix& new_spec,
         std::uint64_t states) {
    reset_peak();
    double seconds = 0;
    std::uint64_t explored = 0;
    for (auto _ : state) {
        engine::io::DiffInput in{old_spec, new_spec, "", "", 200'000, {}};
        const auto began = std::chrono::steady_clock::now();
        auto r = engine::diff::diff(std::move(in));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!r || r->old_states != states) {
            state.SkipWithError(r ? "unexpected state count" : r.error().text().c_str());
            return;
        }
        explored += r->old_states + r->new_states;
        benchmark::DoNotOptimize(r);
    }
    state.counters["states"] = static_cast<double>(states);
    state.counters["ns_per_state"] = seconds * 1e9 / static_cast<double>(explored);
    state.counters["peak_rss_MiB"] = peak_mib();
}

void BM_DiffReset(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    run(state, counter(n, false), counter(n, true), static_cast<std::uint64_t>(n));
}

void BM_DiffLine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto spec = counter(n, false);
    run(state, spec, spec, static_cast<std::uint64_t>(n));
}

void BM_DiffWide(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    run(state, grid(width, height, false), grid(width, height, true), static_cast<std::uint64_t>(width) * height);
}

// The explorations of the reset case's two sides alone: the diff's time less this is the walk's.
void BM_ExploreReset(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto old_spec = counter(n, false);
    const auto new_spec = counter(n, true);
    reset_peak();
    double seconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto old_lts = engine::diff::explore(old_spec, 200'000);
        auto new_lts = engine::diff::explore(new_spec, 200'000);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!old_lts || !new_lts || new_lts->states.size() != static_cast<std::size_t>(n)) {
            state.SkipWithError("unexpected exploration");
            return;
        }
        benchmark::DoNotOptimize(old_lts);
        benchmark::DoNotOptimize(new_lts);
    }
    state.counters["states"] = n;
    state.counters["ns_per_state"] = seconds * 1e9 / (2.0 * n);
    state.counters["peak_rss_MiB"] = peak_mib();
}

BENCHMARK(BM_DiffReset)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ExploreReset)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DiffLine)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);
// 2,000, 20,000 and 200,000 cells.
BENCHMARK(BM_DiffWide)
    ->Args({40, 50})
    ->Args({125, 160})
    ->Args({400, 500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

// The smoke run of the test suite (--benchmark_min_time=0) takes the small graphs only, which
// are what the sanitizers can run in a moment.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string filter = "--benchmark_filter=(Reset|Line)/2000/|BM_DiffWide/40/";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--benchmark_min_time=0") args.push_back(filter.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
