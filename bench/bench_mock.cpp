// The mock model server's costs: the first parse of the largest demo fixture (the parse the
// first read of a process pays), and a scripted demo run with beats of 0 ms played on 20
// connections at once, from the "run" request to its answer (notifications included).
#include "studio/mock/loops/checks.hpp"
#include "studio/mock/loops/server.hpp"
#include "testing/fake_loops_server/line_client.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace mock = tavix::studio::tavix_studio_mock::loops;
using tavix::json::Json;

// Picks the longest fixture text before the timed loop, then parses it anew in each iteration. A
// fixture added later that is longer takes its place by itself, which shifts the figures.
void BM_FirstParseOfLargestFixture(benchmark::State& state) {
    std::string_view largest;
    for (const auto& [key, text] : mock::checks::fixture_list()) {
        if (text.size() > largest.size()) largest = text;
    }
    for (auto _ : state) {
        auto parsed = mock::checks::parse(largest);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    // Turns the time into bytes per second, which stays comparable when the largest fixture
    // changes size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest.size()));
}
BENCHMARK(BM_FirstParseOfLargestFixture)->Unit(benchmark::kMillisecond);

// Server and connections are set up once, outside the timed loop; an iteration is one run on each
// connection. `dir` and `running` are declared before the clients and so outlive them.
void BM_ScriptedRunOn20Connections(benchmark::State& state) {
    constexpr int kConnections = 20;
    ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", "0", 1);
    tavix::testing::TempDir dir;
    auto running = mock::serve_each(dir.path() / "host", mock::demo_project, 6, {});
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    const fs::path socket = (*running)->shared()->descriptor.endpoint;
    std::vector<tavix::testing::loops::LineClient> clients;
    // Each connection opens the project with an output directory of its own, store0 to store19, so
    // the runs don't write to the same place.
    for (int i = 0; i < kConnections; ++i) {
        auto c = tavix::testing::loops::LineClient::connect(socket);
        if (!c) {
            state.SkipWithError(c.error().c_str());
            return;
        }
        (void)c->call(
            "open", "project.open",
            Json{{"repo", dir.path().string()}, {"out", (dir.path() / ("store" + std::to_string(i))).string()}});
        clients.push_back(std::move(*c));
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& c : clients) {
            threads.emplace_back([&c] {
                (void)c.send(Json{{"jsonrpc", "2.0"},
                                  {"id", "r"},
                                  {"method", "run"},
                                  {"params", {{"name", "intent"}, {"scope", "return"}}}});
                for (;;) {
                    // Reads past the notifications up to the answer with id "r". The same id can
                    // serve each iteration, since a thread leaves only after its answer and no old
                    // one is left in the stream. A failed read also ends the thread.
                    auto m = c.next();
                    if (!m || (m->contains("id") && (*m)["id"] == "r")) return;
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    // Counts runs, 20 per iteration, so the rate is in runs per second and not in rounds.
    state.SetItemsProcessed(state.iterations() * kConnections);
}
// Wall time is needed here: the main thread mostly waits in join, so its own CPU time would say
// little.
BENCHMARK(BM_ScriptedRunOn20Connections)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
