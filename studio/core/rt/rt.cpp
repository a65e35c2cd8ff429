#include "studio/core/rt/rt.hpp"

#include "common/log.hpp"
#include "studio/core/rt/caller.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tavix::studio::rt {
namespace {

constexpr const char* kThreadName = "tavix-studio-rt";
// Blocking work waits on disks, children and the network, so more threads than cores pay.
constexpr unsigned kBlockingThreads = 8;

thread_local bool t_runtime_thread = false;

struct Runtime {
    asio::io_context io;
    asio::io_context blocking;
    asio::executor_work_guard<asio::io_context::executor_type> io_work{io.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> blocking_work{blocking.get_executor()};
};

void drive(asio::io_context& context) {
    t_runtime_thread = true;
    pthread_setname_np(pthread_self(), kThreadName);
    // Tasks catch their own exceptions (spawn's completion); anything else reaching here is a
    // bug in the runtime's users and must stop the process loudly.
    context.run();
}

Runtime* build() {
    try {
        auto* runtime = new Runtime; // never destroyed: workers may run until the process ends
        unsigned workers = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < workers; ++i) std::thread([runtime] { drive(runtime->io); }).detach();
        for (unsigned i = 0; i < kBlockingThreads; ++i) std::thread([runtime] { drive(runtime->blocking); }).detach();
        return runtime;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed to start the core async runtime: %s\n", e.what());
        std::abort();
    }
}

Runtime& runtime() {
    static Runtime* instance = build(); // concurrent first uses wait for the one creation
    return *instance;
}

} // namespace

asio::io_context& io() {
    return runtime().io;
}
asio::io_context& blocking_io() {
    return runtime().blocking;
}
bool on_runtime_thread() {
    return t_runtime_thread;
}

std::string escaped_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a task ended with an exception that is not a std::exception";
    }
}

// An executor of RT that carries the call a task runs for: a task spawned on it, and every task
// it awaits, finds the call in its executor (current_caller()) wherever it resumes, and nothing
// else does, not even what such a task resumes at once on its own thread. Its properties are
// those of the executor it wraps.
template <typename Inner> class CallerExecutor {
public:
    CallerExecutor(Inner inner, std::shared_ptr<Caller> caller)
        : inner_(std::move(inner)), caller_(std::move(caller)) {}

    const std::shared_ptr<Caller>& caller() const { return caller_; }

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }
    template <typename Property>
    auto query(const Property& p) const noexcept -> decltype(asio::query(std::declval<const Inner&>(), p)) {
        return asio::query(inner_, p);
    }
    template <typename Property>
    auto require(const Property& p) const
        -> CallerExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
        return {asio::require(inner_, p), caller_};
    }
    template <typename Property>
    auto prefer(const Property& p) const
        -> CallerExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
        return {asio::prefer(inner_, p), caller_};
    }

    template <typename F> void execute(F&& f) const { inner_.execute(std::forward<F>(f)); }

    friend bool operator==(const CallerExecutor& a, const CallerExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.caller_ == b.caller_;
    }
    friend bool operator!=(const CallerExecutor& a, const CallerExecutor& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    std::shared_ptr<Caller> caller_;
};

using CallerIoExecutor = CallerExecutor<asio::io_context::executor_type>;

namespace detail {

void spawn_void(Task<void> task, std::function<void(std::exception_ptr)> ended) {
    asio::co_spawn(io(), std::move(task), [ended = std::move(ended)](std::exception_ptr error) { ended(error); });
}

void block_on_void(Task<void> task) {
    TAVIX_CHECK_MSG(!on_runtime_thread(), "block_on called on one of the runtime's own threads");
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    auto ended = [state](std::exception_ptr error) {
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->finished = true;
        state->done.notify_all();
    };
    // The task runs for the call this thread runs for, if any.
    if (auto caller = Caller::current())
        asio::co_spawn(CallerIoExecutor(io().get_executor(), std::move(caller)), std::move(task), std::move(ended));
    else
        asio::co_spawn(io(), std::move(task), std::move(ended));
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished; });
    if (state->error) std::rethrow_exception(state->error);
}

namespace {
Task<void> run_work(std::function<void()> work) {
    work();
    co_return;
}
} // namespace

Task<void> blocking_void(std::function<void()>&& work) {
    return asio::co_spawn(blocking_io(), run_work(std::move(work)), asio::use_awaitable);
}

} // namespace detail

Task<std::shared_ptr<Caller>> current_caller() {
    const auto executor = co_await asio::this_coro::executor;
    if (const auto* carried = executor.target<CallerIoExecutor>()) co_return carried->caller();
    co_return nullptr;
}

Task<void> sleep_for(std::chrono::steady_clock::duration how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace tavix::studio::rt
