#pragma once
// The core's own asynchronous runtime RT: one process-wide Asio io_context driven by worker
// threads, plus a pool for blocking work. Created on first use and never shut down; detached
// tasks end with the process. Include this only from .cpp files that run coroutines.
#include "common/check.hpp"
#include "common/expected.hpp"
#include "studio/core/rt/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tavix::studio::rt {

namespace asio = boost::asio;

// RT's io_context (created, with its workers, on the first call).
asio::io_context& io();
// The pool for blocking work (file system, child processes, outbound HTTP).
asio::io_context& blocking_io();
// Whether the calling thread is one of RT's workers or blocking threads.
bool on_runtime_thread();

// The text an exception that escaped a task leaves in its join handle.
std::string escaped_text(const std::exception_ptr& error);

namespace detail {
template <typename T> struct JoinState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> outcome;
    std::optional<T> value; // the task's value, until the outcome takes it
};
template <> struct JoinState<void> {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Status> outcome;
};

// The runtime's entry points for a task of no result, compiled once (rt.cpp): a typed task runs
// inside a small coroutine that keeps its value (`keep`), so Asio's spawning machinery, a few
// kilobytes of code per task type, is not stamped out again for every type of result.
//
// Starts the task on RT; `ended` is called on RT with the exception that escaped it, or none.
void spawn_void(Task<void> task, std::function<void(std::exception_ptr)> ended);
// Runs the task on RT and blocks until it ended; an exception that escaped it is thrown here.
void block_on_void(Task<void> task);
// Runs the work on the blocking pool and resumes on the caller's executor; its exception is
// thrown in the caller.
Task<void> blocking_void(std::function<void()>&& work);

// Awaits the task and keeps its value in `out`, which outlives the coroutine.
template <typename T> Task<void> keep(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}
template <typename T> Task<void> keep_shared(Task<T> task, std::shared_ptr<JoinState<T>> state) {
    state->value.emplace(co_await std::move(task));
}
} // namespace detail

// What a spawned task left: its value, or the text of the exception that escaped it.
template <typename T> class JoinHandle {
public:
    using Outcome = std::conditional_t<std::is_void_v<T>, Status, Result<T>>;

    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    // Blocks until the task ended; never call it on an RT worker.
    [[nodiscard]] Outcome join() {
        TAVIX_CHECK_MSG(!on_runtime_thread(), "joining a task from one of the runtime's own threads");
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
        return std::move(*state_->outcome);
    }

    bool finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

// Starts the task on RT and returns at once. An exception escaping the task never reaches
// io_context::run: it becomes the handle's failure text.
template <typename T> JoinHandle<T> spawn(Task<T> task) {
    auto state = std::make_shared<detail::JoinState<T>>();
    auto ended = [state](std::exception_ptr error) {
        typename JoinHandle<T>::Outcome outcome;
        if (error) {
            outcome = std::unexpected(escaped_text(error));
        } else {
            if constexpr (!std::is_void_v<T>) outcome = std::move(*state->value);
        }
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(outcome);
        state->done.notify_all();
    };
    if constexpr (std::is_void_v<T>)
        detail::spawn_void(std::move(task), std::move(ended));
    else
        detail::spawn_void(detail::keep_shared(std::move(task), state), std::move(ended));
    return JoinHandle<T>(std::move(state));
}

// Runs the task on RT and blocks the calling thread until it ends; an exception that
// escaped the task is thrown again here. Never called on one of RT's own threads. The task runs
// for the call current on this thread (Caller::current(), then current_caller() in the task).
template <typename T> T block_on(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        detail::block_on_void(std::move(task));
    } else {
        std::optional<T> value;
        detail::block_on_void(detail::keep(std::move(task), value));
        return std::move(*value);
    }
}

// Runs a plain blocking function on the blocking pool and resumes the caller on its own
// executor with the function's result (or its exception).
//
// g++ 12 destroys a lambda temporary twice when it stands inside a co_await expression
// (`co_await blocking([url] {...})`): always bind the function to a local first.
template <typename F> auto blocking(F f) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        std::function<void()> work = std::move(f);
        co_await detail::blocking_void(std::move(work));
    } else {
        std::optional<R> value;
        std::function<void()> work = [&value, &f] { value.emplace(f()); };
        co_await detail::blocking_void(std::move(work));
        co_return std::move(*value);
    }
}

// Sleeps on the caller's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration how_long);

class Caller;
// The call the running task runs for: the one current on the thread that blocked on it
// (block_on), found in the task's executor; none for every other task, spawned ones included.
Task<std::shared_ptr<Caller>> current_caller();

} // namespace tavix::studio::rt
