/*
 * Checks that a folder's lock excludes a second holder even within one process, for both the
 * blocking and the non-blocking call.
 */
#include "common/file_lock.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavix {
namespace {

TEST(FileLock, TwoHandlesInOneProcessExcludeEachOther) {
    testing::TempDir dir;
    auto held = FileLock::hold(dir.path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(FileLock::try_hold(dir.path()));

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto second = FileLock::hold(dir.path());
        got = second.has_value();
    });
    // Gives the waiter time to block. A slow start cannot fail the next check wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    // Must come before the join, or the waiter would never finish.
    held.reset();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(FileLock, MissingPathGivesNone) {
    testing::TempDir dir;
    EXPECT_FALSE(FileLock::hold(dir / "absent"));
}

} // namespace
} // namespace tavix
