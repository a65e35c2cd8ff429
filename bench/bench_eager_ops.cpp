// Eager built-in operators on sets and maps over 10k elements: union of shared and of unshared
// sets, a map built by a chain of `put`, `put` into a map that stays shared, `get`, and a
// `fold` over a set with a lambda. Operators are resolved once, as compiled applications do.
#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/runtime/values.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace tavix::engine;
using evaluator::EagerOpFn;
using evaluator::Env;
using evaluator::EvalResult;
using runtime::Value;

std::vector<Value> distinct_ints(std::int64_t n, std::uint64_t seed) {
    std::vector<Value> out;
    std::mt19937_64 rng(seed);
    for (std::int64_t i = 0; i < n; ++i) out.push_back(Value::integer(static_cast<std::int64_t>(rng() >> 4)));
    return out;
}

Value set_of(const std::vector<Value>& elems, std::size_t from, std::size_t to) {
    runtime::ValueSet s;
    for (std::size_t i = from; i < to; ++i) s.insert(elems[i]);
    return Value::set(std::move(s));
}

Value map_of(const std::vector<Value>& keys) {
    runtime::ValueMap m;
    for (const Value& k : keys) m.insert(k, k);
    return Value::map(std::move(m));
}

// Built by moving each value in, as the compiled application does: a braced list would hold a
// second reference for the whole call and defeat updates in place.
template <typename... Vs> std::vector<Value> args(Vs&&... vs) {
    std::vector<Value> out;
    out.reserve(sizeof...(Vs));
    (out.push_back(std::forward<Vs>(vs)), ...);
    return out;
}

Env make_env() {
    return Env::new_with_picker(evaluator::Picker::random(1), 0);
}

// Two sets of n that share half their elements, both held elsewhere: the larger is the base
// and each insert copies a path.
void BM_EagerUnionShared(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto elems = distinct_ints(static_cast<std::int64_t>(n + n / 2), 1);
    const Value a = set_of(elems, 0, n);
    const Value b = set_of(elems, n / 2, n + n / 2);
    const EagerOpFn op = evaluator::compile_eager_op("union");
    Env env = make_env();
    for (auto _ : state) {
        EvalResult r = op(env, args(a, b));
        benchmark::DoNotOptimize(r->elements().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EagerUnionShared)->Arg(10000);

// A set that only the running union holds grows in place: union of an accumulator with
// small sets, as a fold over the steps of a run would.
void BM_EagerUnionAccumulate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto elems = distinct_ints(static_cast<std::int64_t>(n), 2);
    std::vector<Value> singles;
    for (const Value& e : elems) singles.push_back(Value::set_of({e}));
    const EagerOpFn op = evaluator::compile_eager_op("union");
    Env env = make_env();
    for (auto _ : state) {
        Value acc = Value::set_of({});
        for (const Value& s : singles) acc = *op(env, args(std::move(acc), s));
        benchmark::DoNotOptimize(acc.elements().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EagerUnionAccumulate)->Arg(10000);

// A map built key by key with `put`, the map handed from one call to the next.
void BM_EagerMapPutChain(benchmark::State& state) {
    const auto keys = distinct_ints(state.range(0), 3);
    const EagerOpFn put = evaluator::compile_eager_op("put");
    Env env = make_env();
    for (auto _ : state) {
        Value m = Value::map_of({});
        for (const Value& k : keys) m = *put(env, args(std::move(m), k, k));
        benchmark::DoNotOptimize(m.entries().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EagerMapPutChain)->Arg(10000);

// `put` into a map that stays shared (a state variable's map): one path copy per call.
void BM_EagerMapPutShared(benchmark::State& state) {
    const auto keys = distinct_ints(state.range(0), 4);
    const Value m = map_of(keys);
    const EagerOpFn put = evaluator::compile_eager_op("put");
    Env env = make_env();
    std::size_t i = 0;
    for (auto _ : state) {
        EvalResult r = put(env, args(m, keys[i], Value::integer(0)));
        benchmark::DoNotOptimize(r->entries().size());
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EagerMapPutShared)->Arg(10000);

void BM_EagerMapGet(benchmark::State& state) {
    const auto keys = distinct_ints(state.range(0), 5);
    const Value m = map_of(keys);
    const EagerOpFn get = evaluator::compile_eager_op("get");
    Env env = make_env();
    std::size_t i = 0;
    for (auto _ : state) {
        EvalResult r = get(env, args(m, keys[i]));
        benchmark::DoNotOptimize(r->word());
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EagerMapGet)->Arg(10000);

// `fold` summing a set through a lambda whose body reads its two registers.
void BM_EagerFoldSum(benchmark::State& state) {
    const auto elems = distinct_ints(state.range(0), 6);
    const Value s = set_of(elems, 0, elems.size());
    auto acc = runtime::make_param_register();
    auto e = runtime::make_param_register();
    auto body = runtime::compiled_closure([acc, e](Env&) -> EvalResult {
        return Value::integer((acc->slot->int_value() + e->slot->int_value()) & 0xffff);
    });
    const Value add = Value::lambda(std::move(body), {acc, e});
    const EagerOpFn fold = evaluator::compile_eager_op("fold");
    Env env = make_env();
    for (auto _ : state) {
        EvalResult r = fold(env, args(s, Value::integer(0), add));
        benchmark::DoNotOptimize(r->word());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EagerFoldSum)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
