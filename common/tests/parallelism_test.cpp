/*
 * Compares `available_parallelism` with the scheduler's CPU mask, narrowing the mask only on
 * short-lived threads so the test's own thread keeps its full set.
 */
#include "common/parallelism.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace tavix::parallelism_test {
namespace {

// On a thread of its own whose CPU mask is narrowed to the first `cpus` CPUs of this one's.
std::size_t parallelism_on(int cpus) {
    // Stays 0 if an assertion leaves the lambda early, which matches no expected count.
    std::size_t seen = 0;
    std::thread([&] {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        // Picks only CPUs already allowed: from a mask of 2, 5 and 7, a request for two takes 2
        // and 5.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            CPU_SET(cpu, &narrow);
            ++taken;
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
        seen = available_parallelism();
    }).join();
    return seen;
}

TEST(AvailableParallelism, CountsTheCpusOfTheMaskNotOfTheMachine) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(available_parallelism(), static_cast<std::size_t>(CPU_COUNT(&mine)));
    EXPECT_EQ(parallelism_on(1), 1u);
    // Placed after the one-CPU check, so that check still runs here.
    if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "this test may use only one CPU";
    EXPECT_EQ(parallelism_on(2), 2u);
}

} // namespace
} // namespace tavix::parallelism_test
