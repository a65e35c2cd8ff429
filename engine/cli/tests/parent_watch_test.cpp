// The parent watch: a process whose parent goes away ends with status 143.
#include "engine/cli/parent_watch.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavix::engine::cli {
namespace {

TEST(ParentWatch, EndsTheProcessWith143WhenItsParentGoes) {
    // Orphans come to this process, so the probe's status can be collected.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        int ready[2];
        if (::pipe(ready) != 0) ::_exit(2);
        const pid_t probe = ::fork();
        if (probe == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::execl(TAVIX_PARENT_WATCH_PROBE, TAVIX_PARENT_WATCH_PROBE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Leave only once the probe watches this process.
        char buf[6];
        if (::read(ready[0], buf, sizeof buf) != 6) ::_exit(3);
        if (::write(report[1], &probe, sizeof probe) != sizeof probe) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_t probe = 0;
    ASSERT_EQ(::read(report[0], &probe, sizeof probe), static_cast<ssize_t>(sizeof probe));
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kParentGoneStatus);
    ::close(report[0]);
    ::close(report[1]);
}

} // namespace
} // namespace tavix::engine::cli
