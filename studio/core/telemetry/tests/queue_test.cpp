/*
 * Drives the queue, the batch sender and the opt-out from capture to HTTP request: events go into
 * a queue file under a temporary directory, are flushed to a loopback server and are checked at
 * both ends. The armed queue is process-wide, so a test first arms it on its own directory. Tests
 * that upload declare Analytics before World, which keeps the server and its environment variables
 * in place until the World is gone.
 */
#include "studio/core/telemetry/queue.hpp"

#include "common/log.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/tests/telemetry_world.hpp"
#include "studio/core/telemetry/upload.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

namespace tavix::studio::telemetry {
namespace {

using testing::Analytics;
using testing::World;

TEST(EventQueue, LinesHoldSortedPropertiesDollarKeysFirstAndTheEnvelope) {
    World world;
    // The expected line shows how capture merges: the null under a is left out, and the caller's
    // $session_id and surface lose to the envelope's values, while b passes through.
    capture("telemetry_changed", json::Json{{"b", 1}, {"a", nullptr}, {"$session_id", "mine"}, {"surface", "x"}});
    // Null properties stay null and get no envelope, unlike the empty object captured further
    // down.
    capture("raw", nullptr);
    auto lines = queued_lines();
    ASSERT_EQ(lines.size(), 2u);
    const Ids current = ids();
    const std::string expected_head = "{\"event\":\"telemetry_changed\",\"properties\":{\"$geoip_disable\":true,"
                                      "\"$process_person_profile\":false,\"$session_id\":\"" +
                                      current.session_id + "\",\"app_version\":\"0.3.0\",\"b\":1,\"distinct_id\":\"" +
                                      current.distinct_id +
                                      "\",\"os\":\"linux\",\"surface\":\"desktop\"},"
                                      "\"timestamp\":\"";
    ASSERT_TRUE(lines[0].starts_with(expected_head)) << lines[0];
    const std::string stamp = lines[0].substr(expected_head.size());
    EXPECT_EQ(stamp.size(), 24u + 2u) << stamp; // the time stamp, its closing quote and brace
    EXPECT_TRUE(stamp.ends_with("Z\"}"));
    EXPECT_TRUE(lines[1].starts_with("{\"event\":\"raw\",\"properties\":null,\"timestamp\":\"")) << lines[1];

    identity::send_as("user-7");
    capture("after", json::Json::object());
    auto last = json::parse(queued_lines().back()).value();
    EXPECT_EQ(last["properties"]["distinct_id"], "user-7");
    EXPECT_EQ(last["properties"]["$process_person_profile"], true);
}

TEST(EventQueue, ArmingCountsAnExistingFileAndPurgingDeletesIt) {
    tavix::testing::TempDir dir;
    std::filesystem::create_directories(dir / "telemetry");
    // Three lines, the last without a newline, so an unterminated tail has to count as well.
    tavix::testing::write_text(dir / "telemetry" / "queue.ndjson", "{}\n{}\n{}");
    consent::learn_default(true);
    arm(true, dir.path(), false);
    EXPECT_EQ(queued_lines().size(), 3u);
    purge();
    EXPECT_FALSE(std::filesystem::exists(dir / "telemetry" / "queue.ndjson"));
    capture("again", json::Json::object());
    EXPECT_EQ(queued_lines().size(), 1u);
}

TEST(BatchUpload, TwoHundredFiftyEventsGoAsOneHundredOneHundredAndFifty) {
    Analytics analytics;
    World world;
    for (int i = 0; i < 250; ++i) capture("e", json::Json{{"i", i}});
    // Gets 100 with more set, 100 with more set, then 50 without, and stops there, so no fourth
    // request is made.
    drain();
    auto batches = analytics.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 100u);
    EXPECT_EQ(batches[1].size(), 100u);
    EXPECT_EQ(batches[2].size(), 50u);
    EXPECT_EQ(batches[2].back()["properties"]["i"], 249);
    const auto request = analytics.server.requests()[0];
    EXPECT_EQ(request.target, "/batch/");
    EXPECT_TRUE(request.body.starts_with("{\"api_key\":\"" + std::string(testing::kTestKey) + "\",\"batch\":["));
    EXPECT_TRUE(queued_lines().empty());
    EXPECT_EQ(flush_once().kind, FlushKind::Idle) << "an empty queue makes no request";
    EXPECT_EQ(analytics.server.requests().size(), 3u);
}

TEST(BatchUpload, RejectedBatchesAreDroppedWithOneMessageAndUnavailableOnesKept) {
    Analytics analytics;
    analytics.answer = [](const auto&) { return tavix::testing::HttpReply{400, "Bad Request", {}, "", false}; };
    World world;
    // 150 events make two batches. The first 4xx answer is reported as Sent with more set, so
    // drain goes on to the second. g_warned_reject is never reset, so both share one message, and
    // this has to be the first rejection in the process.
    for (int i = 0; i < 150; ++i) capture("e", json::Json::object());
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    drain();
    set_log_sink(previous);
    EXPECT_EQ(analytics.server.requests().size(), 2u);
    EXPECT_TRUE(queued_lines().empty());
    EXPECT_EQ(lines, std::vector<std::string>{"[telemetry] batch rejected (400 Bad Request); dropping it"});

    analytics.answer = [](const auto&) { return tavix::testing::HttpReply{503, "Service Unavailable", {}, "", false}; };
    for (int i = 0; i < 10; ++i) capture("e", json::Json::object());
    // 503 is outside both the 2xx and the 4xx range, so nothing is dropped and the ten events wait
    // for a later flush.
    EXPECT_EQ(flush_once().kind, FlushKind::Failed);
    EXPECT_EQ(queued_lines().size(), 10u);
}

TEST(BatchUpload, LinesThatAreNotJsonAreRemovedWithTheirBatch) {
    Analytics analytics;
    World world;
    {
        std::ofstream out(world.dir / "telemetry" / "queue.ndjson", std::ios::app);
        out << "not json\n";
    }
    for (int i = 0; i < 99; ++i) capture("e", json::Json::object());
    capture("left", json::Json::object());
    auto first = flush_once();
    EXPECT_EQ(first.kind, FlushKind::Sent);
    EXPECT_TRUE(first.more);
    ASSERT_EQ(analytics.batches().size(), 1u);
    EXPECT_EQ(analytics.batches()[0].size(), 99u);
    ASSERT_EQ(queued_lines().size(), 1u);
}

TEST(OptOut, DrainsWhatWasQueuedWithinTheLimitThenEmptiesTheQueue) {
    Analytics analytics;
    // The service holds the first batch until the opt-out has given up on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    analytics.answer = [released](const auto&) {
        released.wait();
        return tavix::testing::HttpReply{200, "OK", {}, "", false};
    };
    World world;
    for (int i = 0; i < 1000; ++i) capture("e", json::Json::object());
    // The promise is fulfilled further down, so this call has to come back while the first request
    // is still pending.
    ASSERT_TRUE(settings::set_opt_out_in(world.dir.path(), true));
    EXPECT_EQ(consent::consent(), ConsentState::Off);
    EXPECT_TRUE(queued_lines().empty());
    EXPECT_EQ(settings_file::settings_object_in(world.dir.path())["telemetryOptOut"], true);
    capture("after", json::Json::object());
    EXPECT_TRUE(queued_lines().empty()) << "nothing is captured once the consent is off";
    release.set_value();
    // The detached drain still uses the server, so it must finish before the locals go. Its first
    // batch ends as Sent with more set, as peek saw the full queue, but the next flush_once finds
    // nothing it may send, so the request count stays at one.
    ASSERT_TRUE(wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(analytics.server.requests().size(), 1u);
    EXPECT_TRUE(queued_lines().empty());
}

TEST(OptOut, SendsTheLastChangeEventWhenTheServiceAnswers) {
    Analytics analytics;
    World world;
    capture("before", json::Json::object());
    // No drain is called here: the opt-out queues its own change event behind the earlier one and
    // sends both before it returns.
    ASSERT_TRUE(settings::set_opt_out_in(world.dir.path(), true));
    auto batches = analytics.batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][1]["event"], "telemetry_changed");
    EXPECT_EQ(batches[0][1]["properties"]["enabled"], false);
}

TEST(OptOut, UndecidedSendsNothingAndEmptiesAtOnce) {
    Analytics analytics;
    tavix::testing::TempDir dir;
    // World is not used because its learn_default(true) would settle the consent. Capturing
    // already works while undecided, but may_flush is false, so flush_once gives Idle although a
    // line is queued.
    arm(true, dir.path(), false);
    ASSERT_EQ(consent::consent(), ConsentState::Undecided);
    capture("held", json::Json::object());
    ASSERT_EQ(queued_lines().size(), 1u);
    EXPECT_EQ(flush_once().kind, FlushKind::Idle);
    ASSERT_TRUE(settings::set_opt_out_in(dir.path(), true));
    EXPECT_TRUE(queued_lines().empty());
    EXPECT_TRUE(analytics.server.requests().empty());
}

TEST(SharedQueue, TwoProcessesFlushingTogetherSendEveryEventExactlyOnce) {
    Analytics analytics;
    World world;
    constexpr int kEach = 300;
    tavix::testing::ChildOptions options;
    options.env = {{"TAVIX_STUDIO_ANALYTICS_HOST", analytics.server.base_url()},
                   {"TAVIX_STUDIO_ANALYTICS_KEY", testing::kTestKey}};
    // run_child blocks until the peer exits, so it runs on its own thread to let both processes
    // capture and flush at the same time.
    auto peer = std::async(std::launch::async, [&] {
        return tavix::testing::run_child({TAVIX_TELEMETRY_PEER, world.dir.path().string(), std::to_string(kEach)},
                                         options);
    });
    for (int i = 0; i < kEach; ++i) {
        capture("mine", json::Json{{"n", i}});
        if (i % 25 == 0) (void)flush_once();
    }
    auto result = peer.get();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    drain();
    // A multiset keeps repeats: a lost event gives a count of 0 and one sent twice a count of 2,
    // which a set would hide. Keys look like mine:7 and peer:7.
    std::multiset<std::string> seen;
    for (const auto& batch : analytics.batches())
        for (const auto& event : batch)
            seen.insert(event["event"].get<std::string>() + ":" + event["properties"]["n"].dump());
    EXPECT_EQ(seen.size(), 2u * kEach);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(seen.count("mine:" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(seen.count("peer:" + std::to_string(i)), 1u) << i;
    }
    EXPECT_TRUE(queued_lines().empty());
}

} // namespace
} // namespace tavix::studio::telemetry
