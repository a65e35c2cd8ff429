// The behaviour comparison of two 100,000-state graphs (a counter modulo 100,000 on both
// sides, the new one with one more action): time, and the process's peak resident memory.
#include "engine/diff/diff.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

void BM_Diff100k(benchmark::State& state) {
    const auto old_spec = walk(100'000, false);
    const auto new_spec = walk(100'000, true);
    for (auto _ : state) {
        engine::io::DiffInput in{old_spec, new_spec, "", "", 200'000, {}};
        auto r = engine::diff::diff(std::move(in));
        if (!r || r->old_states != 100'000) {
            state.SkipWithError("unexpected result");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_Diff100k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
