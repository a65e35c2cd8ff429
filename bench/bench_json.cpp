// JSON text throughput: text -> document for a loops answer of about 1 MiB and a large
// compiled-specification document, skipping a value, and writing compact text.
#include "common/json/json.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <limits>

#include <string>

namespace {

using tavix::json::Json;

// A loops protocol answer: runs with their steps, texts with escapes, usage figures.
std::string make_loops_answer(std::size_t target) {
    std::string out = R"({"jsonrpc":"2.0","id":42,"result":{"runs":[)";
    for (int run = 0; out.size() < target; ++run) {
        if (run) out += ',';
        out += R"({"runId":"run-)" + std::to_string(run) + R"(","loop":"fix","status":"done","branch":"tavix/fix-)" +
               std::to_string(run) + R"(","startedAt":"2025-03-01T12:00:00Z","steps":[)";
        for (int step = 0; step < 12; ++step) {
            if (step) out += ',';
            out +=
                R"({"kind":"tool","name":"edit","text":"Replaced \"foo\" with \"bar\" in src/m\u00f6dule.rs\nline )" +
                std::to_string(step) +
                R"( of the change, and a longer explanation of why the edit was needed at all.","usage":{"cacheRead":)" +
                std::to_string(1000 + step) + R"(,"cacheWrite":12,"calls":1,"costUsd":0.0)" +
                std::to_string(123 + step) + R"(,"input":)" + std::to_string(5000 + run) +
                R"(,"output":310,"reasoning":0},"ok":true,"files":["src/a.rs","src/b.rs"]})";
        }
        out += "]}";
    }
    out += "]}}";
    return out;
}

// An expression tree of the compiler's output: applications over names and literals.
void append_expr(std::string& out, std::uint64_t& id, int depth) {
    if (depth == 0) {
        std::uint64_t own = id++;
        if (own % 3 == 0) {
            out += R"({"kind":"int","id":)" + std::to_string(own) + R"(,"value":)" + std::to_string(own * 7) + "}";
        } else {
            out += R"({"kind":"name","id":)" + std::to_string(own) + R"(,"name":"var_)" + std::to_string(own % 50) +
                   R"("})";
        }
        return;
    }
    out += R"({"kind":"app","id":)" + std::to_string(id++) + R"(,"opcode":"iadd","args":[)";
    append_expr(out, id, depth - 1);
    out += ',';
    append_expr(out, id, depth - 1);
    out += "]}";
}

std::string make_ir_document(std::size_t target) {
    std::string out = R"({"main":"Main","modules":[{"name":"Main","declarations":[)";
    std::uint64_t id = 1;
    std::string table;
    for (int decl = 0; out.size() + table.size() < target; ++decl) {
        if (decl) out += ',';
        std::string def = R"({"kind":"def","id":)" + std::to_string(id++) + R"(,"name":"def_)" + std::to_string(decl) +
                          R"(","qualifier":"val","depth":0,"expr":)";
        append_expr(def, id, 5);
        def += '}';
        out += def;
        if (decl % 4 == 0) {
            if (!table.empty()) table += ',';
            table += '"' + std::to_string(id) + "\":" + def;
        }
    }
    out += R"(]}],"table":{)" + table + "}}";
    return out;
}

#ifdef NDEBUG
constexpr std::size_t kLargeDocument = 50u << 20;
#else
// Debug and sanitizer builds only show that the benchmarks run.
constexpr std::size_t kLargeDocument = 4u << 20;
#endif

const std::string& loops_answer() {
    static const std::string text = make_loops_answer(1u << 20);
    return text;
}

// The first pass over a fresh heap pays for its page faults: large documents warm up first.
const std::string& ir_document() {
    static const std::string text = make_ir_document(kLargeDocument);
    return text;
}

// Text -> document; releasing the document is left out of the time.
void parse_text(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = tavix::json::parse(text);
        if (!doc) state.SkipWithError(doc.error().to_string().c_str());
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = Json();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseLoopsAnswer(benchmark::State& state) {
    parse_text(state, loops_answer());
}
BENCHMARK(BM_ParseLoopsAnswer)->Unit(benchmark::kMillisecond);

void BM_ParseIrDocument(benchmark::State& state) {
    parse_text(state, ir_document());
}
BENCHMARK(BM_ParseIrDocument)->Unit(benchmark::kMillisecond)->MinWarmUpTime(4);

void BM_ParsePrettyIrDocument(benchmark::State& state) {
    // Indentation makes pretty text several times larger: start from an eighth of the size.
    static const std::string text = tavix::json::to_pretty(*tavix::json::parse(make_ir_document(kLargeDocument / 8)));
    parse_text(state, text);
}
BENCHMARK(BM_ParsePrettyIrDocument)->Unit(benchmark::kMillisecond);

// The same document by nlohmann's own parser, for comparison.
void BM_NlohmannParseIrDocument(benchmark::State& state) {
    const auto& text = ir_document();
    for (auto _ : state) {
        auto doc = Json::parse(text);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = Json();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseIrDocument)->Unit(benchmark::kMillisecond)->MinWarmUpTime(4);

void BM_IgnoreIrDocument(benchmark::State& state) {
    const auto& text = ir_document();
    for (auto _ : state) {
        tavix::json::TextReader reader(text);
        auto r = reader.ignore_value();
        if (!r) state.SkipWithError(r.error().to_string().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IgnoreIrDocument)->Unit(benchmark::kMillisecond);

void BM_WriteCompactIrDocument(benchmark::State& state) {
    auto doc = *tavix::json::parse(ir_document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tavix::json::to_compact(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompactIrDocument)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Measure the reader, not the system's page faults: memory freed by one iteration stays
    // with the process for the next (a document of 50 MB takes about 1 GB of nodes).
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
