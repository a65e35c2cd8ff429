// POST /validate's work without the replay: a store of 1,000 and 10,000 completed runs of 100
// logged steps each, a stand-in replay that matches every run at once, the verdicts, the sort,
// the report assembly and its compact form (the answer's bytes). Simulation is skipped, so the
// figures are the validation's own cost. Reports the answer's size, the resident set once the
// store is built and the peak resident set.
#include "engine/oracle/report/report_writer.hpp"
#include "engine/oracle/validate/validate_run.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <string>

namespace {

using namespace tavix::engine;
using namespace tavix::engine::oracle;

constexpr std::size_t kSteps = 100;

store::TestTraceStore make_store(std::size_t runs) {
    store::TestTraceStore s;
    std::vector<store::LoggedStep> steps(kSteps);
    for (std::size_t i = 0; i < kSteps; ++i) {
        steps[i].action = i % 2 ? "withdraw" : "deposit";
        steps[i].scopes = {"bank"};
        steps[i].arguments = {{"amount", static_cast<std::int64_t>(i), std::string("Amount")}};
        steps[i].assertions = {{{"balance"}, static_cast<std::int64_t>(i * 3)}};
    }
    for (std::size_t r = 0; r < runs; ++r)
        (void)s.seed_run("test_" + std::to_string(r % 997), static_cast<std::uint32_t>(r / 997 + 1), steps,
                         std::nullopt);
    return s;
}

validate::ReplayFn matching_replay() {
    return [](const io::ValidateInput&, const validate::FilteredTraces& runs, const validate::ScopeDomains&, bool,
              const validate::RunSet&) -> tavix::Result<validate::Outcomes> {
        validate::Outcomes out;
        out.reserve(runs.size());
        for (const auto& [id, steps] : runs) {
            replay::TraceOutcome o;
            o.matched_families = {{0}};
            o.search.branches = steps.size();
            out.emplace(id, std::move(o));
        }
        return out;
    };
}

// The resident set now (not its peak), from /proc/self/statm.
double rss_mb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (read != 2) return 0;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_Validate(benchmark::State& state) {
    const auto runs = static_cast<std::size_t>(state.range(0));
    const store::TestTraceStore store = make_store(runs);
    const double store_mb = rss_mb(); // the logged runs alone, which the daemon holds anyway
    io::ValidateInput request;
    request.skip_simulation = true;
    request.event_scope = "bank";
    validate::ValidateServices services{validate::default_simulate(), matching_replay()};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto report = validate::run_validate(request.deep_copy(), store, services);
        if (!report) {
            state.SkipWithError(report.error().c_str());
            return;
        }
        auto body = report::to_compact(*report);
        bytes = body->size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["runs/s"] =
        benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["rss_with_store_mb"] = store_mb;
}
// Three repetitions: the first validation in a process also pays for touching fresh memory.
BENCHMARK(BM_Validate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
