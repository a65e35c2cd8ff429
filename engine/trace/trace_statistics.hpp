#pragma once
// The summary of a run's trace lengths (numbers of states) in the results of the simulate,
// smart-simulate and test commands.
#include "common/expected.hpp"
#include "common/json/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavix::engine::trace {

struct TraceStatistics {
    double average_trace_length = 0.0;
    std::size_t max_trace_length = 0;
    std::size_t min_trace_length = 0;

    friend bool operator==(const TraceStatistics&, const TraceStatistics&) = default;
};

// Sum (wrapping) over count, largest, smallest; 0.0, 0, 0 for no lengths.
TraceStatistics get_trace_statistics(std::span<const std::uint64_t> lengths);

// {"averageTraceLength":A,"maxTraceLength":X,"minTraceLength":N}, compact.
std::string trace_statistics_text(const TraceStatistics& stats);

// Appends the member "traceStatistics":{...} of a result object, with a "," before it unless
// it is the object's first member.
void append_trace_statistics_member(std::string& out, const TraceStatistics& stats, bool first);

} // namespace tavix::engine::trace

namespace tavix::json {

template <> struct Record<engine::trace::TraceStatistics> {
    using T = engine::trace::TraceStatistics;
    static constexpr std::string_view name = "TraceStatistics";
    static constexpr auto fields =
        entries(field<&T::average_trace_length>("averageTraceLength"), field<&T::max_trace_length>("maxTraceLength"),
                field<&T::min_trace_length>("minTraceLength"));
};

} // namespace tavix::json
