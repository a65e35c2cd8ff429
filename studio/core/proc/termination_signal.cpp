/*
 * Turns the first SIGINT or SIGTERM into a callback on an ordinary thread, where it may lock and
 * allocate. The handler writes one byte to a pipe, and a detached thread blocked on the other end
 * wakes up.
 */
#include "studio/core/proc/termination_signal.hpp"

#include "common/log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavix::studio::proc {
namespace {

// The handler can take no argument of its own, so it finds the pipe here; -1 means there is none
// yet.
std::atomic<int> g_write_end{-1};

extern "C" void on_signal(int) {
    // The handler may interrupt code about to read errno, which write could change.
    const int saved = errno;
    const int fd = g_write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

void restore_defaults() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
}

} // namespace

void on_termination_signal(std::function<void()> callback) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Stored before the handlers are installed, so the first signal already finds the pipe.
    g_write_end.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    try {
        std::thread([read_end = fds[0], callback = std::move(callback)] {
            char byte;
            for (;;) {
                ssize_t n = ::read(read_end, &byte, 1);
                if (n == 1) break;
                if (n < 0 && errno == EINTR) continue;
                return; // the pipe broke: no signal will ever arrive through it
            }
            // Done before the callback, so a second signal can end a callback that hangs.
            restore_defaults();
            callback();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn the termination-signal watcher: %s\n", e.what());
        std::abort();
    }
}

} // namespace tavix::studio::proc
