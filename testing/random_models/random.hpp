#pragma once
// The generator's source of choices: splitmix64 over a 64-bit seed, with draws made from its
// words alone (no std:: distribution, whose results differ between standard libraries), so a
// seed names the same model on every machine and build.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::testing::random_models {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // In [0, n), n > 0; the bias of the remainder is below 2^-50 for the small n drawn here.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // In [lo, hi].
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }
    // An index drawn by weight; `weights` sums above 0.
    std::size_t weighted(const std::vector<int>& weights) {
        int total = 0;
        for (int w : weights) total += w;
        int at = below(total);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i]) return i;
            at -= weights[i];
        }
        return weights.size() - 1;
    }

private:
    std::uint64_t state_;
};

} // namespace tavix::testing::random_models
