// Choice sources: random picks (small, sequential, composite and big bounds, with retries),
// backtracking enumeration of every combination of a path, and work splitting by steal.
#include "engine/nondet/nondet.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tavix::engine::nondet;

constexpr PickSettings kDefaults{};

Bounds bounds_for(std::int64_t shape) {
    switch (shape) {
    case 0:
        return Bounds::normal(1000); // one draw per candidate
    case 1:
        return Bounds::normal(50); // sequential after a random start
    case 2:
        return Bounds::composite({Bounds::normal(4), Bounds::normal(1000), Bounds::normal(7)});
    default:
        return Bounds::large(BigUnsigned::pow2(100));
    }
}

const char* name_of(std::int64_t shape) {
    static const char* const names[] = {"scalar 1000", "scalar 50 (sequential)", "composite 4x1000x7", "2^100"};
    return names[shape];
}

// One pick: the first candidate only.
void BM_RandomPick(benchmark::State& state) {
    const Bounds bounds = bounds_for(state.range(0));
    RandomPicker picker(1);
    for (auto _ : state) {
        auto s = picker.pick(bounds, kDefaults);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(name_of(state.range(0)));
}
BENCHMARK(BM_RandomPick)->DenseRange(0, 3);

// A pick whose body fails for every candidate: all of its attempts.
void BM_RandomPickAllAttempts(benchmark::State& state) {
    const Bounds bounds = bounds_for(state.range(0));
    RandomPicker picker(1);
    std::int64_t candidates = 0;
    for (auto _ : state) {
        auto s = picker.pick(bounds, kDefaults);
        std::optional<RandomSelection> current = std::move(**s);
        while (current) {
            ++candidates;
            current = picker.retry(std::move(*current));
        }
    }
    state.SetItemsProcessed(candidates);
    state.SetLabel(name_of(state.range(0)));
}
BENCHMARK(BM_RandomPickAllAttempts)->DenseRange(0, 3);

// Every combination of a one-step path with `range(0)` choice points of 4 values each.
void BM_BacktrackingEnumerate(benchmark::State& state) {
    const auto points = static_cast<std::size_t>(state.range(0));
    const Bounds four = Bounds::normal(4);
    std::int64_t combinations = 0;
    for (auto _ : state) {
        BacktrackingPicker picker;
        do {
            for (std::size_t p = 0; p < points; ++p) benchmark::DoNotOptimize(picker.pick(four));
            picker.step_forward();
            ++combinations;
        } while (picker.step_back());
    }
    state.SetItemsProcessed(combinations);
}
BENCHMARK(BM_BacktrackingEnumerate)->Arg(2)->Arg(6);

// A three-step depth-first search, three points of 3 values per step, stealing the first
// splittable point at every leaf into a queue that is then drained.
void BM_BacktrackingWithSteal(benchmark::State& state) {
    const Bounds three = Bounds::normal(3);
    std::int64_t leaves = 0;
    for (auto _ : state) {
        std::vector<BacktrackingPicker> queue(1);
        while (!queue.empty()) {
            BacktrackingPicker picker = std::move(queue.back());
            queue.pop_back();
            // Depth-first over 3 steps with an explicit depth counter.
            std::size_t depth = 0;
            while (true) {
                for (int p = 0; p < 3; ++p) benchmark::DoNotOptimize(picker.pick(three));
                picker.step_forward();
                if (++depth < 3) continue;
                ++leaves;
                if (leaves % 64 == 0)
                    if (auto thief = picker.steal()) queue.push_back(std::move(*thief));
                while (depth > 0 && !picker.step_back()) --depth;
                if (depth == 0) break;
                --depth;
            }
        }
    }
    state.SetItemsProcessed(leaves);
}
BENCHMARK(BM_BacktrackingWithSteal);

} // namespace

BENCHMARK_MAIN();
