// The method table, the call ledger with its log lines, and the cut notice.
#include "common/log.hpp"
#include "studio/core/loops/rpc/hooks.hpp"
#include "studio/core/loops/rpc/method_table.hpp"
#include "studio/core/loops/rpc/rpc_boundary.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tavix::studio::loops::rpc {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Captures diagnostics and telemetry records for one test.
class Captured {
public:
    // Both callbacks capture this, so the object has to stay in place; its mutex member already
    // rules out copying and moving.
    Captured() {
        // The sink that was set before is kept so that the destructor can put it back.
        previous_ = set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
        hooks_.record = [this](const hooks::FinishedCall& call) {
            std::lock_guard lock(mutex_);
            records_.push_back(call);
        };
    }
    // Runs before the members are destroyed, so the sink is swapped out while the lines it writes
    // to still exist.
    ~Captured() { set_log_sink(previous_); }
    const hooks::CallHooks& hooks() const { return hooks_; }
    // Returns a copy made under the lock, so the test compares a snapshot.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<hooks::FinishedCall> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<hooks::FinishedCall> records_;
    LogSink previous_;
    // Handed to Call::report directly; the process-wide hooks are not involved.
    hooks::CallHooks hooks_;
};

// Samples the rows with unusual limits and a few ordinary ones, then counts the rest by their
// deadline.
TEST(MethodTable, HoldsTheFiftyOneMethodsWithTheirLimits) {
    EXPECT_EQ(method_table().size(), 51u);
    struct Case {
        std::string_view method;
        std::uint64_t cap;
        std::optional<std::chrono::nanoseconds> deadline;
    };
    const Case cases[] = {
        {"run", 256u << 20, std::nullopt},
        {"auth.login", 1u << 20, std::nullopt},
        {"hello", 1u << 20, 2s},
        {"session.close", 1u << 20, 5s},
        {"project.open", 1u << 20, 300s},
        {"server.shareAgain", 1u << 20, 300s},
        {"status", 1u << 20, 30s},
        {"read.components", 1u << 20, 30s},
        {"issue.settleDispute", 1u << 20, 30s},
        {"server.status", 1u << 20, 30s},
    };
    for (const auto& c : cases) {
        const auto* row = find_method(c.method);
        ASSERT_NE(row, nullptr) << c.method;
        EXPECT_EQ(row->reply_cap, c.cap) << c.method;
        EXPECT_EQ(row->deadline, c.deadline) << c.method;
    }
    // Catches a changed deadline in a row the samples leave out: 40 rows at 30 seconds, seven at
    // 300, two shorter ones and two without a deadline make 51.
    std::size_t thirty = 0;
    for (const auto& row : method_table())
        if (row.deadline == std::chrono::nanoseconds(30s)) ++thirty;
    EXPECT_EQ(thirty, 40u);
    // Lookup is exact: a different case, a prefix, a trailing space and an empty name all find
    // nothing.
    for (std::string_view miss : {"Status", "stat", "status ", "$/cancelRequest", ""})
        EXPECT_EQ(find_method(miss), nullptr) << miss;
}

// Values just below a unit must not round up: 999,999,999 ns stays in milliseconds. Seconds are
// the largest unit, so 300 s is not turned into minutes.
TEST(DurationText, PrintsTheLargestUnitWithExactDecimals) {
    const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
        {2s, "2s"},          {1500ms, "1.5s"},
        {35200us, "35.2ms"}, {std::chrono::nanoseconds(999'999'999), "999.999999ms"},
        {800ns, "800ns"},    {31200ms, "31.2s"},
        {1us, "1\u00b5s"},   {300s, "300s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text);
}

// Follows the path with an arrival: sent, arrived, finish, report. The size passes the 1 MiB cap
// while 10 ms is far inside the 30 s deadline, so one miss is due.
TEST(Ledger, OversizedReplyLogsOneMissAndNoFailedLine) {
    Captured captured;
    Ledger ledger;
    // Times are passed in as offsets from one starting point, so the elapsed values are exact and
    // the test never waits.
    auto t0 = Clock::now();
    ledger.sent("studio:1", "read.components", t0);
    ledger.arrived("studio:1", 2'000'000, t0 + 10ms);
    auto call = ledger.finish("studio:1", kSucceeded);
    ASSERT_TRUE(call);
    // Measured to the recorded arrival, not to the moment finish was called.
    EXPECT_EQ(call->elapsed, 10ms);
    call->report(captured.hooks());
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"[loops] read.components: oversized: the answer is 2000000 "
                                                         "bytes, past the 1048576 the call is held to"});
    auto records = captured.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].misses, std::vector<FailureClass>{FailureClass::Oversized});
    EXPECT_EQ(records[0].size, 2'000'000u);
    EXPECT_EQ(records[0].outcome, kSucceeded);
    // The first finish erased the entry, so a second finds no call to close.
    EXPECT_FALSE(ledger.finish("studio:1", kSucceeded)) << "a call is closed once";
}

// Three calls run past 30 seconds but a single line is expected, the one for the call that had a
// deadline and was not marked.
TEST(Ledger, LateCallLogsTheTimeMissUnlessTheTimerMarkedIt) {
    Captured captured;
    Ledger ledger;
    auto t0 = Clock::now();
    ledger.sent("a", "status", t0);
    // The result is dereferenced unchecked, which holds because the id was sent on the line above.
    ledger.answered_at("a", 10, kSucceeded, t0 + 31200ms)->report(captured.hooks());
    ledger.sent("b", "status", t0);
    // Stands in for the deadline timer. The mark it leaves is what silences the time miss of the
    // 45 s answer.
    auto overdue = ledger.overdue("b", t0 + 30s);
    ASSERT_TRUE(overdue);
    EXPECT_EQ(overdue->first, "status");
    EXPECT_FALSE(ledger.overdue("b", t0 + 31s)) << "marked once";
    ledger.answered_at("b", 10, kSucceeded, t0 + 45s)->report(captured.hooks());
    // "run" has no deadline however long it runs.
    ledger.sent("c", "run", t0);
    // The row for run has no deadline, so 10,000 seconds breaks no limit, and 10 bytes are far
    // under its cap.
    ledger.answered_at("c", 10, kSucceeded, t0 + 10000s)->report(captured.hooks());
    EXPECT_EQ(
        captured.lines(),
        std::vector<std::string>{"[loops] status: timed_out: the call took 31.2s, past the 30s the call is held to"});
}

// Failed calls log the word for their class, or the unsorted word when they have none.
TEST(Ledger, FailedCallsNameTheirClassOrUnsorted) {
    Captured captured;
    Ledger ledger;
    auto t0 = Clock::now();
    ledger.sent("a", "read.issues", t0);
    ledger.answered_at("a", 0, kUnsorted, t0 + 1500ms)->report(captured.hooks());
    ledger.sent("b", "read.issues", t0);
    ledger.answered_at("b", 0, outcome_of(FailureClass::Rejected), t0 + 2ms)->report(captured.hooks());
    // A method outside the table is still tracked. Its 5 MiB answer after 1000 s logs no miss
    // because there are no limits to compare with.
    ledger.sent("c", "no.such.method", t0);
    ledger.answered_at("c", 5u << 20, kUnsorted, t0 + 1000s)->report(captured.hooks());
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{
                                    "[loops] read.issues failed ((unsorted)) after 1.5s",
                                    "[loops] read.issues failed (rejected) after 2ms",
                                    "[loops] no.such.method failed ((unsorted)) after 1000s",
                                }));
}

// A lost connection must not close a call whose answer already came: that one waits for its caller
// to finish it.
TEST(Ledger, LostClosesOnlyCallsWithoutArrival) {
    Ledger ledger;
    ledger.sent("a", "status");
    ledger.sent("b", "read.spec");
    // This arrival is what keeps b out of the lost calls.
    ledger.arrived("b", 12);
    auto lost = ledger.lost(FailureClass::Unavailable);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].method, "status");
    EXPECT_EQ(lost[0].outcome, outcome_of(FailureClass::Unavailable));
    EXPECT_TRUE(ledger.holds("b"));
    auto b = ledger.finish("b", kSucceeded);
    ASSERT_TRUE(b);
    // The size comes from the arrival, as finish is given none.
    EXPECT_EQ(b->size, 12u);
    // A reply for an id already closed produces nothing.
    EXPECT_FALSE(ledger.answered("a", 3, kSucceeded));
    // An arrival for an id that was never sent must not create an entry.
    ledger.arrived("zz", 1);
    EXPECT_FALSE(ledger.holds("zz"));
}

// Builds one notice, checks its text and the way back, then damages a single field at a time.
TEST(CutNotice, IsRecognisedOnlyInItsExactForm) {
    Json notice = cut_notice(FailureClass::Oversized, "too big");
    // The keys come out in alphabetical order, not in the order cut_notice lists them.
    EXPECT_EQ(json::to_compact(notice),
              R"({"error":{"code":-32000,"data":{"code":"connection-cut","failureClass":"oversized"},)"
              R"("message":"too big"},"id":null,"jsonrpc":"2.0"})");
    auto back = cut_by(notice);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, FailureClass::Oversized);
    EXPECT_EQ(back->second, "too big");

    // Edits a copy, so each check starts from the intact notice.
    auto with = [&](auto edit) {
        Json copy = notice;
        edit(copy);
        return cut_by(copy);
    };
    // An error with a real id answers that request and is no cut notice, even with the same data.
    EXPECT_FALSE(with([](Json& j) { j["id"] = "studio:1"; }));
    // A missing id is not taken for a null one.
    EXPECT_FALSE(with([](Json& j) { j.erase("id"); }));
    EXPECT_FALSE(with([](Json& j) { j["error"]["data"]["code"] = "other"; }));
    EXPECT_FALSE(with([](Json& j) { j["error"]["data"]["failureClass"] = 3; }));
    EXPECT_FALSE(with([](Json& j) { j["error"]["message"] = 5; }));
    EXPECT_FALSE(with([](Json& j) { j["error"].erase("data"); }));
    // An unknown class word still makes a notice and reads as Other, whereas a class that is not a
    // string, tested above, makes it none.
    auto other = with([](Json& j) { j["error"]["data"]["failureClass"] = "sleepy"; });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->first, FailureClass::Other);
}

} // namespace
} // namespace tavix::studio::loops::rpc
