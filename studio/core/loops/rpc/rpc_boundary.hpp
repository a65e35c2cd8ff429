#pragma once
// The account of every request sent on one connection (the ledger) and the diagnostics of
// each finished call: one "[loops]" line per broken limit and per failure, and one record for
// the telemetry's counters. Also the failure value of classed calls and the notice either
// side sends when it hangs up because of the other.
//
// The ledger lives inside the routing state and is only touched under the routing lock; the
// calls it returns are reported after that lock is released.
#include "common/json/json.hpp"
#include "studio/core/loops/rpc/hooks.hpp"
#include "studio/core/loops/rpc/method_table.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavix::studio::loops::rpc {

using loops_wire::FailureClass;
using Clock = std::chrono::steady_clock;

// The ledger's outcome byte: a FailureClass in its own order, or one of these two.
inline constexpr std::uint8_t kSucceeded = 254;
inline constexpr std::uint8_t kUnsorted = 255;

inline std::uint8_t outcome_of(FailureClass c) {
    return static_cast<std::uint8_t>(c);
}
inline std::uint8_t outcome_of(std::optional<FailureClass> c) {
    return c ? outcome_of(*c) : kUnsorted;
}
// The class an outcome byte stands for; none for success and for 255.
std::optional<FailureClass> class_of_outcome(std::uint8_t outcome);

// "2s", "1.5s", "35.2ms", "999.999999ms", "800ns".
std::string duration_text(std::chrono::nanoseconds d);

// The failure of a classed loops operation. It displays as its message alone.
struct LoopsFailure {
    std::string message;
    bool broke = false; // the fault lies with this side: an undecodable answer, a broken connection
    std::optional<FailureClass> klass;

    const std::string& text() const { return message; }
    bool operator==(const LoopsFailure&) const = default;
};

struct Miss {
    std::string text;
    FailureClass klass;
};

// The limits a call broke: the size miss, then (unless the deadline timer already marked the
// call) the time miss.
std::vector<Miss> measure(std::optional<std::chrono::nanoseconds> deadline, std::uint64_t cap,
                          std::chrono::nanoseconds elapsed, std::uint64_t size, bool overdue);

// A closed ledger entry.
struct Call {
    std::string method;
    std::vector<Miss> misses;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t size = 0;
    std::uint8_t outcome = kSucceeded;

    // Writes the call's lines to standard error and hands it to the telemetry's counters.
    // Never prints parameters: prompt answers can carry provider keys.
    void report(const hooks::CallHooks& hooks) const;
};

class Ledger {
public:
    explicit Ledger(MethodTable table = method_table()) : table_(table) {}

    // Replaces an entry with the same id.
    void sent(std::string_view id, std::string_view method, Clock::time_point at = Clock::now());
    // A result was handed to its caller; no effect for an unknown id.
    void arrived(std::string_view id, std::uint64_t size, Clock::time_point at = Clock::now());
    // The method and the time since sending, only the first time and only while the call is held.
    std::optional<std::pair<std::string, std::chrono::nanoseconds>> overdue(std::string_view id,
                                                                            Clock::time_point at = Clock::now());
    std::optional<Call> answered_at(std::string_view id, std::uint64_t size, std::uint8_t outcome,
                                    Clock::time_point at);
    std::optional<Call> answered(std::string_view id, std::uint64_t size, std::uint8_t outcome) {
        return answered_at(id, size, outcome, Clock::now());
    }
    // Closes a call whose caller is done with it, at its arrival when it has one.
    std::optional<Call> finish(std::string_view id, std::uint8_t outcome);
    // Closes every entry without an arrival with `klass`; entries that wait for finish stay.
    std::vector<Call> lost(FailureClass klass);

    std::size_t size() const { return entries_.size(); }
    bool holds(std::string_view id) const { return entries_.count(std::string(id)) != 0; }
    MethodTable table() const { return table_; }

private:
    struct Sent {
        std::string method;
        Clock::time_point sent;
        std::optional<std::pair<Clock::time_point, std::uint64_t>> arrival;
        bool overdue = false;
    };
    MethodTable table_;
    std::unordered_map<std::string, Sent> entries_;
};

// The notice of a side that cuts the connection because of the other.
json::Json cut_notice(FailureClass klass, std::string_view text);
// The class and text of a cut notice; none for any other message.
std::optional<std::pair<FailureClass, std::string>> cut_by(const json::Json& message);

} // namespace tavix::studio::loops::rpc
