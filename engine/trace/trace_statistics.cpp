/*
 * Reduces a run's trace lengths to average, largest and smallest, and writes them as JSON, alone
 * or as a member of a larger object.
 */
#include "engine/trace/trace_statistics.hpp"

#include <algorithm>

namespace tavix::engine::trace {

TraceStatistics get_trace_statistics(std::span<const std::uint64_t> lengths) {
    // Without this return, the division would be 0 / 0 and the end iterators would be
    // dereferenced.
    if (lengths.empty()) return {};
    std::uint64_t sum = 0;
    for (std::uint64_t n : lengths) sum += n; // wraps, as every counter of the engine
    const auto [min, max] = std::minmax_element(lengths.begin(), lengths.end());
    // Follows the struct's field order, largest before smallest; {2, 3} gives 5 / 2 = 2.5, 3, 2.
    return TraceStatistics{static_cast<double>(sum) / static_cast<double>(lengths.size()),
                           static_cast<std::size_t>(*max), static_cast<std::size_t>(*min)};
}

std::string trace_statistics_text(const TraceStatistics& stats) {
    // Only numbers: writing cannot fail.
    return json::to_text_ordered(stats).value_or(std::string());
}

void append_trace_statistics_member(std::string& out, const TraceStatistics& stats, bool first) {
    if (!first) out += ',';
    out += "\"traceStatistics\":";
    out += trace_statistics_text(stats);
}

} // namespace tavix::engine::trace
