/*
 * Sums finished model-server calls per method in one ledger behind a mutex and turns it into
 * events once enough reports or enough time have gathered. Whoever finds the ledger due empties it
 * under the lock and sends the objects after releasing it, so capture never runs with the mutex
 * held. No timer runs here: age is noticed only when record or flush_due is called.
 */
#include "studio/core/telemetry/loops_calls.hpp"

#include "studio/core/telemetry/queue.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace tavix::studio::telemetry {
namespace {

using Clock = std::chrono::steady_clock;

// Outcome values 254 and 255 are reserved; any other value is cast to a FailureClass.
constexpr std::uint8_t kSucceeded = 254;
constexpr std::uint8_t kFailedUnsorted = 255;
constexpr std::uint64_t kSmallAnswer = 65'536;
constexpr std::uint64_t kLargeAnswer = 1'048'576;
constexpr std::size_t kFailuresPerWindow = 5;
constexpr std::chrono::seconds kFailureWindow{60};

// The sums and maxima of one method since the last take. The exact largest size stays here; events
// carry only its band.
struct Counts {
    std::uint64_t calls = 0;
    std::uint64_t working_ms = 0;
    std::uint64_t longest_ms = 0;
    std::uint64_t largest = 0;
    std::map<std::string, std::uint64_t> failed;
    std::map<std::string, std::uint64_t> missed;
};

// Its members have no locking of their own, so g_mutex must be held around every use. The count
// covers reports of all methods together, and `started` is the instant of the first one since the
// last take.
struct Ledger {
    std::map<std::string, Counts, std::less<>> methods;
    std::uint64_t count = 0;
    std::optional<Clock::time_point> started;
    // Kept apart from the counts because take() must not clear it; otherwise each flush would
    // grant a method five new failure events.
    std::map<std::string, std::deque<Clock::time_point>, std::less<>> failure_times;

    std::vector<json::Json> take() {
        started.reset();
        count = 0;
        std::vector<json::Json> out;
        for (const auto& [method, c] : methods) {
            // Band limits belong to the upper band: 65,536 bytes is "64kb_1mb" and 1,048,576 is
            // "over_1mb".
            json::Json o{{"method", method},
                         {"calls", c.calls},
                         {"working_ms", c.working_ms},
                         {"longest_ms", c.longest_ms},
                         {"answer_size", c.largest < kSmallAnswer   ? "under_64kb"
                                         : c.largest < kLargeAnswer ? "64kb_1mb"
                                                                    : "over_1mb"}};
            for (const auto& [word, n] : c.failed) o["failed_" + word] = n;
            for (const auto& [word, n] : c.missed) o["missed_" + word] = n;
            out.push_back(std::move(o));
        }
        methods.clear();
        return out;
    }

    bool due(Clock::time_point now) const {
        return count >= loops_calls::kReportsPerFlush || (started && now - *started >= loops_calls::kFlushAge);
    }
};

std::mutex g_mutex;
Ledger g_ledger;

// Zero and negative durations give 0, and fractions are cut off: 1,999,999 ns is 1 ms.
std::uint64_t millis(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Comparing against the maximum minus b finds the overflow before it happens, so a huge total
// sticks at the maximum instead of wrapping to a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void send_all(const std::vector<json::Json>& objects) {
    for (const auto& o : objects) capture("loops_calls", o);
}

} // namespace

namespace mcp_failures {
// Expects the times oldest first. With sends at 0, 10, 20, 30 and 40 s, a call at 50 s is refused;
// at 60 s the first entry has aged out, four remain and the call passes. A refusal is not
// recorded, so it doesn't lengthen the wait.
bool failure_due(std::deque<Clock::time_point>& times, Clock::time_point now) {
    while (!times.empty()) {
        const auto age = now - times.front();
        if (age < kFailureWindow) {
            if (times.size() >= kFailuresPerWindow) return false;
            break;
        }
        times.pop_front();
    }
    times.push_back(now);
    return true;
}
} // namespace mcp_failures

namespace loops_calls {

std::string class_name(std::optional<loops_wire::FailureClass> failure) {
    return failure ? std::string(loops_wire::word(*failure)) : std::string("unsorted");
}

void record_at(const loops::rpc::hooks::FinishedCall& call, Clock::time_point now) {
    if (!counting()) return;
    const std::uint64_t ms = millis(call.elapsed);
    const bool failed = call.outcome != kSucceeded;
    // The success value must not reach the cast, so a successful call gets a placeholder word that
    // nothing below uses.
    const std::string word = call.outcome == kFailedUnsorted || !failed
                                 ? std::string("unsorted")
                                 : class_name(static_cast<loops_wire::FailureClass>(call.outcome));
    bool due = false;
    std::vector<json::Json> taken;
    {
        std::lock_guard lock(g_mutex);
        Counts& c = g_ledger.methods[call.method];
        c.calls += 1;
        c.working_ms = saturating_add(c.working_ms, ms);
        c.longest_ms = std::max(c.longest_ms, ms);
        c.largest = std::max(c.largest, call.size);
        if (failed) c.failed[word] += 1;
        // Misses are counted for successful calls too, and do not add to `calls`.
        for (auto miss : call.misses) c.missed[class_name(miss)] += 1;
        if (!g_ledger.started) g_ledger.started = now;
        g_ledger.count += 1;
        if (failed) due = mcp_failures::failure_due(g_ledger.failure_times[call.method], now);
        if (g_ledger.due(now)) taken = g_ledger.take();
    }
    if (failed && due)
        capture("loops_call_failed", json::Json{{"method", call.method}, {"failure_class", word}, {"duration_ms", ms}});
    send_all(taken);
}

void record(const loops::rpc::hooks::FinishedCall& call) {
    record_at(call, Clock::now());
}

// Adds to the misses but not to `calls`, so a method known only from timeouts is reported with 0
// calls. It sends nothing itself: the report counts towards the flush, which a later record or
// flush_due performs.
void timed_out(std::string_view method) {
    if (!counting()) return;
    std::lock_guard lock(g_mutex);
    auto it = g_ledger.methods.find(method);
    if (it == g_ledger.methods.end()) it = g_ledger.methods.emplace(std::string(method), Counts{}).first;
    it->second.missed["timed_out"] += 1;
    if (!g_ledger.started) g_ledger.started = Clock::now();
    g_ledger.count += 1;
}

void flush_due_at(Clock::time_point now) {
    std::vector<json::Json> taken;
    {
        std::lock_guard lock(g_mutex);
        if (g_ledger.due(now)) taken = g_ledger.take();
    }
    send_all(taken);
}

void flush_due() {
    flush_due_at(Clock::now());
}

// Sends whatever has gathered, however little or recent; an empty ledger sends nothing.
void flush_all() {
    std::vector<json::Json> taken;
    {
        std::lock_guard lock(g_mutex);
        taken = g_ledger.take();
    }
    send_all(taken);
}

// Drops unsent counts and the failure pacing together.
void clear() {
    std::lock_guard lock(g_mutex);
    g_ledger = Ledger{};
}

} // namespace loops_calls
} // namespace tavix::studio::telemetry
