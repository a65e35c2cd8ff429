/*
 * Turns simulation counters and mutant events into JSON lines on standard error. A simulating
 * thread can write a line itself after each sample, or a reporter thread can poll counters that
 * workers increment, pausing between passes on a ReporterPause. Both routes build their text with
 * progress_text. Stopping the thread needs the stop flag and then a wake of the pause, followed by
 * the join.
 */
#include "engine/io/progress.hpp"

#include "engine/io/std_streams.hpp"

#include <pthread.h>

#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace tavix::engine::io::progress {

// For 1 of 8, 12.5 rounds to 13. 0 of 0 is NaN and gives 0; 5 of 0 is infinite and gives
// 4294967295. Both tests must precede the cast, because converting NaN or an out-of-range double
// to an integer is undefined.
std::uint64_t progress_percentage(std::uint64_t current, std::uint64_t total) {
    const double percent = std::round(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    if (std::isnan(percent) || percent <= 0) return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    if (percent >= kMax) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint64_t>(percent);
}

json::Json progress_object(std::uint64_t current, std::uint64_t total) {
    json::Json object = json::Json::object();
    object["current"] = current;
    object["percentage"] = progress_percentage(current, total);
    object["total"] = total;
    object["type"] = "progress";
    return object;
}

// A null pointer leaves the member out, while an empty vector would be written as [].
std::string progress_text(std::uint64_t current, std::uint64_t total, const std::vector<std::uint64_t>* observations) {
    json::Json object = progress_object(current, total);
    if (observations) object["observations"] = *observations;
    return json::to_compact(object); // members sorted: current, observations, percentage, total, type
}

// ---- per-sample reporter ----------------------------------------------------------------

ktf::Output& JsonStdErr::stderr_default() {
    return stderr_output();
}

// Counting comes before writing, so with a total of 4 the first line says current 1 and percentage
// 25.
void JsonStdErr::next_sample() {
    current += 1;
    if (auto written = err_.write(progress_text(current, total)); !written)
        stop_program("failed to write progress to stderr", written.error());
    if (auto written = err_.write("\n"); !written) stop_program("failed to write \n to stderr", written.error());
}

// ---- pauses -----------------------------------------------------------------------------

void SteadyPause::wait() {
    std::unique_lock lock(m_);
    // A deadline on the steady clock: a wake-up before it resumes for the time left.
    cv_.wait_until(lock, std::chrono::steady_clock::now() + kInterval, [&] { return woken_; });
}

void SteadyPause::wake() {
    {
        // The flag changes under the mutex; otherwise the notification could fall between a
        // waiter's test and its sleep and be lost.
        std::lock_guard lock(m_);
        woken_ = true;
    }
    cv_.notify_all();
}

void ManualPause::wait() {
    std::unique_lock lock(m_);
    // The count rises before the thread blocks, and the notification is for await_pauses, which
    // shares this condition variable.
    ++pauses_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return woken_ || ticks_ > 0; });
    // A tick given in advance is kept in ticks_ and used up here, one per pause. After wake()
    // ticks no longer matter.
    if (!woken_) --ticks_;
}

void ManualPause::wake() {
    {
        std::lock_guard lock(m_);
        woken_ = true;
    }
    cv_.notify_all();
}

void ManualPause::tick() {
    {
        std::lock_guard lock(m_);
        ++ticks_;
    }
    cv_.notify_all();
}

// The pause count never goes down, so this returns at once when the n-th pause has already begun.
void ManualPause::await_pauses(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return pauses_ >= n; });
}

// ---- reporter thread --------------------------------------------------------------------

namespace {

void report_passes(SharedReporter& shared, const std::atomic<bool>& stop, ReporterPause& pause, ktf::Output& err) {
    std::uint64_t last = 0;
    std::vector<std::uint64_t> counts(shared.observations.size());
    while (!stop.load()) {
        // Relaxed loads taken one by one are no common snapshot: a line's counts may lag behind
        // its current. A change in the counts alone writes no line.
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] = shared.observations[i].load(std::memory_order_relaxed);
        const std::uint64_t current = shared.current.load(std::memory_order_relaxed);
        if (current != last) {
            last = current;
            std::string line = progress_text(current, shared.total, counts.empty() ? nullptr : &counts);
            line += '\n';
            // Taken after the text is built and released before the pause, so other writers wait
            // only for the write itself.
            auto lock = lock_stderr();
            if (auto written = err.write(line); !written) stop_program("failed to write to stderr", written.error());
        }
        pause.wait();
    }
}

} // namespace

void ReporterThread::stop() {
    // Not joinable after an earlier stop or a move; a moved-from handle also has null pointers,
    // which must not be reached.
    if (!thread_.joinable()) return;
    // Set before the wake, so the woken thread sees it and leaves without another pass.
    stop_->store(true);
    pause_->wake();
    thread_.join();
}

ReporterThread spawn_reporter_thread(std::uint64_t total, std::size_t observation_count,
                                     std::shared_ptr<ReporterPause> pause, ktf::Output* err) {
    ReporterThread handle;
    handle.shared_ = std::make_shared<SharedReporter>(total, observation_count);
    handle.stop_ = std::make_shared<std::atomic<bool>>(false);
    handle.pause_ = pause ? std::move(pause) : std::make_shared<SteadyPause>();
    ktf::Output* out = err ? err : &stderr_output();
    try {
        // The thread holds its own shared pointers, so moving the handle does not disturb it; the
        // output is a bare pointer.
        handle.thread_ = std::thread([shared = handle.shared_, stop = handle.stop_, pause = handle.pause_, out] {
            pthread_setname_np(pthread_self(), "reporter-thread");
            // An exception leaving a thread's function would terminate the whole process.
            try {
                report_passes(*shared, *stop, *pause, *out);
            } catch (const std::exception&) {
                // The thread's end, however it came, is not the simulation's concern.
            }
        });
    } catch (const std::system_error& e) {
        stop_program("failed to spawn reporter thread", e.what());
    }
    return handle;
}

// ---- mutant events ----------------------------------------------------------------------

void json_std_err_event(const MutantEvent& event) {
    json_std_err_event(event, stderr_output());
}

void json_std_err_event(const MutantEvent& event, ktf::Output& err) {
    auto lock = lock_stderr();
    if (auto written = err.write(mutant_event_text(event)); !written)
        stop_program("failed to write event to stderr", written.error());
    if (auto written = err.write("\n"); !written) stop_program("failed to write \n to stderr", written.error());
}

} // namespace tavix::engine::io::progress
