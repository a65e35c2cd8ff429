#pragma once
// The event queue: telemetry/queue.ndjson in the data directory, shared by the desktop and
// served processes of a user, or a list in memory for a command-line process. One compact
// JSON line per event: {"event", "properties", "timestamp"}.
//
// Processes that share the file take telemetry/queue.lock around every append, read and
// rewrite, and telemetry/flush.lock around a whole batch (peek, send, removal), so no batch
// is sent twice and a removal takes away exactly the lines that were sent.
#include "common/json/json.hpp"
#include "studio/core/telemetry/consent.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::telemetry {

inline constexpr std::size_t kMaxQueuedEvents = 5000;
inline constexpr std::size_t kMaxQueuedBytes = 5u << 20; // read whole before every batch
inline constexpr std::string_view kQueueFileName = "queue.ndjson";
inline constexpr std::string_view kQueueLockName = "queue.lock";
inline constexpr std::string_view kFlushLockName = "flush.lock";
inline constexpr std::string_view kTelemetryFolder = "telemetry";

extern std::atomic<bool> ARMED;
// Whether events are recorded now: armed, and the user has not turned them off.
bool counting();

// Once per process, after the choice is loaded: launch_ok = enabled_for_launch, memory_only
// for command-line processes (which never touch the shared file).
void arm(bool launch_ok, const std::optional<std::filesystem::path>& data_dir, bool memory_only);
// The consent hook: purges on a change to off, arms late on a change away from off.
void apply_consent(ConsentState before, ConsentState after);
void open_queue(const std::optional<std::filesystem::path>& data_dir);
// Records one event; never fails, never waits for more than one append.
void capture(std::string_view event, json::Json properties);
void purge();
void remove_queue_file();
// The data directory the queue was armed with.
std::optional<std::filesystem::path> app_data();

// The head of the queue, as one flush takes it: the lines looked at (at most `count`), the
// ones that parse, and whether more lines follow.
struct Peeked {
    std::vector<std::string> lines;
    std::vector<json::Json> events;
    bool more = false;
};
std::optional<Peeked> peek(std::size_t count);
// Removes the head lines that equal `sent`, in order, and stops at the first that differs
// (a purge or another process may have changed the head meanwhile).
void drop_sent(const std::vector<std::string>& sent);
// Every queued line (tests, diagnostics).
std::vector<std::string> queued_lines();
// The folder whose flush.lock serialises batches across processes; none for a memory queue.
std::optional<std::filesystem::path> flush_lock_path();

} // namespace tavix::studio::telemetry
