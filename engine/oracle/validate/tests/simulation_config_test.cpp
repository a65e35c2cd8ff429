// The simulator settings of a validate request, the replay mode and distinct tracks.
#include "engine/oracle/validate/simulation_config.hpp"

#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate::simulation_config_test {
namespace {

// Worker count, time limit and the rest are left at their defaults; each test sets what it checks.
io::ValidateInput request() {
    io::ValidateInput r;
    r.source = "bank.tvx";
    r.observation_names = {"low", "high"};
    r.max_samples = 40;
    r.max_steps = 12;
    r.random_steps = true;
    return r;
}

TEST(SimulationConfig, TheMainSimulationTakesTheRequestsSettings) {
    // Pins the worker limit, so that a request without a worker count gives the same number on any
    // machine.
    tavix::testing::ScopedEnv cap("TAVIX_MAX_WORKERS", "8");
    io::ValidateInput r = request();
    r.max_duration_secs = 0;
    auto c = simulation_config(r, "/tmp/traces", 3);
    EXPECT_FALSE(c.seed);
    EXPECT_EQ(c.source, "bank.tvx");
    EXPECT_EQ(c.trace_dir, "/tmp/traces");
    EXPECT_EQ(c.observation_names, r.observation_names);
    EXPECT_TRUE(c.soft_guard_force.empty());
    EXPECT_EQ(c.metrics_interval.count(), 0);
    ASSERT_TRUE(c.max_duration); // zero seconds is a limit, not "no limit"
    EXPECT_EQ(c.max_duration->count(), 0);
    EXPECT_EQ(c.max_samples, 40u);
    EXPECT_EQ(c.max_steps, 12u);
    EXPECT_EQ(c.n_traces, 3u);
    EXPECT_EQ(c.workers, 8);
    EXPECT_TRUE(c.skip_trace_files);
    EXPECT_FALSE(c.mbt);
    EXPECT_TRUE(c.record_actions);
    EXPECT_TRUE(c.random_steps);
    EXPECT_FALSE(c.track_log || c.log_all_actions || c.tolerate_errors);
}

TEST(SimulationConfig, TheSoftSimulationSwitchesConjunctsOffAndToleratesErrors) {
    io::ValidateInput r = request();
    r.max_duration_secs = 5;
    // The sample count 500 comes from the argument and replaces the request's 40, while the step
    // limit of 12 still comes from the request. The request's source and its limit of 5 seconds
    // are not carried over.
    auto c = soft_sim_config(r, {7, 9}, 500, "/tmp/soft");
    EXPECT_EQ(c.source, "");
    EXPECT_EQ(c.soft_guard_force, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_FALSE(c.max_duration);
    EXPECT_EQ(c.max_samples, 500u);
    EXPECT_EQ(c.max_steps, 12u);
    EXPECT_EQ(c.n_traces, 0u);
    EXPECT_TRUE(c.skip_trace_files && c.record_actions && c.random_steps && c.tolerate_errors);
    EXPECT_FALSE(c.mbt);
}

TEST(SimulationConfig, WorkersAreCappedByTheEnginesLimit) {
    tavix::testing::ScopedEnv cap("TAVIX_MAX_WORKERS", "8");
    // Unset and 0 both mean the full limit, 64 is cut down to 8, and smaller counts are kept as
    // asked.
    const std::vector<std::pair<std::optional<std::uint16_t>, std::uint16_t>> cases = {
        {std::nullopt, 8}, {0, 8}, {64, 8}, {2, 2}, {1, 1}};
    for (const auto& [asked, expected] : cases) {
        io::ValidateInput r = request();
        r.workers = asked;
        EXPECT_EQ(simulation_config(r, {}, 1).workers, expected);
        EXPECT_EQ(soft_sim_config(r, {}, 1, {}).workers, expected);
    }
}

TEST(SimulationConfig, AHugeTimeLimitIsHeldAtTheLongestTheSimulatorCounts) {
    io::ValidateInput r = request();
    // The largest unsigned value does not fit a signed count; a plain conversion could turn it
    // negative, so a positive result shows that it was clamped.
    r.max_duration_secs = std::numeric_limits<std::uint64_t>::max();
    auto c = simulation_config(r, {}, 1);
    ASSERT_TRUE(c.max_duration);
    EXPECT_GT(c.max_duration->count(), 0);
}

TEST(SimulationConfig, ReplayModeAndDistinctTracks) {
    // The presence of the path decides, not its content: an empty list still selects
    // actionTakenPath.
    EXPECT_EQ(replay_mode(std::nullopt), "mbt");
    EXPECT_EQ(replay_mode(std::vector<std::string>{}), "actionTakenPath");
    using Tracks = std::vector<std::vector<std::uint32_t>>;
    // Order within a track matters, so {1, 2} and {2, 1} both stay. Only the repeat goes, the
    // first occurrences keep their order, and the empty track counts as a track.
    EXPECT_EQ(distinct_tracks({{1, 2}, {2, 1}, {1, 2}, {}}), (Tracks{{1, 2}, {2, 1}, {}}));
    EXPECT_EQ(distinct_tracks({}), Tracks{});
}

} // namespace
} // namespace tavix::engine::oracle::validate::simulation_config_test
