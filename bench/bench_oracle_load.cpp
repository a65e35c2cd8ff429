// The oracle daemon under a test suite's load, on loopback: 8 clients log 10,000 steps with
// POST /test/{name} (each client its own tests, each request bounded in time), then the store
// must hold every step. Prints throughput and the 99th percentile latency.
// `--benchmark_min_time=0` (the test suite's smoke run): 8 clients, 400 steps.
#include "common/http/tests/http_client.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/server/daemon.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tavix;
using namespace tavix::engine::oracle;
using Clock = std::chrono::steady_clock;

namespace {

// Starts an oracle server on a loopback port, drives it from 8 client threads, then shuts it down
// over HTTP and compares the stored steps with the number sent. The validation backend is a stub,
// as no request here asks for validation. The clients share just the failure count. The clients
// are joined before the shutdown request, and the serving thread before the store is read. The
// exit code is 0 only if every request got status 204 and the count matches.
struct NoValidation : server::ValidationBackend {
    Result<std::shared_ptr<const server::PreparedInput>> read_input(std::string_view) const override {
        return fail("not used");
    }
    Result<server::ValidationAnswer> validate(const server::PreparedInput&, store::TestTraceStore) const override {
        return fail("not used");
    }
    std::optional<json::Json> eager_check(const server::PreparedInput&, store::TestTraceStore,
                                          const store::RunId&) const override {
        return std::nullopt;
    }
    Status persist_raw_traces(store::TestTraceStore, const std::string&) const override { return fail("not used"); }
};

} // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    // Only the prefix is compared, so any value given to the flag selects the smoke run.
    for (int i = 1; i < argc; ++i) smoke = smoke || std::string_view(argv[i]).starts_with("--benchmark_min_time");
    constexpr int kClients = 8;
    const int total = smoke ? 400 : 10'000;
    const int tests_per_client = 10;

    diag::ScopedTap quiet; // the step lines are not what is measured
    auto bound = server::OracleServer::bind("127.0.0.1", 0, std::make_shared<NoValidation>());
    if (!bound) return std::fprintf(stderr, "%s\n", bound.error().c_str()), 1;
    auto& oracle = *bound;
    const std::string url = oracle->url();
    std::thread serving([&] { (void)oracle->serve(); });

    // One vector per client, all created before the threads start, so the outer vector never moves
    // and no two threads append to the same inner one.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            http::test::Client client;
            http::test::FetchOptions o;
            o.method = "POST";
            o.headers = {{"Tavix-Oracle-Protocol", "1"}};
            o.timeout = std::chrono::milliseconds(10'000);
            // Striding by the client count sends each number from 0 to total - 1 once: client 3
            // sends 3, 11, 19 and so on, 50 steps each in the smoke run.
            for (int i = c; i < total; i += kClients) {
                o.body =
                    R"({"action":"step","scopes":["s"],"arguments":[{"name":"n","value":)" + std::to_string(i) + "}]}";
                // The client number in the name keeps clients off each other's tests: client 3
                // with i = 11 posts to /test/c3-1.
                const std::string target =
                    url + "/test/c" + std::to_string(c) + "-" + std::to_string(i % tests_per_client);
                const auto sent = Clock::now();
                if (client.fetch(target, o).status != 204) ++failures;
                // Recorded for failed requests too, so the percentile covers them.
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        });
    }
    for (auto& t : clients) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    http::test::Client admin;
    http::test::FetchOptions stop;
    stop.method = "POST";
    stop.headers = {{"Tavix-Oracle-Protocol", "1"}};
    admin.fetch(url + "/shutdown", stop);
    serving.join();
    // Every answered step is in the store.
    std::size_t stored = 0;
    for (const auto& run : oracle->store().runs()) stored += run.steps.size();
    // A mismatch adds one to the same counter, so the printed failures can be one more than the
    // failed requests.
    if (stored != static_cast<std::size_t>(total)) ++failures;

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // With 10,000 samples this is index 9900, with 400 it is 396. The empty case is split off
    // because size() - 1 would wrap around.
    const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, static_cast<std::size_t>(all.size() * 0.99))];
    std::printf("oracle load: %d steps from %d clients in %.2f s: %.0f steps/s, p99 %.2f ms, %zu stored, %d failed\n",
                total, kClients, elapsed, total / elapsed, p99, stored, failures.load());
    return failures.load() == 0 ? 0 : 1;
}
