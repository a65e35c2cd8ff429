#pragma once
// Diagnostic lines of the oracle ("[oracle] ..."), printed on standard error by one background
// thread, "oracle-diag", fed through a bounded queue. Handing a line over never waits for
// standard error: when the queue is full (its reader is slow or gone) the line is dropped and
// counted, and the count is reported just before the next message the printer handles.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tavix::engine::oracle::diag {

// Lines waiting for the printer; beyond that the daemon's time wins over its diagnostics.
inline constexpr std::size_t kQueueCapacity = 1024;
// How long the daemon's end waits for queued lines to reach standard error.
inline constexpr std::chrono::milliseconds kFlushWait{2000};

// One printer with its queue and thread, writing to a file descriptor. The process has one on
// standard error (`line`, `flush`); tests make their own.
class Printer {
public:
    // Starts the printer thread; a printer whose thread cannot start drops every line.
    explicit Printer(int fd);
    ~Printer(); // closes the queue; the thread ends after what was queued
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Queues one finished line (the caller ends it with a line feed); never waits.
    void line(std::string text);
    // Asks the printer to write what was queued before and waits for it at most `wait`. False
    // when the request did not fit in the queue, the printer is gone, or the wait ran out.
    bool flush(std::chrono::milliseconds wait);
    std::size_t dropped() const; // counted since the last report
    bool started() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The process-wide printer on standard error, started on first use and kept for the
// process's life.
void line(std::string text);
// Flushes the process-wide printer when it was ever started; waits at most `kFlushWait`.
void flush();

// While one lives, the process-wide lines go to it instead of the printer (tests read them).
class ScopedTap {
public:
    ScopedTap();
    ~ScopedTap();
    ScopedTap(const ScopedTap&) = delete;
    ScopedTap& operator=(const ScopedTap&) = delete;
    std::vector<std::string> lines() const;
    struct State;

private:
    std::shared_ptr<State> state_;
};

// "[oracle] … {n} diagnostic line(s) dropped: ..." with its line feed.
std::string drop_report(std::size_t dropped);

} // namespace tavix::engine::oracle::diag
