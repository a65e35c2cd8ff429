/*
 * Sends queued events in batches under two locks, one within this process and one shared through a
 * file, and leaves lines queued when the service fails. flush_once handles one batch, drain
 * repeats it, and both the periodic loop and the bounded flushes go through drain. Bounded callers
 * wait on a detached thread that may outlive them.
 */
#include "studio/core/telemetry/upload.hpp"

#include "common/file_lock.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/telemetry/loops_calls.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <fcntl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavix::studio::telemetry {

std::atomic<bool> FLUSH_STARTED{false};

namespace {

std::mutex g_flush_guard; // one batch of this process at a time
std::atomic<bool> g_warned_reject{false};
std::atomic<long long> g_flush_period_ms{kFlushPeriod.count()};

// Without a lock file this gives nullopt, and flush_once carries on under g_flush_guard alone.
std::optional<FileLock> hold_flush_lock() {
    auto path = flush_lock_path();
    if (!path) return std::nullopt;
    auto fd = sys::open(path->string(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (!fd) return std::nullopt;
    return FileLock::hold_fd(std::move(*fd), true);
}

// Runs `work` on a detached thread; false when no thread could be started.
template <typename F> bool detached(F work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

FlushOutcome flush_once() {
    if (!ARMED.load() || !consent::may_flush()) return {};
    // Both locks are held from peek to drop_sent; otherwise two senders could read the same lines
    // and send them twice.
    std::lock_guard guard(g_flush_guard);
    auto across_processes = hold_flush_lock();
    auto peeked = peek(kBatchSize);
    if (!peeked || peeked->lines.empty()) return {};
    // Lines were read but none gave an event; they go without a request and count as Sent so that
    // drain moves past them.
    if (peeked->events.empty()) {
        drop_sent(peeked->lines);
        return {FlushKind::Sent, peeked->more};
    }
    const std::string text = "{\"api_key\":" + json::to_compact(json::Json(build_info::analytics_key())) +
                             ",\"batch\":" + json::to_compact(json::Json(peeked->events)) + "}";
    http::GetOptions options;
    options.timeout = kBatchRequestLimit;
    options.headers = {"Content-Type: application/json"};
    auto answer = http::post(build_info::analytics_host() + "/batch/", text, options);
    if (!answer) return {FlushKind::Failed, false};
    if (answer->status >= 200 && answer->status <= 299) {
        drop_sent(peeked->lines);
        return {FlushKind::Sent, peeked->more};
    }
    // A refused batch is dropped and counts as Sent, or it would be peeked again and hold up the
    // lines behind it.
    if (answer->status >= 400 && answer->status <= 499) {
        if (!g_warned_reject.exchange(true))
            log("telemetry", "batch rejected ({}); dropping it", http::status_text(answer->status));
        drop_sent(peeked->lines);
        return {FlushKind::Sent, peeked->more};
    }
    return {FlushKind::Failed, false};
}

void drain() {
    for (;;) {
        auto outcome = flush_once();
        if (outcome.kind != FlushKind::Sent || !outcome.more) return;
    }
}

namespace {

// A one-shot completion signal shared with a thread that may outlive the waiter.
struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// Bounded drains still running, for wait_idle.
std::mutex g_running_mutex;
std::condition_variable g_running_cv;
int g_running = 0;

void run_bounded(std::chrono::milliseconds limit) {
    // The worker shares ownership, as it may still be sending after this function returns at the
    // limit.
    auto done = std::make_shared<Done>();
    {
        // Counted before the thread starts, so a wait_idle right after cannot miss it.
        std::lock_guard lock(g_running_mutex);
        ++g_running;
    }
    const bool started = detached([done] {
        drain();
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        }
        std::lock_guard lock(g_running_mutex);
        --g_running;
        g_running_cv.notify_all();
    });
    if (!started) {
        std::lock_guard lock(g_running_mutex);
        --g_running;
        return;
    }
    std::unique_lock lock(done->mutex);
    // The predicate covers a drain that ended before this wait began.
    done->cv.wait_for(lock, limit, [&] { return done->done; });
}

} // namespace

void drain_for(std::chrono::milliseconds limit) {
    run_bounded(limit);
}

// Covers drains started by run_bounded; those of the periodic loop are not counted.
bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_running_mutex);
    return g_running_cv.wait_for(lock, limit, [] { return g_running == 0; });
}

void start_flush_loop() {
    if (!ARMED.load() || consent::consent() == ConsentState::Off) return;
    // exchange lets one caller through; the flag is cleared below if no thread starts, so a later
    // call can try again.
    if (FLUSH_STARTED.exchange(true)) return;
    const bool started = detached([] {
        for (;;) {
            // The period is read anew each round, and the first send comes after a full one.
            std::this_thread::sleep_for(std::chrono::milliseconds(g_flush_period_ms.load()));
            loops_calls::flush_due();
            drain();
        }
    });
    if (!started) FLUSH_STARTED.store(false);
}

void flush_blocking(std::chrono::milliseconds limit) {
    if (!ARMED.load() || !consent::may_flush()) return;
    run_bounded(limit);
}

void set_flush_period_for_tests(std::chrono::milliseconds period) {
    g_flush_period_ms.store(period.count());
}

} // namespace tavix::studio::telemetry
