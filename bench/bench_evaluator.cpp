// The evaluator on one thread: steps per second of the IR kit's fixtures (step action, the
// shift that ends the step, the invariants), and the time to compile a generated specification of about
// 50 000 IR nodes from a fresh interpreter.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace tavix::engine;
using evaluator::Env;
using evaluator::Interpreter;
using ir::OpQualifier;
using ir::TavixEx;
using B = tavix::testing::ir::IrBuilder;
using tavix::testing::ir::numbered;

// A run of the simulator's shape over one fixture: step, shift, every invariant; restarted
// (trace cleared, init again) every 1000 steps and whenever the step cannot continue.
// counter is plain arithmetic, choice is nondeterminism-heavy (every step picks), structures
// is set/map/record-heavy.
void BM_FixtureSteps(benchmark::State& state, const char* name) {
    const auto& all = tavix::testing::ir::fixtures();
    const auto& fixture = *std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.name == name; });
    B b;
    tavix::testing::ir::ParsedSpec spec = fixture.build(b);
    Interpreter interp(b.table());
    Env env(interp.var_storage, 0);
    env.picker = evaluator::Picker::random(7);
    const runtime::CompiledExpr init = interp.compile(spec.init);
    const runtime::CompiledExpr step = interp.compile(spec.step);
    std::vector<runtime::CompiledExpr> invariants;
    for (const auto& inv : spec.invariants) invariants.push_back(interp.compile(inv));
    auto restart = [&] {
        env.trace.clear();
        (void)evaluator::call(init, env); // every fixture's init holds: its answer carries nothing
        env.shift();
    };
    restart();
    std::int64_t steps = 0;
    for (auto _ : state) {
        auto stepped = evaluator::call(step, env);
        const bool went = stepped && stepped->kind() == runtime::Kind::Bool && stepped->as_bool();
        env.shift();
        for (const auto& inv : invariants) benchmark::DoNotOptimize(evaluator::call(inv, env));
        if (!went || ++steps % 1000 == 0) restart();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FixtureSteps, counter, "counter");
BENCHMARK_CAPTURE(BM_FixtureSteps, choice, "choice");
BENCHMARK_CAPTURE(BM_FixtureSteps, structures, "structures");

// Definitions d0..dN, each a balanced tree of arithmetic, comparisons and conditionals over
// literals, the variable x and the previous definitions; `main` names the last one.
struct Generated {
    B b;
    TavixEx main;
    int nodes = 0;

    TavixEx tree(int depth, int def) {
        ++nodes;
        if (depth == 0) {
            switch ((def + nodes) % 3) {
            case 0:
                return b.integer(nodes % 100);
            case 1:
                return b.name("x");
            default:
                return def == 0 ? b.integer(1) : b.name(numbered("d", (def * 7 + nodes) % def));
            }
        }
        if (depth % 3 == 0) {
            ++nodes; // the comparison
            return b.app("ite", {b.app("ilt", {tree(depth - 1, def), tree(depth - 1, def)}), tree(depth - 1, def),
                                 tree(depth - 1, def)});
        }
        return b.app(depth % 2 ? "iadd" : "isub", {tree(depth - 1, def), tree(depth - 1, def)});
    }

    explicit Generated(int target) {
        b.module("generated");
        b.var("x");
        int def = 0;
        while (nodes < target) {
            b.def(numbered("d", def), OpQualifier::Def, [&](B&) { return tree(4, def); });
            ++def;
        }
        main = b.name(numbered("d", def - 1));
    }
};

void BM_Compile50kNodes(benchmark::State& state) {
    const Generated g(50000);
    for (auto _ : state) {
        Interpreter interp(g.b.table());
        benchmark::DoNotOptimize(interp.compile(g.main));
        // Every definition, as a sampling compilation reaches them through init and step.
        for (const auto& [key, entry] : interp.table) benchmark::DoNotOptimize(interp.compile_def(entry));
    }
    state.counters["nodes"] = g.nodes;
}
BENCHMARK(BM_Compile50kNodes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
