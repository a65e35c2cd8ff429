/*
 * Checks which commands count as user actions and how repeated model server calls and tool
 * failures are condensed into few events. Calls are reported to loops_calls and mcp_failures, and
 * the tests then read the events that reached the queue. The loops_calls tests pass their own time
 * points, so minutes go by without waiting.
 */
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/loops_calls.hpp"
#include "studio/core/telemetry/mcp_failures.hpp"
#include "studio/core/telemetry/tests/telemetry_world.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::telemetry {
namespace {

using testing::World;
using Clock = std::chrono::steady_clock;

// Gives the properties of the queued events with this name, in queue order. Nothing is removed
// from the queue, so a later call returns the earlier events as well.
std::vector<json::Json> events_named(const World& world, const std::string& name) {
    std::vector<json::Json> out;
    for (auto& event : world.queued())
        if (event["event"] == name) out.push_back(event["properties"]);
    return out;
}

// Each made-up call lasts 7 ms and has size 10 unless told otherwise; the sums and durations
// expected below follow from these values.
loops::rpc::hooks::FinishedCall call(std::string method, std::uint8_t outcome = 254, std::uint64_t size = 10) {
    return loops::rpc::hooks::FinishedCall{std::move(method), {}, std::chrono::milliseconds(7), size, outcome};
}

// The seventeen tabled commands are counted under their label, on success only.
TEST(UserActions, OnlyTabledCommandsThatSucceed) {
    EXPECT_EQ(actions::command_table().size(), 17u);
    const json::Json scope{{"project_id", "p"}};
    struct Case {
        std::string_view name;
        bool succeeded;
        bool through_mcp;
        std::optional<json::Json> props;
    };
    // The second column is success, the third whether the call came through MCP. A failed command,
    // a name outside the table and a name that differs only in its capital letter all give no
    // properties, hence no action.
    const std::vector<Case> cases = {
        {"component_add", true, false, json::Json{{"action", "define_component"}, {"project_id", "p"}}},
        {"reproduction_decide", true, false, json::Json{{"action", "decide_finding"}, {"project_id", "p"}}},
        {"component_add", false, false, std::nullopt},
        {"set_zoom", true, false, std::nullopt},
        {"Component_add", true, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actions::user_action_props(actions::command_table(), c.name, c.succeeded, c.through_mcp, scope),
                  c.props)
            << c.name;
    // The MCP table is a separate one, and a call through MCP gains the via member.
    EXPECT_EQ(actions::user_action_props(actions::mcp_tool_table(), "run_stage", true, true, json::Json::object()),
              (json::Json{{"action", "run_stage"}, {"via", "mcp"}}));
}

TEST(LoopsCallCounters, TheHundredthReportSendsTheSums) {
    World world(true);
    const auto now = Clock::now();
    // All calls share one time point, so the number of calls, not elapsed time, is what triggers
    // the event: 99 send nothing.
    for (int i = 0; i < 99; ++i) loops_calls::record_at(call("models"), now);
    EXPECT_TRUE(events_named(world, "loops_calls").empty());
    // The hundredth call sends the sums: 100 calls of 7 ms make 700 ms, with 7 as the longest.
    // This call alone has size 65,536, which is 64 × 1024, and the event reports 64kb_1mb for the
    // whole hundred.
    loops_calls::record_at(call("models", 254, 65'536), now);
    auto sums = events_named(world, "loops_calls");
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0]["method"], "models");
    EXPECT_EQ(sums[0]["calls"], 100);
    EXPECT_EQ(sums[0]["working_ms"], 700);
    EXPECT_EQ(sums[0]["longest_ms"], 7);
    EXPECT_EQ(sums[0]["answer_size"], "64kb_1mb");
}

TEST(LoopsCallCounters, OverdueOnlyMethodsAndTheFifteenMinuteFlush) {
    World world(true);
    // Only a timeout is noted, with no finished call, so the event later shows 0 calls and 0 ms
    // next to missed_timed_out 1.
    loops_calls::timed_out("usage.report");
    loops_calls::flush_due_at(Clock::now());
    EXPECT_TRUE(events_named(world, "loops_calls").empty());
    // 900 seconds are the fifteen minutes after which sums are sent even though a hundred calls
    // were not reached.
    loops_calls::flush_due_at(Clock::now() + std::chrono::seconds(900));
    auto sums = events_named(world, "loops_calls");
    ASSERT_EQ(sums.size(), 1u);
    // The whole object is compared, so a member added to each event must be added here too. The
    // session and distinct ids are copied from the event itself because their values are not
    // fixed.
    EXPECT_EQ(sums[0], (json::Json{{"$geoip_disable", true},
                                   {"$process_person_profile", false},
                                   {"$session_id", sums[0]["$session_id"]},
                                   {"answer_size", "under_64kb"},
                                   {"app_version", "0.3.0"},
                                   {"calls", 0},
                                   {"distinct_id", sums[0]["distinct_id"]},
                                   {"longest_ms", 0},
                                   {"method", "usage.report"},
                                   {"missed_timed_out", 1},
                                   {"os", "linux"},
                                   {"surface", "desktop"},
                                   {"working_ms", 0}}));
}

TEST(LoopsCallCounters, SixFailuresInAMinuteGiveFiveEvents) {
    World world(true);
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i)
        loops_calls::record_at(call("run", static_cast<std::uint8_t>(loops_wire::FailureClass::TimedOut)),
                               start + std::chrono::seconds(i));
    auto failed = events_named(world, "loops_call_failed");
    // The failures come at seconds 0 to 5; the first five are sent and the sixth leaves no event.
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0]["failure_class"], "timed_out");
    EXPECT_EQ(failed[0]["duration_ms"], 7);
    // At second 60 the send of second 0 has left the window and only those of seconds 1 to 4 still
    // count, so one more may go out. It lands at index 5, after the five earlier ones.
    loops_calls::record_at(call("run", 255), start + std::chrono::seconds(60));
    failed = events_named(world, "loops_call_failed");
    ASSERT_EQ(failed.size(), 6u) << "a failure 60 seconds after the oldest send is due again";
    EXPECT_EQ(failed[5]["failure_class"], "unsorted");
}

TEST(McpToolFailures, PacedPerToolAndLimitsReported) {
    World world(true);
    const auto who = mcp_failures::Who::make("run_stage", McpCaller{"Claude-Code", "2", "m"}, json::Json::object());
    for (int i = 0; i < 6; ++i)
        mcp_failures::failed(who, loops_wire::FailureClass::ToolFailed, true, std::chrono::milliseconds(3));
    auto failed = events_named(world, "mcp_tool_failed");
    ASSERT_EQ(failed.size(), 5u);
    // This client name is reported as other, and the version and model given with it are left out
    // of the event.
    EXPECT_EQ(failed[0]["mcp_client"], "other");
    EXPECT_FALSE(failed[0].contains("mcp_client_version"));
    EXPECT_FALSE(failed[0].contains("model"));
    // Reaching the five failure events does not hold back the limit events for the same tool.
    mcp_failures::limit_reached(who, mcp_failures::SizeHit{1'000'000, std::chrono::milliseconds(1)});
    mcp_failures::limit_reached(who, mcp_failures::TimeHit{std::chrono::milliseconds(1500), std::nullopt, false});
    auto limits = events_named(world, "mcp_tool_limit_reached");
    ASSERT_EQ(limits.size(), 2u);
    // 1,000,000 bytes divided by 1024 is 976.56, which is cut down to 976.
    EXPECT_EQ(limits[0]["limit_kib"], 976);
    EXPECT_EQ(limits[1]["limit_ms"], 1500);
    // The time hit was given no duration, so the member is absent instead of null.
    EXPECT_FALSE(limits[1].contains("duration_ms"));
}

} // namespace
} // namespace tavix::studio::telemetry
