#pragma once
// Live progress of the observation-aware samplers: the samplers count every finished sample
// and its track family in a shared aggregator, and a reporter thread writes
// {"type":"progress","samples":N,"tracks":[{"family":[...],"count":C},...]} to standard
// error once per interval, and once more when sampling has ended.
#include "engine/ktf/output.hpp"
#include "engine/simulator/sample_events.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {

class LiveAggregator {
public:
    void record(const Family& family);
    // The sample count and the families, larger counts first (equal counts in family order).
    std::pair<std::uint64_t, std::vector<std::pair<Family, std::uint64_t>>> snapshot() const;

private:
    std::atomic<std::uint64_t> samples_{0};
    mutable std::mutex tracks_mutex_;
    std::map<Family, std::uint64_t> tracks_;
};

// The compact progress line, without its line end.
std::string progress_line(const LiveAggregator& aggregator);

// Writes one line under the standard-error lock; a line that cannot be written is dropped.
void emit(const LiveAggregator& aggregator, ktf::Output& err);

// The reporter thread ("simulator-reporter"): a line every interval while `running`, then a
// last one. Stopping wakes it at once instead of waiting for the interval to pass.
class LiveReporterThread {
public:
    LiveReporterThread(std::shared_ptr<LiveAggregator> aggregator, std::chrono::nanoseconds interval,
                       ktf::Output* err = nullptr);
    LiveReporterThread(const LiveReporterThread&) = delete;
    LiveReporterThread& operator=(const LiveReporterThread&) = delete;
    ~LiveReporterThread() { stop(); }

    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tavix::engine::simulator
