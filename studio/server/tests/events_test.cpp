/*
 * Checks how the outbox numbers events, keeps a bounded replay and feeds the attached streams.
 * `publish` gives an event its id and passes it on; `attach` first writes the kept events after
 * the given id and then lets the stream follow the live ones. A fake stream records what it is
 * given, and the tests read the ids back and compare them with an unbroken range, so a gap, a
 * repeat or a wrong order fails in the same way. The remaining tests cover the text form of an
 * event and the reading of the id a client sends on reconnecting.
 */
#include "studio/server/events.hpp"

#include "common/http/message.hpp"
#include "testing/log_capture.hpp"
#include "testing/pattern.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavix::studio::server::events {
namespace {

// A stream that keeps what it was given.
class FakeStream final : public http::Stream {
public:
    bool write(std::string bytes) override {
        std::lock_guard lock(mutex);
        if (!is_open) return false;
        text += bytes;
        return true;
    }
    // Closing from the server's side and a client going away take the same path, so the end
    // callback runs for both.
    void close() override { end(); }
    bool open() const override {
        std::lock_guard lock(mutex);
        return is_open;
    }
    void on_end(std::function<void()> callback) override {
        std::lock_guard lock(mutex);
        ended = std::move(callback);
    }
    // Ignored, so the recorded text holds nothing but what was written and does not depend on
    // time.
    void heartbeat(std::chrono::milliseconds, std::string) override {}
    bool write_shared(std::shared_ptr<const std::string> bytes) override {
        {
            // The inner scope releases the mutex before `write`, which locks it again; a
            // `std::mutex` may not be locked twice by one thread.
            std::lock_guard lock(mutex);
            if (!is_open) return false;
            shared.push_back(bytes);
        }
        return write(*bytes);
    }
    // Only records the bounds. This stream never drops anything itself, so a test that wants the
    // skipped case calls `on_skipped` by hand.
    void keep_latest(std::size_t pieces, std::size_t bytes, std::function<void(std::size_t)> skipped) override {
        std::lock_guard lock(mutex);
        latest = pieces;
        latest_bytes = bytes;
        on_skipped = std::move(skipped);
    }

    void end() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            is_open = false;
            // The callback is taken out under the lock but run after it, so it may call back into
            // the stream, for instance `open()`, without locking up.
            callback = std::move(ended);
        }
        if (callback) callback();
    }
    std::vector<std::uint64_t> ids() const {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> out;
        // Matches whole id lines only. An "id: 5" inside a payload is not counted, because the
        // payload stays on a single line that starts with "data: ".
        static const ::tavix::testing::Pattern id_line("(^|\n)id: ([0-9]+)\n");
        for (const auto& m : id_line.search_all(text)) out.push_back(std::stoull(m[2]));
        return out;
    }

    mutable std::mutex mutex;
    std::string text;
    // Holding the pointers keeps the texts alive, so two equal addresses really mean one shared
    // text and not memory used again.
    std::vector<std::shared_ptr<const std::string>> shared;
    std::size_t latest = 0;
    std::size_t latest_bytes = 0;
    std::function<void(std::size_t)> on_skipped;
    bool is_open = true;
    std::function<void()> ended;
};

// Both ends are included, and the result is empty when `from` is greater than `to`.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (auto i = from; i <= to; ++i) out.push_back(i);
    return out;
}

void publish_n(Outbox& outbox, int n) {
    for (int i = 0; i < n; ++i) outbox.publish("task-update", json::Json{{"n", i}});
}

// 1 + 512 events push out id 1 and leave 2 to 513. Since ids start at 1, `replay(0)` asks for
// everything kept, while `nullopt` asks for nothing.
TEST(EventOutbox, NumbersFromOneAndKeepsTheLast512) {
    auto outbox = Outbox::create();
    publish_n(*outbox, 1);
    EXPECT_EQ(outbox->replay(0).front().id, 1u);
    publish_n(*outbox, 512);
    auto kept = outbox->replay(0);
    ASSERT_EQ(kept.size(), 512u);
    EXPECT_EQ(kept.front().id, 2u);
    EXPECT_EQ(kept.back().id, 513u);
    EXPECT_TRUE(outbox->replay(std::nullopt).empty());
}

TEST(EventOutbox, TheReplayKeepsNoMoreThanItsBytesAndTheNewestWhateverItsSize) {
    auto outbox = Outbox::create();
    // Events of a quarter of a MiB (a rename with a long name): the bytes bound before the count.
    const std::string name(std::size_t{256} << 10, 'n');
    for (int i = 0; i < 100; ++i) outbox->publish("workspace-changed", json::Json{{"name", name}});
    auto kept = outbox->replay(0);
    std::size_t bytes = 0;
    for (const auto& e : kept) bytes += sse(e).size();
    EXPECT_LE(bytes, kReplayBytes);
    // The events are nearly equal in size, so counting the oldest one twice stands for the one
    // dropped before it: nothing is thrown out that still had room.
    EXPECT_GT(bytes + sse(kept.front()).size(), kReplayBytes) << "it keeps what fits";
    EXPECT_EQ(kept.back().id, 100u);
    // If the oldest kept id were 98, there would have to be 100 - 97 = 3 events: 98, 99 and 100.
    EXPECT_EQ(kept.size(), 100u - (kept.front().id - 1)) << "oldest first, no gap";
    // One event larger than the bound is kept alone, and a small one after it pushes it out.
    outbox->publish("workspace-changed", json::Json{{"name", std::string(kReplayBytes, 'x')}});
    ASSERT_EQ(outbox->replay(0).size(), 1u);
    EXPECT_EQ(outbox->replay(0).front().id, 101u);
    publish_n(*outbox, 1);
    ASSERT_EQ(outbox->replay(0).size(), 1u);
    EXPECT_EQ(outbox->replay(0).front().id, 102u);
}

TEST(EventOutbox, AReconnectGetsWhatItMissedThenLiveEventsWithNoGapAndNoneTwice) {
    auto outbox = Outbox::create();
    publish_n(*outbox, 600);
    auto stream = std::make_shared<FakeStream>();
    // Of 600 events the ids 89 to 600 are still kept, so 510 lies inside the replay and nothing
    // after it is lost.
    outbox->attach(stream, 510);
    EXPECT_EQ(stream->ids(), range(511, 600));
    publish_n(*outbox, 3);
    EXPECT_EQ(stream->ids(), range(511, 603));
}

TEST(EventOutbox, AStreamWithoutALastIdGetsOnlyLaterEvents) {
    auto outbox = Outbox::create();
    publish_n(*outbox, 5);
    auto stream = std::make_shared<FakeStream>();
    outbox->attach(stream, std::nullopt);
    EXPECT_TRUE(stream->ids().empty());
    publish_n(*outbox, 2);
    EXPECT_EQ(stream->ids(), range(6, 7));
}

// Attaches 50 streams while another thread publishes. Copying the missed events and joining the
// live ones has to be one step as seen by the publisher, or an event landing between them would be
// lost or sent twice.
TEST(EventOutbox, TheSeamHoldsWhileEventsArriveDuringTheReconnect) {
    auto outbox = Outbox::create();
    publish_n(*outbox, 100);
    std::atomic<bool> go{false};
    std::thread relay([&] {
        while (!go.load()) std::this_thread::yield();
        publish_n(*outbox, 2000);
    });
    std::vector<std::shared_ptr<FakeStream>> streams;
    go.store(true);
    for (int i = 0; i < 50; ++i) {
        auto s = std::make_shared<FakeStream>();
        // Never empty, as 100 events were published before the thread started. The value may be
        // old by the time `attach` runs, and its successors may even have left the replay, which
        // is why the check below starts from the first id received.
        const auto newest = outbox->replay(0).back().id;
        outbox->attach(s, newest > 5 ? newest - 5 : 0);
        streams.push_back(s);
    }
    // After the join all 100 + 2000 events are out, so each stream must end at 2100.
    relay.join();
    for (const auto& s : streams) {
        auto ids = s->ids();
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids, range(ids.front(), 2100)) << "a gap or a repeat";
    }
}

TEST(EventOutbox, EveryStreamIsGivenTheOneTextOfAnEventAndASlowOneGoesOnLosingItsOldest) {
    auto outbox = Outbox::create();
    publish_n(*outbox, 3);
    auto live = std::make_shared<FakeStream>();
    auto reconnected = std::make_shared<FakeStream>();
    outbox->attach(live, std::nullopt);
    outbox->attach(reconnected, 1);
    publish_n(*outbox, 1);
    ASSERT_EQ(live->shared.size(), 1u);
    ASSERT_EQ(reconnected->shared.size(), 3u); // events 2 and 3, then 4
    // Index 2 is event 4, after the replayed 2 and 3. The same address in both streams shows the
    // text was made once and shared.
    EXPECT_EQ(live->shared[0].get(), reconnected->shared[2].get()) << "a copy of the text per stream";
    EXPECT_EQ(reconnected->ids(), range(2, 4));
    // A page that falls behind keeps the latest events the buffer has room for, and the stream
    // goes on with one line said about it.
    for (const auto& s : {live, reconnected}) {
        EXPECT_EQ(s->latest, kReplayRoom);
        EXPECT_EQ(s->latest_bytes, kReplayBytes);
        ASSERT_TRUE(s->on_skipped);
    }
    ::tavix::testing::LogCapture log;
    live->on_skipped(7);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[events] a client fell 7 events behind"});
    // Falling behind does not detach the stream.
    EXPECT_EQ(outbox->receivers(), 2u);
}

TEST(EventOutbox, AttachedFollowsTheOpenStreams) {
    auto outbox = Outbox::create();
    EXPECT_EQ(attachment(*outbox), R"({"attached":false})");
    auto stream = std::make_shared<FakeStream>();
    outbox->attach(stream, std::nullopt);
    EXPECT_EQ(attachment(*outbox), R"({"attached":true})");
    // The answer changes as soon as the stream ends; no failed write is needed to notice it.
    stream->end();
    EXPECT_EQ(attachment(*outbox), R"({"attached":false})");
    publish_n(*outbox, 1); // nothing is written to a stream that went
}

TEST(EventOutbox, AnEventIsOneIdOneNameAndOneCompactDataLine) {
    // The line break in the value is escaped, which keeps the data on one line, and the keys come
    // out sorted. The empty line ends the event. The keep-alive starts with a colon, which event
    // stream clients skip as a comment.
    EXPECT_EQ(sse({7, "task-update", json::Json{{"b", "x\ny"}, {"a", 1}}}),
              "id: 7\nevent: task-update\ndata: {\"a\":1,\"b\":\"x\\ny\"}\n\n");
    EXPECT_EQ(keep_alive_comment(), ": keep-alive\n\n");
}

// One leading plus is accepted. The largest 64-bit value is still read, and one more gives nothing
// instead of wrapping round to 0, which would ask for the whole replay. A bad header counts the
// same as a missing one.
TEST(EventOutbox, LastEventIdCountsOnlyAsAPlainNumber) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::uint64_t> want;
    };
    const std::vector<Case> cases = {
        {"510", 510},
        {"+5", 5},
        {"5x", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {std::nullopt, std::nullopt},
        {"++5", std::nullopt},
    };
    for (const auto& c : cases) {
        http::Request r;
        if (c.header) r.headers.push_back({"Last-Event-ID", *c.header});
        EXPECT_EQ(last_event_id(r), c.want) << c.header.value_or("(none)");
    }
}

} // namespace
} // namespace tavix::studio::server::events
