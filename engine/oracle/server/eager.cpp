/*
 * Carries completed run ids from a sending thread to background workers, which check each run
 * against the prepared input and add the outcome to a shared state. `arm_eager_workers` creates
 * the channel, starts detached threads that block in `receive`, and returns the sender; dropping
 * that sender closes the channel, which is what ends the threads. Nothing joins them, so each
 * worker holds its own handles to what it uses.
 */
#include "engine/oracle/server/eager.hpp"

#include "engine/checker/error.hpp"
#include "engine/oracle/diag/diag.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace tavix::engine::oracle::server {

void RunChannel::send(store::RunId id) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return; // nobody left to receive
        queue_.push_back(std::move(id));
    }
    ready_.notify_one();
}

void RunChannel::close() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: a receiver that has tested its condition but not yet gone to sleep
        // would otherwise miss the wake-up and wait for good.
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<store::RunId> RunChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // The queue decides, not `closed_`: with two ids queued at closing, two calls still return
    // them and the third returns none.
    if (queue_.empty()) return std::nullopt;
    store::RunId id = std::move(queue_.front());
    queue_.pop_front();
    return id;
}

void EagerWorker::run() const {
    while (auto id = channel->receive()) check(*id);
}

void EagerWorker::check(const store::RunId& id) const {
    const std::string label = store::to_string(id);
    const auto steps = store.trace_of_run(id);
    const std::size_t count = steps ? steps->size() : 0;
    // Events outside a scope are worth checking on their own, so a run with no steps is skipped
    // only when it has none of these either.
    const bool unscoped = store.unscoped_of_run(id).has_value();
    if (count == 0 && !unscoped) {
        const std::uint64_t empty = state->with([](EagerState& s) { return ++s.empty_traces; });
        diag::line(
            fmt::format("[oracle] trace empty: \"{}\" logged no actions — skipping eager check ({} empty so far; "
                        "judged at final validation)\n",
                        label, empty));
        return;
    }
    diag::line(fmt::format("[oracle] checking trace: \"{}\" ({} step(s) logged)\n", label, count));
    const auto start = std::chrono::steady_clock::now();
    std::optional<json::Json> failure;
    try {
        // No lock is held here, so workers can check different runs at the same time.
        failure = backend->eager_check(*input, store, id);
    } catch (const std::exception& e) {
        // A check that broke down counts as a failure of that run; the worker goes on.
        failure = json::Json::object({{"message", std::string("eager check failed: ") + e.what()}});
    }
    const auto end = std::chrono::steady_clock::now();
    const std::uint64_t ms =
        end > start
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count())
            : 0;
    // Copied out now because the failure is moved into the shared list below, while the last log
    // line still needs its text. A failure without a string message is recorded all the same and
    // logs an empty one.
    std::string message;
    if (failure && failure->is_object())
        if (auto m = failure->find("message"); m != failure->end() && m->is_string()) message = m->get<std::string>();
    const bool failed = failure.has_value();
    // One lock covers both counters, so the logged pair belongs together. Times add up across
    // workers: two checks of 300 ms running side by side count as 600.
    auto [checked, total] = state->with([&](EagerState& s) {
        s.checked += 1;
        s.total_replay_ms += ms;
        if (failure) s.failures.push_back(std::move(*failure));
        return std::pair{s.checked, s.total_replay_ms};
    });
    diag::line(fmt::format("[oracle] checked trace: \"{}\" {} in {}ms ({}ms replaying across {} trace(s))\n", label,
                           failed ? "mismatch" : "ok", ms, to_decimal(total), checked));
    if (failed) diag::line(fmt::format("[oracle] fail-fast: \"{}\" failed eager replay: {}\n", label, message));
}

std::unique_ptr<RunSender> arm_eager_workers(std::shared_ptr<const ValidationBackend> backend,
                                             std::shared_ptr<const PreparedInput> input, store::TestTraceStore store,
                                             SharedEagerState state) {
    auto channel = std::make_shared<RunChannel>();
    const std::size_t n = std::min(checker::max_workers(), kMaxEagerWorkers);
    for (std::size_t i = 0; i < n; ++i) {
        // The worker gets the channel but not the sender; a worker holding the sender would keep
        // its own channel open.
        EagerWorker worker{backend, input, store, state, channel};
        try {
            std::thread([worker = std::move(worker)] { worker.run(); }).detach();
        } catch (const std::system_error& e) {
            // The workers that did start take every run; with none, runs wait for validation.
            diag::line(fmt::format("[oracle] cannot start eager worker {}: {}\n", i, e.what()));
            break;
        }
    }
    return std::make_unique<RunSender>(std::move(channel));
}

} // namespace tavix::engine::oracle::server
