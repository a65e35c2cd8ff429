/*
 * Exercises a value guarded by a lock: threads exclude each other, and after a holder has thrown,
 * the policy chosen at construction decides what the next lock does.
 */
#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix {
namespace {

TEST(Guarded, SerialisesHolders) {
    Guarded<int> counter("counter", PoisonPolicy::Abort, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The temporary guard lives to the end of the statement, so read and write share one
            // lock; 4 threads of 10000 steps make 40000.
            for (int i = 0; i < 10000; ++i) ++*counter.lock();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.lock(), 40000);
}

void fail_while_holding(Guarded<int>& g) {
    try {
        g.with([](int& v) {
            // Changed before the throw, so the later test can see the failed holder's value.
            v = 1;
            throw std::runtime_error("holder failed");
        });
    } catch (const std::runtime_error&) {
    }
}

TEST(Guarded, IgnorePolicyCarriesOnAfterAFailedHolder) {
    Guarded<int> g("view", PoisonPolicy::Ignore, 0);
    fail_while_holding(g);
    EXPECT_TRUE(g.poisoned());
    EXPECT_EQ(*g.lock(), 1);
}

TEST(GuardedDeathTest, AbortPolicyStopsWithTheLocksName) {
    // This style runs the test binary afresh for the child, avoiding a plain fork after threads
    // have been used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Guarded<int> g("route", PoisonPolicy::Abort, 0);
            fail_while_holding(g);
            (void)*g.lock();
        },
        "no route holder panics");
}

} // namespace
} // namespace tavix
