/*
 * Checks that handles registered under one name add up to one value in the registry's JSON line,
 * and that a conflicting registration ends the process.
 */
#include "engine/checker/search/metrics.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::checker::search {
namespace {

TEST(Metrics, TheLineSumsEveryWorkersCountersByName) {
    Registry r(2);
    std::vector<Counter> states;
    std::vector<Group> invariants;
    // The second round repeats every name with the same kind and length, which is accepted; the
    // line sorts names alphabetically, not in this order.
    for (int w = 0; w < 2; ++w) {
        states.push_back(r.counter("states"));
        r.counter("visited");
        r.group("observations", 0);
        invariants.push_back(r.group("invariants", 2));
        r.counter("errors");
    }
    EXPECT_EQ(
        r.line(),
        R"({"metrics":{"errors":0,"invariants":[0,0],"observations":[],"states":0,"visited":0},"type":"metrics"})");
    // One from the first handle and two from the second make 3.
    states[0].add();
    states[1].add();
    states[1].add();
    invariants[1].add(1);
    EXPECT_EQ(
        r.line(),
        R"({"metrics":{"errors":0,"invariants":[0,1],"observations":[],"states":3,"visited":0},"type":"metrics"})");
}

TEST(MetricsDeathTest, ANameOfTheOtherKindStopsTheProcess) {
    Registry r(2);
    r.counter("states");
    // The call dies in a child process, so this registry stays usable below.
    EXPECT_DEATH(r.group("states", 1), "metric states already registered with other type");
    r.group("invariants", 2);
    EXPECT_DEATH(r.group("invariants", 3), "group already registered with different length");
}

} // namespace
} // namespace tavix::engine::checker::search
