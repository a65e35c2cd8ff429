// The simulator's kept worker threads: a run waits for its jobs and their captures, threads
// are handed to the next run, a throwing job is reported, runs side by side do not mix, and a
// deep recursion still has the large stack on a reused thread.
#include "engine/simulator/worker_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix::engine::simulator {
namespace {

// Runs n jobs that wait for each other, so each must have a thread of its own.
std::set<std::thread::id> run_jobs(std::ptrdiff_t n) {
    std::mutex m;
    std::set<std::thread::id> ids;
    std::latch all_started(n);
    WorkerGroup group;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const bool started = group
                                 .start([&] {
                                     all_started.arrive_and_wait();
                                     std::lock_guard lock(m);
                                     ids.insert(std::this_thread::get_id());
                                 })
                                 .has_value();
        EXPECT_TRUE(started);
        if (!started) all_started.count_down();
    }
    EXPECT_FALSE(group.wait());
    return ids;
}

TEST(WorkerThreads, TheNextRunGetsTheThreadsOfTheLastOne) {
    const std::set<std::thread::id> first = run_jobs(4);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_GE(WorkerGroup::parked_threads(), 4u);
    const std::set<std::thread::id> second = run_jobs(4);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerThreads, WaitReturnsOnceEveryJobAndWhatItCapturedAreGone) {
    auto held = std::make_shared<int>(7);
    std::atomic<int> ran{0};
    {
        WorkerGroup group;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(group.start([held, &ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ran.fetch_add(1);
            }));
        EXPECT_FALSE(group.wait());
        EXPECT_EQ(ran.load(), 3);
        EXPECT_EQ(held.use_count(), 1);
        // The destructor waits too; a second wait has nothing left.
        EXPECT_FALSE(group.wait());
    }
}

TEST(WorkerThreads, AThrowingJobIsReportedAndItsThreadKept) {
    WorkerGroup group;
    ASSERT_TRUE(group.start([] { throw std::runtime_error("worker failed"); }));
    ASSERT_TRUE(group.start([] {}));
    EXPECT_TRUE(group.wait());
    ASSERT_TRUE(group.first_exception());
    try {
        std::rethrow_exception(group.first_exception());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker failed");
    }
    EXPECT_EQ(run_jobs(2).size(), 2u);
}

TEST(WorkerThreads, RunsSideBySideEachWaitForTheirOwnJobs) {
    std::vector<std::thread> callers;
    std::atomic<int> total{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                std::atomic<int> mine{0};
                WorkerGroup group;
                for (int i = 0; i < 5; ++i)
                    ASSERT_TRUE(group.start([&] {
                        mine.fetch_add(1);
                        total.fetch_add(1);
                    }));
                group.wait();
                EXPECT_EQ(mine.load(), 5);
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 20 * 5);
}

// About 16 MiB of frames, twice a default thread stack.
std::uint64_t deep(std::uint64_t n) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(n);
    if (n == 0) return frame[0];
    return deep(n - 1) + static_cast<unsigned char>(frame[0]);
}

TEST(WorkerThreads, AReusedThreadStillHasTheLargeStack) {
    for (int round = 0; round < 2; ++round) {
        std::uint64_t sum = 0;
        WorkerGroup group;
        ASSERT_TRUE(group.start([&] { sum = deep(4 * 1024); }));
        EXPECT_FALSE(group.wait());
        EXPECT_GT(sum, 0u);
    }
}

} // namespace
} // namespace tavix::engine::simulator
