/*
 * Runs a child process under a time limit and words the outcome of a failed run. run_limited
 * blocks in proc::run while a watchdog thread waits for either the end of the run or the limit.
 * Both share one Watch under its mutex: the pid goes to the watchdog, and the killed flag comes
 * back.
 */
#include "studio/core/managed_folders/child.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace tavix::studio::managed_folders {

namespace {
std::string trimmed_output(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    const char* ws = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(ws);
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(ws);
    return text.substr(begin, end - begin + 1);
}
} // namespace

Result<LimitedOutput> run_limited(proc::Command command, std::chrono::milliseconds limit) {
    struct Watch {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        int pid = -1;
        bool killed = false;
    };
    auto watch = std::make_shared<Watch>();
    // The watchdog signals the negative pid, which means a process group. That reaches the child's
    // own children only if the child leads a group of its own.
    command.new_process_group = true;
    std::thread watchdog([watch, limit] {
        std::unique_lock lock(watch->mutex);
        if (watch->done_cv.wait_for(lock, limit, [&] { return watch->done; })) return;
        if (watch->pid > 0) {
            ::kill(-watch->pid, SIGKILL);
            watch->killed = true;
        }
    });
    auto ran = proc::run(command, [&](int pid) {
        std::lock_guard lock(watch->mutex);
        watch->pid = pid;
    });
    bool killed;
    {
        // Setting done and reading killed under one lock settles the outcome: a watchdog that gets
        // the lock later sees done and kills nothing.
        std::lock_guard lock(watch->mutex);
        watch->done = true;
        killed = watch->killed;
    }
    watch->done_cv.notify_all();
    // Joined before either return, since destroying a thread that is still joinable ends the
    // program.
    watchdog.join();
    if (!ran) return std::unexpected(ran.error());
    return LimitedOutput{std::move(*ran), killed};
}

std::string failure_details(const LimitedOutput& ran, std::chrono::milliseconds limit) {
    if (ran.timed_out) {
        return fmt::format("it did not finish within {:g} seconds and was stopped",
                           std::chrono::duration<double>(limit).count());
    }
    std::string err = trimmed_output(ran.output.err);
    return err.empty() ? trimmed_output(ran.output.out) : err;
}

} // namespace tavix::studio::managed_folders
