// KTF traces: writing and reading a 1000-state trace document (MB/s of its compact text), the
// in-memory document form, and the conversion of a run of runtime values into the document.
#include "engine/ktf/document_codec.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/runtime/values.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tavix;
using namespace tavix::engine;
using runtime::Name;
using runtime::Value;

constexpr int kStates = 1000;

// A model-checker-like state: counters, a set of 16 texts, a map of 16 variants, a list of
// 24 records, a small set and a flag; it changes a little from state to state.
Value state_record(int step) {
    std::vector<std::pair<Name, Value>> fields;
    for (int i = 0; i < 4; ++i)
        fields.emplace_back(Name("counter_" + std::to_string(i)), Value::integer(i * 17 + step));
    std::vector<Value> procs;
    for (int i = 0; i < 16; ++i) procs.push_back(Value::str(Name("process-" + std::to_string(i))));
    fields.emplace_back(Name("processes"), Value::set_of(procs));
    std::vector<std::pair<Value, Value>> status;
    for (int i = 0; i < 16; ++i)
        status.emplace_back(procs[i], Value::unit_variant(Name((i + step) % 3 == 0 ? "Idle" : "Waiting")));
    fields.emplace_back(Name("status"), Value::map_of(status));
    std::vector<Value> msgs;
    for (int i = 0; i < 24; ++i)
        msgs.push_back(Value::record_of({{Name("from"), procs[(i + step) % 16]}, {Name("seq"), Value::integer(i)}}));
    fields.emplace_back(Name("messages"), Value::list_of(msgs));
    fields.emplace_back(Name("locks"), Value::set_of({Value::integer(3), Value::integer(9 + step % 5)}));
    fields.emplace_back(Name("done"), Value::boolean(step % 7 == 0));
    return Value::record_of(std::move(fields));
}

runtime::Trace run() {
    runtime::Trace t;
    for (int i = 0; i < kStates; ++i) {
        runtime::State s{state_record(i), {}};
        if (i % 10 == 0) s.diagnostics.push_back({"step", Value::integer(i)});
        t.states.push_back(std::move(s));
    }
    return t;
}

const ktf::trace::Trace& document() {
    static const ktf::trace::Trace doc = run().to_ktf_with_pending_diagnostics("bench.tvx", {});
    return doc;
}

const std::string& document_text() {
    static const std::string text = *ktf::trace_text(document());
    return text;
}

void BM_KtfWriteTrace(benchmark::State& state) {
    const auto& doc = document();
    std::string text;
    for (auto _ : state) {
        text.clear();
        ktf::StringOutput sink(text);
        ktf::JsonWriter out(sink);
        benchmark::DoNotOptimize(ktf::write_trace(out, doc));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KtfWriteTrace)->Unit(benchmark::kMillisecond);

// Through the 8192-byte buffer into a sink that takes the pieces (the trace-file path
// without the disk).
void BM_KtfWriteTraceBuffered(benchmark::State& state) {
    struct Discard final : ktf::Output {
        std::size_t n = 0;
        Status write(std::string_view piece) override {
            n += piece.size();
            return {};
        }
    };
    const auto& doc = document();
    Discard sink;
    for (auto _ : state) {
        ktf::BufferedOutput buffered(sink);
        ktf::JsonWriter out(buffered);
        benchmark::DoNotOptimize(ktf::write_trace(out, doc));
        benchmark::DoNotOptimize(buffered.flush());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_KtfWriteTraceBuffered)->Unit(benchmark::kMillisecond);

void BM_KtfReadTrace(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto back = json::from_text<ktf::trace::Trace>(text, json::kDeepNestingLimit);
        if (!back) state.SkipWithError(back.error().to_string().c_str());
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KtfReadTrace)->Unit(benchmark::kMillisecond);

// The states alone as a value list (the explain request's form).
void BM_KtfReadValueList(benchmark::State& state) {
    std::string text;
    {
        ktf::StringOutput sink(text);
        ktf::JsonWriter out(sink);
        std::vector<ktf::value::Value> values;
        for (const auto& s : document().states) values.push_back(s.value);
        (void)ktf::write_value_list(out, values);
    }
    for (auto _ : state) {
        json::TextReader reader(text, json::kDeepNestingLimit);
        benchmark::DoNotOptimize(json::from_reader<std::vector<ktf::value::Value>>(reader));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KtfReadValueList)->Unit(benchmark::kMillisecond);

void BM_KtfTraceDocument(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(json::to_json(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_KtfTraceDocument)->Unit(benchmark::kMillisecond);

// Runtime values to a KTF document: every state converted, sorted and its diagnostics written.
void BM_KtfFromRun(benchmark::State& state) {
    const runtime::Trace source = run();
    for (auto _ : state) {
        state.PauseTiming();
        runtime::Trace copy = source; // shares the values
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::move(copy).to_ktf_with_pending_diagnostics("bench.tvx", {}));
    }
    state.SetItemsProcessed(state.iterations() * kStates);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_KtfFromRun)->Unit(benchmark::kMillisecond);

// Reading values back into runtime values.
void BM_KtfToRuntime(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        for (const auto& s : doc.states) benchmark::DoNotOptimize(runtime::try_from_ktf(s.value));
    }
    state.SetItemsProcessed(state.iterations() * kStates);
}
BENCHMARK(BM_KtfToRuntime)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
