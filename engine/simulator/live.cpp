/*
 * Counts finished samples per track family and reports the totals as JSON lines while sampling
 * goes on. Sampling code calls record; a reporter thread wakes once per interval, takes a
 * snapshot, renders it with progress_line and writes it through emit. The aggregator's mutex
 * guards its map, and the mutex in Shared guards the thread's running flag. stop sets that flag,
 * wakes the thread and joins it after its final line.
 */
#include "engine/simulator/live.hpp"

#include "common/thread/name.hpp"
#include "engine/io/std_streams.hpp"

#include <algorithm>
#include <condition_variable>

namespace tavix::engine::simulator {

void LiveAggregator::record(const Family& family) {
    // Counted outside the lock, so a snapshot taken while samplers run may show a total that
    // differs a little from the sum of the family counts.
    samples_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(tracks_mutex_);
    tracks_[family] += 1;
}

std::pair<std::uint64_t, std::vector<std::pair<Family, std::uint64_t>>> LiveAggregator::snapshot() const {
    const std::uint64_t samples = samples_.load(std::memory_order_relaxed);
    std::vector<std::pair<Family, std::uint64_t>> tracks;
    {
        std::lock_guard lock(tracks_mutex_);
        tracks.assign(tracks_.begin(), tracks_.end());
    }
    // The map yields families in order and the stable sort keeps that order for ties: counts A=2,
    // B=5, C=2 come out as B, A, C.
    std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return {samples, std::move(tracks)};
}

std::string progress_line(const LiveAggregator& aggregator) {
    auto [samples, tracks] = aggregator.snapshot();
    std::string out = "{\"type\":\"progress\",\"samples\":" + std::to_string(samples) + ",\"tracks\":[";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i) out += ',';
        out += "{\"family\":[";
        for (std::size_t j = 0; j < tracks[i].first.size(); ++j) {
            if (j) out += ',';
            out += std::to_string(tracks[i].first[j]);
        }
        out += "],\"count\":" + std::to_string(tracks[i].second) + "}";
    }
    return out + "]}";
}

void emit(const LiveAggregator& aggregator, ktf::Output& err) {
    const std::string line = progress_line(aggregator) + "\n";
    auto lock = io::lock_stderr();
    (void)err.write(line); // progress is advisory: a reader that went away loses nothing
}

struct LiveReporterThread::Shared {
    std::shared_ptr<LiveAggregator> aggregator;
    std::chrono::nanoseconds interval;
    // Not owned: the output must outlive the reporter thread, which writes to it until it is
    // joined.
    ktf::Output* err;
    std::mutex m;
    std::condition_variable cv;
    bool running = true;
};

LiveReporterThread::LiveReporterThread(std::shared_ptr<LiveAggregator> aggregator, std::chrono::nanoseconds interval,
                                       ktf::Output* err)
    : shared_(std::make_shared<Shared>()) {
    shared_->aggregator = std::move(aggregator);
    shared_->interval = interval;
    shared_->err = err ? err : &io::stderr_output();
    try {
        thread_ = std::thread([s = shared_] {
            thread::name_this_thread("simulator-reporter");
            std::unique_lock lock(s->m);
            while (s->running) {
                // A period beyond the clock's range (the longest a request may give is about
                // 292 years) would wrap the deadline: then only the stop ends the wait.
                const auto now = std::chrono::steady_clock::now();
                if (s->interval >= std::chrono::steady_clock::time_point::max() - now)
                    s->cv.wait(lock, [&] { return !s->running; });
                else
                    s->cv.wait_until(lock, now + s->interval, [&] { return !s->running; });
                // The mutex is released during the write, so stop can set the flag without waiting
                // for slow output.
                lock.unlock();
                emit(*s->aggregator, *s->err);
                lock.lock();
            }
            lock.unlock();
            emit(*s->aggregator, *s->err);
        });
    } catch (const std::system_error& e) {
        io::stop_program("failed to spawn simulator reporter thread", e.what());
    }
}

void LiveReporterThread::stop() {
    if (!thread_.joinable()) return;
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check of the flag and its wait, where it would go unnoticed until the interval ends.
        std::lock_guard lock(shared_->m);
        shared_->running = false;
    }
    shared_->cv.notify_all();
    thread_.join();
}

} // namespace tavix::engine::simulator
