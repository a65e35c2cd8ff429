// The behaviour comparison of two 2,000- and two 100,000-state graphs (a counter modulo 100,000 on both
// sides, the new one with one more action): time, and the process's peak resident memory.
#include "engine/diff/diff.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tavix;
using B = testing::ir::IrBuilder;
using engine::ir::OpQualifier;

engine::io::ParsedTavix walk(int mod, bool reset) {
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
        std::vector<engine::ir::TavixEx> alts{b.name("inc")};
        if (reset) alts.push_back(b.name("reset"));
        return b.app("actionAny", std::move(alts));
    });
    engine::io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

void BM_Diff(benchmark::State& state) {
    const int states = static_cast<int>(state.range(0));
    const auto old_spec = walk(states, false);
    const auto new_spec = walk(states, true);
    for (auto _ : state) {
        engine::io::DiffInput in{old_spec, new_spec, "", "", 200'000, {}};
        auto r = engine::diff::diff(std::move(in));
        if (!r || r->old_states != static_cast<std::uint64_t>(states)) {
            state.SkipWithError("unexpected result");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_Diff)->Arg(2'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The smoke run of the test suite (--benchmark_min_time=0) takes the small graph only: every
// divergence of a long chain carries its whole prefix, so the big one is slow under the
// sanitizers.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string filter = "--benchmark_filter=BM_Diff/2000/";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--benchmark_min_time=0") args.push_back(filter.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
