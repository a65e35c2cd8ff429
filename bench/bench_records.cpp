// Record codec throughput over a loops-like answer of about 1 MiB: text -> records directly,
// and text -> document -> records (what the loops client does).
#include "common/json/codec.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// Builds one JSON text of at least 1 MiB and times two ways of turning it into nested structs:
// straight from the text, and through a parsed document. The Record specializations tie each
// struct member to a JSON key, and make_runs writes those same keys. Both benchmarks read the same
// text, so their byte rates can be compared.
struct Usage {
    std::uint64_t cache_read = 0, cache_write = 0, calls = 0, input = 0, output = 0, reasoning = 0;
    double cost_usd = 0;
};
struct Step {
    std::string kind, name, text;
    Usage usage;
    bool ok = false;
    std::vector<std::string> files;
};
struct Run {
    std::string run_id, loop, status, branch, started_at;
    std::vector<Step> steps;
};
struct Runs {
    std::vector<Run> runs;
};

} // namespace bench

namespace tavix::json {
template <> struct Record<bench::Usage> {
    using T = bench::Usage;
    static constexpr std::string_view name = "Usage";
    // The generated text always has "reasoning", so its Absent::Default setting is not exercised
    // here; the same holds for "files" in Step.
    static constexpr auto fields =
        entries(field<&T::cache_read>("cacheRead"), field<&T::cache_write>("cacheWrite"), field<&T::calls>("calls"),
                field<&T::cost_usd>("costUsd"), field<&T::input>("input"), field<&T::output>("output"),
                field<&T::reasoning>("reasoning", Absent::Default));
};
template <> struct Record<bench::Step> {
    using T = bench::Step;
    static constexpr std::string_view name = "Step";
    static constexpr auto fields =
        entries(field<&T::kind>("kind"), field<&T::name>("name"), field<&T::text>("text"), field<&T::usage>("usage"),
                field<&T::ok>("ok"), field<&T::files>("files", Absent::Default));
};
template <> struct Record<bench::Run> {
    using T = bench::Run;
    static constexpr std::string_view name = "Run";
    static constexpr auto fields =
        entries(field<&T::run_id>("runId"), field<&T::loop>("loop"), field<&T::status>("status"),
                field<&T::branch>("branch"), field<&T::started_at>("startedAt"), field<&T::steps>("steps"));
};
template <> struct Record<bench::Runs> {
    using T = bench::Runs;
    static constexpr std::string_view name = "Runs";
    static constexpr auto fields = entries(field<&T::runs>("runs"));
};
} // namespace tavix::json

namespace {

std::string make_runs(std::size_t target) {
    std::string out = R"({"runs":[)";
    // The size is checked only between runs, so the last run is always complete and the text ends
    // somewhat above the target. A target of 0 gives an empty "runs" array.
    for (int run = 0; out.size() < target; ++run) {
        if (run) out += ',';
        out += R"({"runId":"run-)" + std::to_string(run) + R"(","loop":"fix","status":"done","branch":"tavix/fix-)" +
               std::to_string(run) + R"(","startedAt":"2025-03-01T12:00:00Z","steps":[)";
        for (int step = 0; step < 12; ++step) {
            if (step) out += ',';
            out +=
                R"({"kind":"tool","name":"edit","text":"Replaced \"foo\" with \"bar\" in src/m\u00f6dule.rs\nline )" +
                std::to_string(step) + R"( of the change.","usage":{"cacheRead":)" + std::to_string(1000 + step) +
                R"(,"cacheWrite":12,"calls":1,"costUsd":0.0123,"input":5000,"output":310,"reasoning":0},)"
                R"("ok":true,"files":["src/a.rs","src/b.rs"]})";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

const std::string& runs_text() {
    // Built on the first call and kept until exit. Both benchmarks call this before their timed
    // loop, so the building is not measured.
    static const std::string text = make_runs(1u << 20);
    return text;
}

void BM_TextToRecords(benchmark::State& state) {
    const auto& text = runs_text();
    for (auto _ : state) {
        // The records are created and destroyed inside the iteration, so allocation and teardown
        // are part of the time.
        auto runs = tavix::json::from_text<bench::Runs>(text);
        if (!runs) state.SkipWithError(runs.error().to_string().c_str());
        benchmark::DoNotOptimize(runs);
    }
    // Counts bytes of JSON read, not the size of the records.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextToRecords)->Unit(benchmark::kMillisecond);

void BM_TextToDocumentToRecords(benchmark::State& state) {
    const auto& text = runs_text();
    for (auto _ : state) {
        // The document lives for one iteration, so building and freeing it is included in the
        // time, on top of the conversion to records.
        auto doc = tavix::json::parse(text);
        auto runs = tavix::json::from_json<bench::Runs>(*doc);
        if (!runs) state.SkipWithError(runs.error().to_string().c_str());
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextToDocumentToRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
