// The loops client's own costs: cutting a large outgoing message into "$/chunk" lines and
// joining incoming pieces back (bytes per second, for 1, 16 and 256 MiB messages), and the
// round trip of a call through a real Unix socket to the fake model server with 1, 16 and
// 256 calls in flight at once (median and 99th percentile).
#include "common/json/json.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops/rpc/chunks.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/fake_loops_server/fake_loops_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace loops = tavix::studio::loops;
namespace rt = tavix::studio::rt;
using tavix::json::Json;

// A message whose compact text is exactly `bytes` long: a reply carrying one large text
// (256 MiB is the largest message that is sent at all).
Json message_of(std::size_t bytes) {
    Json message{{"id", "studio:7"}, {"jsonrpc", "2.0"}, {"result", ""}};
    // The size with an empty result, here 45 bytes. For 1 MiB the filler is 1048576 - 45 = 1048531
    // characters; 'x' needs no escaping, so each adds exactly one byte. `bytes` must not be
    // smaller than this frame, as the unsigned subtraction would wrap.
    const std::size_t frame = tavix::json::to_compact(message).size();
    message["result"] = std::string(bytes - frame, 'x');
    return message;
}

void BM_CutIntoPieces(benchmark::State& state) {
    // The argument is in MiB, and shifting by 20 turns it into bytes. The message is built before
    // the loop, so its cost is not timed.
    const Json message = message_of(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        // The lines are freed at the end of each pass, so releasing them is part of the measured
        // time.
        auto lines = loops::rpc::lines_of(message);
        if (!lines) state.SkipWithError(lines.error().message.c_str());
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

void BM_JoinPieces(benchmark::State& state) {
    const Json message = message_of(static_cast<std::size_t>(state.range(0)) << 20);
    std::vector<Json> pieces;
    auto lines = loops::rpc::lines_of(message);
    if (!lines) {
        state.SkipWithError(lines.error().message.c_str());
        return;
    }
    // Parsed ahead of the loop, so the timing covers joining and not the reading of JSON text.
    for (const auto& line : *lines) pieces.push_back(*tavix::json::parse(line));
    for (auto _ : state) {
        // A new joiner for each pass, so no state is carried over from the previous message.
        loops::rpc::Joiner joiner;
        std::optional<Json> whole;
        for (const auto& piece : pieces) {
            auto out = joiner.push(piece);
            // A push that yields a Json has completed the message. Other outcomes, errors
            // included, leave `whole` as it was.
            if (out && std::holds_alternative<Json>(*out)) whole = std::move(std::get<Json>(*out));
        }
        benchmark::DoNotOptimize(whole);
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// The sizes: Debug smoke runs keep to the small one.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1);
#ifdef NDEBUG
    b->Arg(16)->Arg(256);
#endif
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CutIntoPieces)->Apply(Sizes);
BENCHMARK(BM_JoinPieces)->Apply(Sizes);

// One fake server and one client for all round-trip runs.
struct Connection {
    fs::path dir;
    std::unique_ptr<tavix::testing::loops::FakeLoopsServer> server;
    loops::LoopsClient::Ptr client;

    // The runtime directory is created and put in the environment before the server starts and the
    // client connects.
    Connection() {
        dir = fs::temp_directory_path() / ("tavix-bench-loops-" + std::to_string(::getpid()));
        fs::create_directories(dir / "run");
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        tavix::testing::loops::FakeServerOptions options;
        options.state_dir = dir / "host";
        options.script = *tavix::testing::loops::parse_script(
            R"({"on": "read.projectSummary", "reply": {"components": 12, "issues": 40, "name": "bench"}})");
        server = std::move(*tavix::testing::loops::FakeLoopsServer::start(std::move(options)));
        auto fd = rt::block_on(loops::connect_socket(server->descriptor().endpoint));
        client = std::move(*rt::block_on(loops::LoopsClient::open(std::move(*fd))));
        // The project is opened and that request finished here, once, so the timed loop sends
        // nothing but read.projectSummary calls.
        Json params{{"repo", (dir / "repo").string()}, {"out", (dir / "out").string()}};
        auto opened = rt::block_on(client->answer("project.open", params));
        client->finish(opened.first, loops::rpc::kSucceeded);
    }
    ~Connection() {
        // The client goes before the server it is connected to, and the files go when neither is
        // left to use them.
        client.reset();
        server.reset();
        std::error_code ec;
        // The error_code form reports a failed removal instead of throwing, which in a destructor
        // would end the program.
        fs::remove_all(dir, ec);
    }
};

Connection& connection() {
    // Built on the first call, so a run that filters out the round-trip benchmark starts no
    // server; destroyed at program exit.
    static Connection c;
    return c;
}

// The coroutine keeps its own client pointer but borrows the mutex and the vector, so the caller
// must join it before those two go away.
rt::Task<void> one_call(loops::LoopsClient::Ptr client, std::mutex* mutex, std::vector<double>* latencies) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = co_await client->call_classed<Json>("read.projectSummary", Json::object());
    // Measured before the lock is taken, so waiting for other calls to store their samples is not
    // counted as latency.
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    // A failed call leaves no sample, so the "calls" counter can be lower than the number of calls
    // started.
    if (got) {
        std::lock_guard lock(*mutex);
        latencies->push_back(us);
    }
}

void BM_CallRoundTrip(benchmark::State& state) {
    auto& c = connection();
    const int concurrent = static_cast<int>(state.range(0));
    std::mutex mutex;
    std::vector<double> latencies;
    for (auto _ : state) {
        std::vector<rt::JoinHandle<void>> calls;
        calls.reserve(static_cast<std::size_t>(concurrent));
        for (int i = 0; i < concurrent; ++i) calls.push_back(rt::spawn(one_call(c.client, &mutex, &latencies)));
        for (auto& call : calls) (void)call.join();
    }
    // Needs no lock: the calls were joined inside the loop, so nothing adds samples any more.
    std::sort(latencies.begin(), latencies.end());
    // Picks a sample by its truncated rank, without interpolation: of 10 samples, 0.50 takes index
    // 5 and 0.99 takes index 9. The index is held to the last element, and with no samples the
    // result is 0.
    auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["calls"] = static_cast<double>(latencies.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(latencies.size()));
}

// The reported time is for a whole batch: with argument 256 it spans 256 calls, while the
// percentile counters speak of single calls.
BENCHMARK(BM_CallRoundTrip)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
