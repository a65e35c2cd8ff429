#pragma once
// Sending the queue to the analytics service's batch endpoint, 100 events at a time: the
// 30-second loop of a desktop or served process, the drain of an opt-out and the last
// flush before a process exits.
#include <atomic>
#include <chrono>
#include <cstddef>

namespace tavix::studio::telemetry {

inline constexpr std::size_t kBatchSize = 100;
inline constexpr std::chrono::milliseconds kBatchRequestLimit{10'000};
inline constexpr std::chrono::milliseconds kFlushPeriod{30'000};
inline constexpr std::chrono::milliseconds kOptOutDrainLimit{5'000};

extern std::atomic<bool> FLUSH_STARTED;

enum class FlushKind { Sent, Idle, Failed };
struct FlushOutcome {
    FlushKind kind = FlushKind::Idle;
    bool more = false;
};

// One batch; blocks for at most the request limit (and a batch of another process).
FlushOutcome flush_once();
// flush_once while it reports more lines.
void drain();
// drain on a thread of its own, waited for at most `limit`; a send still in flight when the
// limit passes carries on alone and removes only lines that are still queued.
void drain_for(std::chrono::milliseconds limit);
// Waits until no bounded drain of this process is still sending; false when the limit passed.
bool wait_idle(std::chrono::milliseconds limit);
// Starts the periodic sender once per process, when the queue is armed and the consent is
// not off.
void start_flush_loop();
// Sends what it can within `limit`; at once when sending is not allowed.
void flush_blocking(std::chrono::milliseconds limit);

// For tests: the loop's period.
void set_flush_period_for_tests(std::chrono::milliseconds period);

} // namespace tavix::studio::telemetry
