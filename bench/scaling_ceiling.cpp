// How far this machine lets the model checker's search scale, without the checker: on 1, 2,
// 4 and 8 threads (or those named), the rate of
//   alu     a loop of dependent multiplies per thread (no memory): the cores' own scaling;
//   insert  distinct random fingerprints into one shared fingerprint set grown to 10M
//           entries, the set's and the memory system's scaling;
//   mixed   the same inserts, each after 1.5 us of register-only work (about what the search
//           spends per successor besides the insert), the shape of the search's inner loop.
// Usage: scaling_ceiling [threads...]
#include "engine/checker/fpset/table.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using tavix::engine::checker::fpset::HashTable;
using tavix::engine::checker::fpset::Insert;

constexpr std::uint64_t kStates = 10'000'000;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x == 0 ? 1 : x;
}

// Register-only work of about `rounds` dependent multiplies.
std::uint64_t spin_work(std::uint64_t x, int rounds) {
    for (int i = 0; i < rounds; ++i) x = x * 0x9e3779b97f4a7c15ULL + 1;
    return x;
}

template <typename Body> double run(unsigned threads, Body body) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t); });
    for (std::thread& th : pool) th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile std::uint64_t g_sink;

double alu_rate(unsigned threads) {
    constexpr std::uint64_t kPer = 400'000'000;
    const double s = run(threads, [](unsigned t) { g_sink = spin_work(t + 1, static_cast<int>(kPer)); });
    return static_cast<double>(kPer) * threads / s;
}

double insert_rate(unsigned threads, int work) {
    auto table = HashTable::create(std::uint64_t{1} << 30);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        std::exit(1);
    }
    HashTable& set = **table;
    const std::uint64_t per = kStates / threads;
    const double s = run(threads, [&](unsigned t) {
        std::uint64_t acc = 0;
        for (std::uint64_t i = t * per; i < (t + 1) * per; ++i) {
            acc = spin_work(acc + i, work);
            if (set.insert(mix(i + 1)) == Insert::Full) std::abort();
        }
        g_sink = acc;
    });
    return static_cast<double>(per * threads) / s;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (counts.empty()) counts = {1, 2, 4, 8};
    // About 1.5 us of dependent multiplies at 3 cycles each on a 3 GHz core.
    constexpr int kMixedWork = 1500;
    std::printf("%-8s %8s %14s %8s %14s %8s %14s %8s\n", "threads", "", "alu ops/s", "x", "inserts/s", "x",
                "mixed ins/s", "x");
    double alu1 = 0, ins1 = 0, mix1 = 0;
    for (unsigned n : counts) {
        const double alu = alu_rate(n);
        const double ins = insert_rate(n, 0);
        const double mixed = insert_rate(n, kMixedWork);
        if (alu1 == 0) {
            alu1 = alu / n;
            ins1 = ins / n;
            mix1 = mixed / n;
        }
        std::printf("%-8u %8s %14.0f %8.2f %14.0f %8.2f %14.0f %8.2f\n", n, "", alu, alu / alu1, ins, ins / ins1, mixed,
                    mixed / mix1);
    }
}
