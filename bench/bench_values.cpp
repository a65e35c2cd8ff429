// Runtime values: hash-trie insert, lookup and iteration, vector slice and concat, and hashing
// of a model-checker state record with the value hasher and the fingerprint hasher.
#include "engine/runtime/values.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace tavix::engine::runtime;

// Times sets and vectors of runtime values and two hashes of a model state. Inputs are built
// before the timed loop, except where building is itself what is measured. Random integers come
// from a generator with a fixed seed, so runs are repeatable and a longer list begins with the
// same values as a shorter one. Each iteration hands a result to DoNotOptimize so that the work is
// not removed.
std::vector<Value> distinct_ints(std::int64_t n) {
    std::vector<Value> out;
    std::mt19937_64 rng(1);
    // The shift leaves 60 bits, so the cast never gives a negative number. Repeats are not
    // filtered out; with 100,000 draws from 2^60 values one is very unlikely.
    for (std::int64_t i = 0; i < n; ++i) out.push_back(Value::integer(static_cast<std::int64_t>(rng() >> 4)));
    return out;
}

ValueSet set_of(const std::vector<Value>& elems) {
    ValueSet s;
    for (const Value& v : elems) s.insert(v);
    return s;
}

// Building a set that only this code holds: nodes change in place.
void BM_HamtInsertUnique(benchmark::State& state) {
    const auto elems = distinct_ints(state.range(0));
    for (auto _ : state) {
        // A new set each time, so the figure includes freeing it at the end of the iteration.
        ValueSet s;
        for (const Value& v : elems) s.insert(v);
        benchmark::DoNotOptimize(s.size());
    }
    // Counts elements, not iterations, so the rates for both sizes can be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HamtInsertUnique)->Arg(1000)->Arg(100000);

// Inserting into a set that stays shared (as a value's set is): every insert copies a path.
void BM_HamtInsertPersistent(benchmark::State& state) {
    const auto elems = distinct_ints(state.range(0));
    // Has the same seed as `elems`, so its first range(0) values are those already in `base` and
    // only the last 1,000 are new.
    const auto extra = distinct_ints(state.range(0) + 1000);
    const ValueSet base = set_of(elems);
    std::size_t i = 0;
    for (auto _ : state) {
        // `base` stays alive and unchanged, so every insert starts from a set of the same size.
        ValueSet copy = base;
        // The offset skips the values already in the set: for 1,000 elements the index runs from
        // 1000 to 1999 and then starts over.
        copy.insert(extra[state.range(0) + (i++ % 1000)]);
        benchmark::DoNotOptimize(copy.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HamtInsertPersistent)->Arg(1000)->Arg(100000);

void BM_HamtLookup(benchmark::State& state) {
    const auto elems = distinct_ints(state.range(0));
    const ValueSet s = set_of(elems);
    std::size_t i = 0;
    for (auto _ : state) {
        // The elements looked up are the ones the set was built from, so only hits are measured.
        benchmark::DoNotOptimize(s.contains(elems[i]));
        if (++i == elems.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HamtLookup)->Arg(1000)->Arg(100000);

void BM_HamtLookupStrings(benchmark::State& state) {
    std::vector<Value> elems;
    // The names share a 13-character prefix and differ only in the number after it.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        elems.push_back(Value::str(Name("element-name-" + std::to_string(i))));
    const ValueSet s = set_of(elems);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.contains(elems[i]));
        if (++i == elems.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HamtLookupStrings)->Arg(1000)->Arg(100000);

void BM_HamtIterate(benchmark::State& state) {
    const ValueSet s = set_of(distinct_ints(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // Summing the words forces every element to be read; overflow simply wraps, as the sum is
        // unsigned.
        for (const Value& v : s) sum += v.word();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HamtIterate)->Arg(1000)->Arg(100000);

void BM_SetEquality(benchmark::State& state) {
    const auto elems = distinct_ints(state.range(0));
    // Both sets hold the same elements, inserted in opposite order. They are equal, so no early
    // mismatch can cut the comparison short.
    auto reversed = elems;
    std::reverse(reversed.begin(), reversed.end());
    const Value a = Value::set(set_of(elems));
    const Value b = Value::set(set_of(reversed));
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetEquality)->Arg(1000)->Arg(100000);

ValueVector vector_of(std::int64_t n) {
    ValueVector v;
    for (std::int64_t i = 0; i < n; ++i) v.push_back(Value::integer(i));
    return v;
}

void BM_VectorPushBack(benchmark::State& state) {
    // The vector is built from empty in every iteration, so this measures n appends and the
    // release of the result.
    for (auto _ : state) benchmark::DoNotOptimize(vector_of(state.range(0)).size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorPushBack)->Arg(1000)->Arg(100000);

void BM_VectorSlice(benchmark::State& state) {
    const ValueVector v = vector_of(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        // The start varies but stays below n / 2, so the end stays below 5n / 6 and inside the
        // vector. For n = 1000 and i = 1 it is 7919 % 500 = 419, giving slice(419, 752). n must be
        // at least 2, or the modulo divides by zero.
        const std::size_t b = (i * 7919) % (n / 2);
        benchmark::DoNotOptimize(v.slice(b, b + n / 3).size());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorSlice)->Arg(1000)->Arg(100000);

void BM_VectorConcat(benchmark::State& state) {
    const ValueVector a = vector_of(state.range(0));
    // A third of the first vector's length: 334 elements for 1,000. The + 1 keeps it from being
    // empty for small sizes.
    const ValueVector b = vector_of(state.range(0) / 3 + 1);
    for (auto _ : state) benchmark::DoNotOptimize(ValueVector::concat(a, b).size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorConcat)->Arg(1000)->Arg(100000);

void BM_VectorTail(benchmark::State& state) {
    const ValueVector v = vector_of(state.range(0));
    // Always the tail of the same full vector; it does not shrink from one iteration to the next.
    for (auto _ : state) benchmark::DoNotOptimize(v.tail().size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorTail)->Arg(1000)->Arg(100000);

// A state record of a typical small model: counters, a few sets, a map, a list of messages.
Value state_record() {
    std::vector<std::pair<Name, Value>> fields;
    for (int i = 0; i < 4; ++i) fields.emplace_back(Name("counter_" + std::to_string(i)), Value::integer(i * 17));
    std::vector<Value> procs;
    for (int i = 0; i < 16; ++i) procs.push_back(Value::str(Name("process-" + std::to_string(i))));
    // Passed without a move, since the status map and the messages below still read `procs`.
    fields.emplace_back(Name("processes"), Value::set_of(procs));
    std::vector<std::pair<Value, Value>> status;
    // Multiples of 3 are "Idle", so 6 of the 16 processes are idle and 10 waiting.
    for (int i = 0; i < 16; ++i)
        status.emplace_back(procs[i], Value::unit_variant(Name(i % 3 == 0 ? "Idle" : "Waiting")));
    fields.emplace_back(Name("status"), Value::map_of(status));
    std::vector<Value> msgs;
    // 24 messages from 16 processes: the modulo wraps, so the first 8 processes send two each.
    for (int i = 0; i < 24; ++i)
        msgs.push_back(Value::record_of({{Name("from"), procs[i % 16]}, {Name("seq"), Value::integer(i)}}));
    fields.emplace_back(Name("messages"), Value::list_of(msgs));
    fields.emplace_back(Name("locks"), Value::set_of({Value::integer(3), Value::integer(9)}));
    fields.emplace_back(Name("done"), Value::boolean(false));
    return Value::record_of(std::move(fields));
}

// Gets the size by running hash_feed with a sink that adds up widths instead of hashing. The sink
// has to offer the write methods hash_feed calls; one write_i64 and one write_u8 together count as
// 9.
std::size_t fed_bytes(const Value& v) {
    struct Counter {
        std::size_t n = 0;
        void write_usize(std::uint64_t) { n += 8; }
        void write_i64(std::int64_t) { n += 8; }
        void write_u8(std::uint8_t) { n += 1; }
        void write_bytes(const char*, std::size_t k) { n += k; }
    } c;
    hash_feed(v, c);
    return c.n;
}

void BM_HashStateValueHasher(benchmark::State& state) {
    const Value s = state_record();
    for (auto _ : state) benchmark::DoNotOptimize(value_hash(s));
    state.SetItemsProcessed(state.iterations());
    // fed_bytes is called after the loop, so its walk over the value is not timed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fed_bytes(s)));
}
BENCHMARK(BM_HashStateValueHasher);

void BM_HashStateFingerprint(benchmark::State& state) {
    const Value s = state_record();
    for (auto _ : state) benchmark::DoNotOptimize(fingerprint(s));
    state.SetItemsProcessed(state.iterations());
    // Uses the same byte count as the value hasher's benchmark, which puts both throughputs on one
    // scale.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fed_bytes(s)));
}
BENCHMARK(BM_HashStateFingerprint);

} // namespace

BENCHMARK_MAIN();
