// The run store's reads under load: read_project_runs over 64 runs of 20 component scopes,
// each holding a 20 KB result, for the first page and for every page in turn, and read_run's
// first page of one such run. Besides the call's time it reports the longest wait of another
// thread for the store's lock meanwhile (the lock is held from the lookup until the page is
// written), and the page count. Goal: a call under 100 ms.
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/operator/run_tools.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavix::studio;
using tavix::json::Json;
using Clock = std::chrono::steady_clock;

// Together 64 x 20 = 1,280 results of 20,480 bytes, about 25 MB of report text in the store, far
// more than one page of 16 or 32 KB can carry.
constexpr int kRuns = 64;
constexpr int kScopes = 20;
constexpr std::size_t kResultBytes = 20 * 1024;

// The store's contents for all three benchmarks. Member order matters: `project` and `host` are
// built from `tmp`, and `ctx` from `host`. Destruction runs the other way, so the directory goes
// last.
struct Loaded {
    tavix::testing::TempDir tmp{"tavix-bench-mcp-runs"};
    fs::path project = tmp / "repo";
    std::shared_ptr<testing::FakeHost> host;
    Ctx ctx;

    Loaded() : host(std::make_shared<testing::FakeHost>(tmp / "data")), ctx(Ctx::create(host)) {
        fs::create_directories(project);
        ctx->set_open(OpenWorkspace{"w1", {project}, {}, project});
        auto& store = *ctx->run_store();
        // Held over the whole fill, and passed to each insert_run as the lock it works under.
        auto held = store.lock();
        std::string text;
        while (text.size() < kResultBytes) text += "é component result line with some words ";
        // Cuts the text to exactly 20,480 bytes. The line is 41 bytes in UTF-8, so the cut falls
        // at byte 21 of the 500th copy, past its two-byte "é". Another size or line could split
        // that character and leave invalid UTF-8 in each report.
        text.resize(kResultBytes);
        for (int r = 0; r < kRuns; ++r) {
            mcp::runs::RunRecord record;
            record.tool = "run_workflow";
            record.project = project;
            // Gives the runs distinct, rising times from 1,000 to 1,063, so their order by age is
            // the same each time.
            record.created_at = 1'000 + static_cast<std::uint64_t>(r);
            record.project_scope = mcp::runs::ScopeRecord::queued_with("Preparing project");
            record.project_scope->status = mcp::runs::ScopeStatus::Completed;
            for (int s = 0; s < kScopes; ++s) {
                auto scope = mcp::runs::ScopeRecord::queued_with("Completed");
                scope.status = mcp::runs::ScopeStatus::Completed;
                scope.step = Json::parse(
                    R"({"kind":"ended","loop":"checker","scope":"c","outcome":"done","usage":{"calls":1,"input":10,)"
                    R"("output":5,"cacheRead":0,"cacheWrite":0,"reasoning":0,"costUsd":0.01}})");
                scope.result = Json{{"failed", false}, {"report", text}};
                // The index keeps the keys distinct; emplace would silently drop a scope whose key
                // exists already.
                record.components.emplace("component-" + std::to_string(s), std::move(scope));
            }
            mcp::runs::insert_run(store, *held, std::move(record));
        }
    }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed loop,
// so filling the store isn't measured, and they only read, so each finds the same runs.
Loaded& loaded() {
    static Loaded world;
    return world;
}

// The longest wait for the store's lock of a thread that takes it in a loop while `work` runs.
template <typename F> std::chrono::nanoseconds longest_wait(mcp::runs::RunStore& store, F work) {
    std::atomic<bool> done{false};
    // Needs no atomic: only the contender writes it, and the caller reads it after the join.
    std::chrono::nanoseconds longest{0};
    std::thread contender([&] {
        while (!done) {
            const auto asked = Clock::now();
            { auto held = store.lock(); }
            // The lock is released before the clock is read, so the figure covers taking and
            // giving it back.
            longest = std::max<std::chrono::nanoseconds>(longest, Clock::now() - asked);
            // The pause keeps the contender from hogging the lock and slowing the very call under
            // test.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    work();
    done = true;
    contender.join();
    return longest;
}

// `longest` is the worst wait over all iterations, not a mean, so a single slow turn shows.
void report(benchmark::State& state, std::chrono::nanoseconds longest, std::size_t bytes, std::size_t pages) {
    state.counters["lock_wait_max_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.counters["pages"] = static_cast<double>(pages);
}

void BM_ReadProjectRunsFirstPage(benchmark::State& state) {
    auto& w = loaded();
    std::chrono::nanoseconds longest{0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        longest = std::max(longest, longest_wait(*w.ctx->run_store(), [&] {
                               auto page = mcp::run_tools::read_project_runs(w.ctx, *w.ctx->run_store(), Json::object(),
                                                                             std::nullopt, 32'768);
                               if (!page) state.SkipWithError(page.error().message.c_str());
                               // A failed read reports 0 bytes, and SkipWithError ends the
                               // benchmark with its message.
                               bytes = page ? page->size() : 0;
                               benchmark::DoNotOptimize(page);
                           }));
    }
    report(state, longest, bytes, 1);
}
// Wall time, because time spent blocked on the contender's lock belongs to the call and CPU time
// would miss it.
BENCHMARK(BM_ReadProjectRunsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadProjectRunsEveryPage(benchmark::State& state) {
    auto& w = loaded();
    std::chrono::nanoseconds longest{0};
    std::size_t pages = 0;
    for (auto _ : state) {
        // Starts again for each iteration, so the counter gives the pages of one full walk, not
        // their sum.
        pages = 0;
        std::optional<std::string> cursor;
        do {
            Json args = Json::object();
            // The first request goes without a cursor; each later one repeats the cursor that the
            // page before it handed out.
            if (cursor) args["cursor"] = *cursor;
            // Stays empty on the last page and after a failed read, and either one ends the walk.
            // The bound of 10,000 pages stops it should the cursors never run out.
            std::optional<std::string> next;
            longest = std::max(longest, longest_wait(*w.ctx->run_store(), [&] {
                                   auto page = mcp::run_tools::read_project_runs(w.ctx, *w.ctx->run_store(), args,
                                                                                 std::nullopt, 16'384);
                                   if (!page) {
                                       state.SkipWithError(page.error().message.c_str());
                                       return;
                                   }
                                   // Parsing the page to find its cursor happens inside `work`, so
                                   // it counts in the walk's time as well.
                                   auto read = Json::parse(*page);
                                   if (read.contains("nextCursor")) next = read["nextCursor"].get<std::string>();
                               }));
            cursor = std::move(next);
            ++pages;
        } while (cursor && pages < 10'000);
    }
    // The page size given here is the limit passed to each call, not a measured length as in the
    // other two benchmarks.
    report(state, longest, 16'384, pages);
}
BENCHMARK(BM_ReadProjectRunsEveryPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadRunFirstPage(benchmark::State& state) {
    auto& w = loaded();
    std::chrono::nanoseconds longest{0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        longest = std::max(longest, longest_wait(*w.ctx->run_store(), [&] {
                               auto page = mcp::run_tools::read_run(w.ctx, *w.ctx->run_store(),
                                                                    Json{{"runId", "run-64"}}, std::nullopt, 32'768);
                               if (!page) state.SkipWithError(page.error().message.c_str());
                               bytes = page ? page->size() : 0;
                               benchmark::DoNotOptimize(page);
                           }));
    }
    report(state, longest, bytes, 1);
}
BENCHMARK(BM_ReadRunFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
