// Reading the compiler's output: a generated document of about 50 MB (Release) read whole
// into IR records, the same document's lookup table read from a stream, and copying a table
// (the evaluator copies one per worker). Besides the rate, each reports the heap it held at
// its peak while reading and what the result keeps.
#include "engine/ir/document.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

// ---- heap accounting: live bytes and their peak ----------------------------------------

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* counted(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const auto live =
        g_live.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed) + static_cast<std::int64_t>(n);
    auto peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + 16;
}
void uncounted(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)), std::memory_order_relaxed);
    std::free(base);
}
} // namespace

void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace {

using namespace tavix::engine::ir;
using tavix::testing::ir::IrBuilder;
using tavix::testing::ir::numbered;
using B = IrBuilder;

#ifdef NDEBUG
constexpr std::size_t kDocumentBytes = 50u << 20;
#else
// Debug and sanitizer builds only show that the benchmarks run.
constexpr std::size_t kDocumentBytes = 512u << 10;
#endif

// Deterministic expression trees of the shapes compilers write: applications of built-in and
// defined operators over names and literals, with lambdas and lets here and there.
struct Shapes {
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    int defs = 0;
    std::uint64_t next() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    }

    TavixEx leaf(B& b, const std::vector<std::string>& bound) {
        switch (next() % 4) {
        case 0:
            return b.integer(static_cast<std::int64_t>(next() % 1000));
        case 1:
            return bound.empty() ? b.str("label") : b.name(bound[next() % bound.size()]);
        case 2:
            return b.name(numbered("v", next() % 40));
        default:
            return defs == 0 ? b.boolean(true) : b.name(numbered("d", next() % defs));
        }
    }

    TavixEx tree(B& b, int depth, std::vector<std::string>& bound) {
        if (depth == 0) return leaf(b, bound);
        switch (next() % 8) {
        case 0: {
            std::string p = numbered("p", depth);
            return b.lambda({p}, [&](B& b) {
                bound.push_back(p);
                TavixEx body = tree(b, depth - 1, bound);
                bound.pop_back();
                return body;
            });
        }
        case 1: {
            std::string n = numbered("l", depth);
            return b.let(
                n, OpQualifier::Val, [&](B& b) { return tree(b, depth - 1, bound); },
                [&](B& b) {
                    bound.push_back(n);
                    TavixEx body = tree(b, depth - 1, bound);
                    bound.pop_back();
                    return body;
                });
        }
        default: {
            static const char* ops[] = {"iadd", "ilt", "and", "Set", "ite", "field", "Rec"};
            std::vector<TavixEx> args;
            const int n = 1 + static_cast<int>(next() % 3);
            for (int i = 0; i < n; ++i) args.push_back(tree(b, depth - 1, bound));
            return b.app(ops[next() % 7], std::move(args));
        }
        }
    }
};

const std::string& document() {
    static const std::string text = [] {
        IrBuilder b;
        b.module("Main");
        for (int i = 0; i < 40; ++i) b.var(numbered("v", i));
        Shapes shapes;
        // The table repeats each referenced definition: the size of a first part sets how
        // many definitions the whole needs.
        std::size_t wanted = 20;
        // One string for every try, returned by name: g++ 12 at -O3 takes the move out of a
        // string made inside the loop for a copy past its inline buffer (-Warray-bounds).
        std::string out;
        for (int i = 0; out.size() < kDocumentBytes; ++i) {
            std::vector<std::string> bound;
            b.def(numbered("d", i), i % 5 == 0 ? OpQualifier::Action : OpQualifier::Val,
                  [&](B& b) { return shapes.tree(b, 6, bound); });
            ++shapes.defs;
            if (static_cast<std::size_t>(i + 1) == wanted) {
                out = b.output_json();
                // Aim a little short and close in, so the document ends near the target.
                if (out.size() < kDocumentBytes)
                    wanted = std::max(wanted + 25, wanted * kDocumentBytes / out.size() * 3 / 4);
            }
        }
        return out;
    }();
    return text;
}

std::string table_text() {
    const std::string& text = document();
    const auto start = text.find("],\"table\":") + 10;
    return text.substr(start, text.rfind(",\"main\":") - start);
}

void report_heap(benchmark::State& state, std::int64_t before, std::int64_t peak, std::int64_t kept) {
    state.counters["peak_heap_MB"] = static_cast<double>(peak - before) / (1 << 20);
    state.counters["result_MB"] = static_cast<double>(kept) / (1 << 20);
    state.counters["doc_MB"] = static_cast<double>(document().size()) / (1 << 20);
}

void BM_ReadCompilerOutput(benchmark::State& state) {
    const std::string& text = document();
    std::int64_t before = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        before = g_live.load();
        g_peak.store(before);
        auto doc = read_compiler_output(text);
        if (!doc) state.SkipWithError(doc.error().to_string().c_str());
        peak = g_peak.load();
        kept = g_live.load() - before;
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = std::unexpected(DocumentError{});
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    report_heap(state, before, peak, kept);
}
BENCHMARK(BM_ReadCompilerOutput)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);

// The table as the engine's standard-input readers meet it.
void BM_ReadTableFromStream(benchmark::State& state) {
    static const std::string text = table_text();
    std::int64_t before = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        before = g_live.load();
        g_peak.store(before);
        tavix::json::TextReader reader(text, kStreamNestingLimit);
        auto table = read_lookup_table(reader);
        if (!table) state.SkipWithError(table.error().to_string().c_str());
        peak = g_peak.load();
        kept = g_live.load() - before;
        state.PauseTiming();
        table = LookupTable();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    report_heap(state, before, peak, kept);
}
BENCHMARK(BM_ReadTableFromStream)->Unit(benchmark::kMillisecond);

void BM_CopyTable(benchmark::State& state) {
    static const LookupTable table = read_compiler_output(document())->table;
    for (auto _ : state) {
        LookupTable copy = table;
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = LookupTable();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
}
BENCHMARK(BM_CopyTable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
