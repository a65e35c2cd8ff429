#pragma once
// Threads whose stack is reserved large, for work that recurses deeply (IR read from
// standard input or request bodies nests up to 100 000 levels; doc/known-limits.md).
//
// The reservation is address space only: pages are committed as the recursion touches them,
// so a thread that stays shallow costs no more memory than an ordinary one.
#include "common/expected.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix::thread {

// Reading the deepest input the nesting budget admits takes about 250 MiB of stack in a
// Release build and 700 MiB in a sanitizer build (whose frames are several times larger);
// the rest is room for the stages after reading.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kLargeStackBytes = std::size_t{4} << 30;
#else
inline constexpr std::size_t kLargeStackBytes = std::size_t{1} << 30;
#endif

// Why a thread could not be started: which call failed, and its error number.
struct StartFailure {
    bool in_attributes; // initialising the attributes, not sizing the stack or creating the thread
    int code;
};

// Starts `entry(arg)` on a new thread with a stack of `stack_bytes`, joinable or detached.
[[nodiscard]] std::expected<pthread_t, StartFailure>
start_thread(void* (*entry)(void*), void* arg, std::size_t stack_bytes = kLargeStackBytes, bool detached = false);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. An exception
// that `work` throws is thrown again here. Fails only when no such thread can be made:
// "thread attributes: {error}" or "cannot start a thread with a large stack: {error}".
[[nodiscard]] Status run_on_large_stack(const std::function<void()>& work, std::size_t stack_bytes = kLargeStackBytes);

// The same for work with a result.
template <typename F>
requires(!std::is_void_v<std::invoke_result_t<F&>>)
    [[nodiscard]] Result<std::invoke_result_t<F&>> on_large_stack(F&& work,
                                                                  std::size_t stack_bytes = kLargeStackBytes) {
    std::optional<std::invoke_result_t<F&>> result;
    TAVIX_TRY_VOID(run_on_large_stack([&] { result.emplace(work()); }, stack_bytes));
    return std::move(*result);
}

// A group of threads with one stack size, every one of them joined on the way out (the
// destructor joins what join() did not). Not thread-safe itself: one owner spawns and joins.
class ScopedThreads {
public:
    explicit ScopedThreads(std::size_t stack_bytes = kLargeStackBytes);
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;
    ~ScopedThreads();

    // Starts `work` on a new thread. Error: "cannot start a thread: {error}".
    [[nodiscard]] Status spawn(std::function<void()> work);

    // Waits for every thread started so far; whether any of them (since the group was made)
    // ended with an exception. The first such exception stays in `first_exception()`.
    bool join();

    std::exception_ptr first_exception() const { return first_exception_; }
    std::size_t running() const { return running_.size(); }

private:
    struct Job;
    std::size_t stack_bytes_;
    std::vector<std::unique_ptr<Job>> running_;
    std::exception_ptr first_exception_;
    bool panicked_ = false;
};

} // namespace tavix::thread
