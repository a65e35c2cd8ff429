#pragma once
// Progress of the engine's simulations as JSON lines on standard error, for the program that
// started the engine: {"current":3,"percentage":30,"total":10,"type":"progress"} (keys in
// ascending order). Two producers: `JsonStdErr`, called by the simulating thread after each
// sample, and the reporter thread, which samples counters shared with parallel workers every
// 100 milliseconds and also lists the per-observation counts.
//
// Mutant events of the mutate command are written here too (`json_std_err_event`).
#include "common/json/json.hpp"
#include "engine/io/mutation_records.hpp"
#include "engine/ktf/output.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tavix::engine::io::progress {

// current / total in percent, rounded half away from zero, limited to the u32 range; 0 / 0
// gives 0, anything above 0 of a total of 0 the maximum.
std::uint64_t progress_percentage(std::uint64_t current, std::uint64_t total);

// The object without "observations".
json::Json progress_object(std::uint64_t current, std::uint64_t total);
// The compact line without its line end; "observations" only when `observations` is given.
std::string progress_text(std::uint64_t current, std::uint64_t total,
                          const std::vector<std::uint64_t>* observations = nullptr);

// A per-sample progress reporter, called by the simulating thread after each finished sample.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void next_sample() = 0;
};

class JsonStdErr final : public Reporter {
public:
    // `err` stands in for standard error (tests); it must outlive the reporter.
    explicit JsonStdErr(std::uint64_t total, ktf::Output* err = nullptr)
        : total(total), err_(err ? *err : stderr_default()) {}

    static json::Json fmt(std::uint64_t current, std::uint64_t total) { return progress_object(current, total); }

    // Counts the sample and writes the line: the object, then the line end, two writes. A
    // failed write stops the program.
    void next_sample() override;

    std::uint64_t current = 0;
    std::uint64_t total = 0;

private:
    static ktf::Output& stderr_default();
    ktf::Output& err_;
};

// The counters the workers increment and the reporter thread reads, without locking.
struct SharedReporter {
    SharedReporter(std::uint64_t total, std::size_t observation_count)
        : observations(observation_count), total(total) {}

    void sample_finished() { current.fetch_add(1, std::memory_order_relaxed); }
    void observation_held(std::size_t index) { observations[index].fetch_add(1, std::memory_order_relaxed); }

    std::vector<std::atomic<std::uint64_t>> observations;
    std::atomic<std::uint64_t> current{0};
    const std::uint64_t total;
};

// What the reporter thread waits on between its passes.
class ReporterPause {
public:
    virtual ~ReporterPause() = default;
    // One pause; returns early once wake() was called.
    virtual void wait() = 0;
    // Ends the current and every later wait at once: the thread is being stopped.
    virtual void wake() = 0;
};

// 100 milliseconds on the monotonic clock.
class SteadyPause final : public ReporterPause {
public:
    static constexpr auto kInterval = std::chrono::milliseconds(100);
    void wait() override;
    void wake() override;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// Pauses that end when told: drives the reporter thread pass by pass (tests, and callers that
// report on their own schedule).
class ManualPause final : public ReporterPause {
public:
    void wait() override;
    void wake() override;
    // Ends one pause (the next one when none is waiting).
    void tick();
    // Blocks until the thread has begun its n-th pause, i.e. finished n passes.
    void await_pauses(std::size_t n);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t ticks_ = 0;
    std::size_t pauses_ = 0;
    bool woken_ = false;
};

// The running reporter thread ("reporter-thread"). Destroying it stops the thread and waits
// for it; increments after its last pass are not reported.
class ReporterThread {
public:
    ReporterThread(ReporterThread&&) = default;
    ReporterThread& operator=(ReporterThread&&) = delete;
    ~ReporterThread() { stop(); }

    const std::shared_ptr<SharedReporter>& reporter() const { return shared_; }
    // The same as destroying it; later calls do nothing.
    void stop();

private:
    friend ReporterThread spawn_reporter_thread(std::uint64_t, std::size_t, std::shared_ptr<ReporterPause>,
                                                ktf::Output*);
    ReporterThread() = default;

    std::shared_ptr<SharedReporter> shared_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<ReporterPause> pause_;
    std::thread thread_;
};

// Starts the reporter thread over fresh counters (all 0). Each pass writes a line, in one
// write under the standard-error lock, when current changed since the last line (never while
// it is 0). `pause` defaults to a SteadyPause, `err` (which must outlive the thread) to
// standard error. A thread that cannot start, or a line that cannot be written, stops the
// program.
ReporterThread spawn_reporter_thread(std::uint64_t total, std::size_t observation_count,
                                     std::shared_ptr<ReporterPause> pause = nullptr, ktf::Output* err = nullptr);

// One mutant event as a compact line and a line end, both under the standard-error lock, so
// events of concurrent mutants never interleave. A failed write stops the program.
void json_std_err_event(const MutantEvent& event);
void json_std_err_event(const MutantEvent& event, ktf::Output& err);

} // namespace tavix::engine::io::progress
