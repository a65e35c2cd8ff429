/*
 * Compares an answer's size and the time it took with their limits and returns a sentence for each
 * limit passed. measure() words the time miss through duration_text(), which picks the unit and
 * has exact() print the span without rounding.
 */
#include "studio/core/rt/boundary.hpp"

#include <fmt/format.h>

namespace tavix::studio::rt::boundary {
namespace {

// Integer part, then `fraction` written with `digits` places and its trailing zeros cut.
std::string exact(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
    std::string out = fmt::format("{}", whole);
    if (fraction != 0) {
        // Padding keeps the leading zeros: 1,050,000,000 ns is whole 1 and fraction 50,000,000,
        // padded to 050000000 and cut to "1.05s".
        std::string frac = fmt::format("{:0{}}", fraction, digits);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    out += unit;
    return out;
}

} // namespace

std::string duration_text(Duration d) {
    if (d.secs > 0) return exact(d.secs, d.nanos, 9, "s");
    if (d.nanos >= 1'000'000) return exact(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
    if (d.nanos >= 1'000) return exact(d.nanos / 1'000, d.nanos % 1'000, 3, "\u00b5s");
    return exact(d.nanos, 0, 0, "ns");
}

std::vector<Miss> measure(Duration time_limit, std::size_t size_limit, Duration elapsed, std::size_t answer_bytes,
                          bool time_exempt) {
    std::vector<Miss> misses;
    if (answer_bytes > size_limit) {
        misses.push_back(
            {fmt::format("the answer is {} bytes, past the {} the call is held to", answer_bytes, size_limit),
             Limit::Size});
    }
    // Duration compares secs before nanos, so no span with nanos below 1,000,000,000 can exceed
    // kNoTimeLimit.
    if (!time_exempt && elapsed > time_limit) {
        misses.push_back({fmt::format("the call took {}, past the {} the call is held to", duration_text(elapsed),
                                      duration_text(time_limit)),
                          Limit::Time});
    }
    return misses;
}

} // namespace tavix::studio::rt::boundary
