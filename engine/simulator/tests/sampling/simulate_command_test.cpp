// The merge of the simulate command's worker results.
#include "engine/simulator/simulate_command.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::simulator {
namespace {

using trace::TraceStatistics;

TEST(MergeTraceStatistics, TakesEveryWorkerThatDrewSamples) {
    struct Case {
        const char* name;
        std::vector<RunStatistics> runs;
        TraceStatistics merged;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"lengths 2, 4 and 6, 8", {{{3.0, 4, 2}, 2}, {{7.0, 8, 6}, 2}}, {5.0, 8, 2}},
        {"weighted by samples", {{{2.0, 2, 2}, 3}, {{6.0, 6, 6}, 1}}, {3.0, 6, 2}},
        {"a worker without samples does not count", {{{0.0, 0, 0}, 0}, {{4.0, 5, 3}, 2}}, {4.0, 5, 3}},
        {"the last worker does not win", {{{9.0, 9, 9}, 1}, {{1.0, 1, 1}, 1}}, {5.0, 9, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_trace_statistics(c.runs), c.merged) << c.name;
}

} // namespace
} // namespace tavix::engine::simulator
