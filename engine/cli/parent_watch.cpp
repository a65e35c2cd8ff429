/*
 * Ends the process once its parent is gone: a detached thread sleeps a second, compares the
 * current parent id with the one recorded at the start, and exits on a difference.
 */
#include "engine/cli/parent_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace tavix::engine::cli {
namespace {

// An interrupted sleep resumes for the time left.
void sleep_one_second() {
    timespec left{1, 0};
    // clock_nanosleep returns the error number itself and leaves errno alone, so the result is
    // compared directly.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

} // namespace

void exit_with_parent() {
    // _Exit skips destructors and atexit handlers, so other threads cannot hold up the end.
    std::_Exit(kParentGoneStatus);
}

void watch_parent(pid_t parent) {
    for (;;) {
        sleep_one_second();
        if (::getppid() != parent) exit_with_parent();
    }
}

void start_parent_watch() {
    const pid_t parent = ::getppid();
    if (parent == 1) return;
    try {
        std::thread([parent] { watch_parent(parent); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to start the parent watch: %s\n", e.what());
        std::abort();
    }
}

} // namespace tavix::engine::cli
