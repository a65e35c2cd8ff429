#include "common/thread/large_stack.hpp"
#include "common/thread/name.hpp"
#include "common/thread/own_threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavix::thread {
namespace {

std::size_t own_stack_bytes() {
    pthread_attr_t attr;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// Uses about 1 KiB of stack per level; the volatile buffer keeps the frames from being folded.
std::size_t recurse(std::size_t depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return recurse(depth - 1) + frame[0] - frame[0] + 1;
}

TEST(LargeStack, WorkRunsOnAThreadWithTheAskedStack) {
    const auto caller = std::this_thread::get_id();
    std::size_t seen = 0;
    std::thread::id ran_on;
    ASSERT_TRUE(run_on_large_stack([&] {
        seen = own_stack_bytes();
        ran_on = std::this_thread::get_id();
    }));
    EXPECT_GE(seen, kLargeStackBytes);
    EXPECT_NE(ran_on, caller);

    ASSERT_TRUE(run_on_large_stack([&] { seen = own_stack_bytes(); }, std::size_t{64} << 20));
    EXPECT_GE(seen, std::size_t{64} << 20);
}

TEST(LargeStack, RecursionFarDeeperThanAnOrdinaryStackAllows) {
    // 64 MiB of frames: eight times an ordinary main-thread stack.
    auto depth = on_large_stack([] { return recurse(64 * 1024); });
    ASSERT_TRUE(depth);
    EXPECT_EQ(*depth, 64u * 1024);
}

TEST(LargeStack, ResultsAndExceptionsComeBack) {
    auto value = on_large_stack([] { return std::string("forty-two"); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "forty-two");
    EXPECT_THROW((void)run_on_large_stack([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(LargeStack, AStackTheSystemCannotGiveIsAnError) {
    bool ran = false;
    auto started = run_on_large_stack([&] { ran = true; }, std::numeric_limits<std::size_t>::max() / 2);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("cannot start a thread with a large stack: ")) << started.error();
    EXPECT_FALSE(ran);
}

TEST(ScopedThreads, JoinsEveryThreadAndReportsExceptions) {
    std::atomic<int> done{0};
    {
        ScopedThreads group(std::size_t{16} << 20);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(group.spawn([&] { done.fetch_add(1); }));
        EXPECT_EQ(group.running(), 4u);
        EXPECT_FALSE(group.join());
        EXPECT_EQ(done.load(), 4);
        EXPECT_FALSE(group.first_exception());

        ASSERT_TRUE(group.spawn([] { throw std::runtime_error("worker failed"); }));
        ASSERT_TRUE(group.spawn([&] { done.fetch_add(1); }));
        EXPECT_TRUE(group.join());
        ASSERT_TRUE(group.first_exception());
        EXPECT_THROW(std::rethrow_exception(group.first_exception()), std::runtime_error);
        // The group remembers that a thread failed.
        EXPECT_TRUE(group.join());
        ASSERT_TRUE(group.spawn([&] { done.fetch_add(1); }));
        // The destructor joins this one.
    }
    EXPECT_EQ(done.load(), 6);
}

TEST(ScopedThreads, ThreadsGetTheGroupsStack) {
    std::size_t seen = 0;
    {
        ScopedThreads group;
        ASSERT_TRUE(group.spawn([&] { seen = own_stack_bytes(); }));
    }
    EXPECT_GE(seen, kLargeStackBytes);
}

// Pieces that all wait at once still each get a thread, far more than a pool would have.
TEST(OwnThreads, EveryPieceRunsAtOnceAndItsThreadEndsWithIt) {
    constexpr int kPieces = 40;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    auto held = std::make_shared<int>(0);
    {
        thread::OwnThreads threads;
        for (int i = 0; i < kPieces; ++i) {
            ASSERT_TRUE(threads.start([&, held] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            }));
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == kPieces; }));
        lock.unlock();
        EXPECT_EQ(threads.running(), static_cast<std::size_t>(kPieces));
        EXPECT_FALSE(threads.wait_idle(std::chrono::milliseconds(20)));
        EXPECT_TRUE(threads.start([] { throw std::runtime_error("gone wrong"); }));
        lock.lock();
        release = true;
        changed.notify_all();
        lock.unlock();
        EXPECT_TRUE(threads.wait_idle(std::chrono::seconds(30)));
        EXPECT_EQ(threads.running(), 0u);
        EXPECT_EQ(held.use_count(), 1) << "what a piece held went with it";
    }
}

TEST(ThreadName, OsNameKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string_view name, os;
    };
    const Case cases[] = {
        {"", ""},
        {"http-io", "http-io"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"oracle-request-worker-12", "oracle-request-"},
        {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"}, // the euro sign would end at byte 17
        {"abcdefghijkl\xE2\x82\xAC-x", "abcdefghijkl\xE2\x82\xAC"},
        {"\xFF\xFE-bad-bytes-and-more", "\xFF\xFE-bad-bytes-an"},
    };
    for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.name), c.os) << c.name;
}

TEST(ThreadName, TheSystemGetsTheShortNameMessagesTheWholeOne) {
    std::string os_name, full;
    std::thread([&] {
        EXPECT_EQ(this_thread_name(), "");
        name_this_thread("oracle-request-worker-3");
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        os_name = buf;
        full = this_thread_name();
    }).join();
    EXPECT_EQ(os_name, "oracle-request-");
    EXPECT_EQ(full, "oracle-request-worker-3");
}

} // namespace
} // namespace tavix::thread
