#include "common/http/sse.hpp"

#include "common/http/tests/http_client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tavix::http::sse {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::seconds kPatience{20};

TEST(Sse, EventText) {
    struct Case {
        Event event;
        std::string_view text;
    };
    const Case cases[] = {
        {{.data = "hello"}, "data: hello\n\n"},
        {{.data = ""}, "data: \n\n"},
        {{.data = "a\nb\r\nc\rd", .event = "chunk", .id = "7"},
         "id: 7\nevent: chunk\ndata: a\ndata: b\ndata: c\ndata: d\n\n"},
        {{.data = "x\n"}, "data: x\ndata: \n\n"},
        {{.data = " lead", .event = "bad\nevent: forged", .id = "1\r\ndata: forged"},
         "id: 1  data: forged\nevent: bad event: forged\ndata:  lead\n\n"},
        {{.data = "{}", .retry = 2500ms}, "retry: 2500\ndata: {}\n\n"},
        // Only the reconnect delay: no data line, so the client dispatches no empty message.
        {{.retry = 3000ms}, "retry: 3000\n\n"},
        {{.data = std::nullopt, .event = "ping", .id = "3"}, "id: 3\nevent: ping\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.event), c.text) << c.text;
    EXPECT_EQ(comment("keep-alive"), ": keep-alive\n\n");
    EXPECT_EQ(comment("two\nlines"), ": two lines\n\n");

    Request with_id;
    with_id.headers = {{"last-event-id", "41"}};
    EXPECT_EQ(last_event_id(with_id), "41");
    EXPECT_EQ(last_event_id(Request{}), std::nullopt);
}

// The stream's writers, as the server's handler hands them out.
struct Streams {
    std::mutex mutex;
    std::vector<Writer> writers;
    std::promise<void> first;
    bool told = false;

    Handler handler(std::chrono::milliseconds keep_alive = 0ms) {
        return [this, keep_alive](Request, Reply reply) {
            auto writer = Writer::start(std::move(reply), {{"Mcp-Session-Id", "s-1"}}, keep_alive);
            std::lock_guard lock(mutex);
            writers.push_back(writer);
            if (!told) {
                told = true;
                first.set_value();
            }
        };
    }
    Writer wait_for_first() {
        first.get_future().wait();
        std::lock_guard lock(mutex);
        return writers.front();
    }
};

// The data lines of every event in an event-stream text, in order.
std::vector<std::string> data_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find("data: ", at)) != std::string_view::npos) {
        auto end = text.find('\n', at);
        out.emplace_back(text.substr(at + 6, end - at - 6));
        at = end;
    }
    return out;
}

TEST(Sse, EventsArriveInOrderAndTheStreamEnds) {
    Streams streams;
    auto server = Server::start({}, streams.handler());
    ASSERT_TRUE(server) << server.error();
    constexpr int kEvents = 300;
    std::thread producer([&] {
        Writer writer = streams.wait_for_first();
        for (int i = 0; i < kEvents; ++i)
            EXPECT_TRUE(writer.send({.data = "event " + std::to_string(i), .id = std::to_string(i)}));
        writer.close();
        EXPECT_FALSE(writer.send({.data = "after close"}));
    });
    test::Client client;
    auto got = client.fetch((*server)->base_url() + "/events");
    producer.join();
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(find_header(got.headers, "Content-Type"), "text/event-stream");
    EXPECT_EQ(find_header(got.headers, "Mcp-Session-Id"), "s-1");
    auto events = data_of(got.body);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i)], "event " + std::to_string(i));
}

TEST(Sse, AClientThatLeavesEndsTheStream) {
    Streams streams;
    auto server = Server::start({}, streams.handler());
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    Writer writer = streams.wait_for_first();
    std::promise<void> ended;
    writer.on_end([&] { ended.set_value(); });
    ASSERT_TRUE(writer.send({.data = "first"}));
    EXPECT_NE(raw.read_until("data: first\n\n"), "");
    EXPECT_TRUE(writer.open());
    raw.close();
    EXPECT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(writer.open());
    EXPECT_FALSE(writer.send({.data = "nobody listens"}));
    // A callback given after the end runs at once.
    bool late = false;
    writer.on_end([&] { late = true; });
    EXPECT_TRUE(late);
}

TEST(Sse, KeepAliveCommentsFillTheSilence) {
    Streams streams;
    auto server = Server::start({}, streams.handler(20ms));
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto text = raw.read_until(": keep-alive\n\n");
    EXPECT_NE(text, "");
    EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos) << text;
}

TEST(Sse, OldClientsGetAPlainStreamEndedByClosing) {
    Streams streams;
    auto server = Server::start({}, streams.handler());
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    ASSERT_TRUE(raw.send("GET /events HTTP/1.0\r\n\r\n"));
    Writer writer = streams.wait_for_first();
    ASSERT_TRUE(writer.send({.data = "one"}));
    writer.close();
    auto text = raw.read_to_close();
    EXPECT_NE(text.find("\r\n\r\ndata: one\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("chunked"), std::string::npos) << text;
}

TEST(Sse, StoppingTheServerEndsStreams) {
    Streams streams;
    auto server = Server::start({}, streams.handler());
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    Writer writer = streams.wait_for_first();
    std::promise<void> ended;
    writer.on_end([&] { ended.set_value(); });
    ASSERT_TRUE(writer.send({.data = "before stop"}));
    (*server)->stop();
    EXPECT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready);
    auto text = raw.read_to_close();
    EXPECT_NE(text.find("data: before stop\n\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\n0\r\n\r\n")) << "the stream ends with its last chunk";
}

TEST(Sse, AReaderTooFarBehindIsDropped) {
    Streams streams;
    Options options;
    options.max_stream_backlog_bytes = 64 * 1024;
    auto server = Server::start(options, streams.handler());
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    int small = 4096;
    ::setsockopt(raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    Writer writer = streams.wait_for_first();
    // Shared with the callback, which may outlive a failed wait.
    auto ended = std::make_shared<std::promise<void>>();
    writer.on_end([ended] { ended->set_value(); });
    const std::string piece(16 * 1024, 'p');
    bool refused = false;
    // The client never reads: the socket buffers fill, then the backlog, then the stream ends.
    for (int i = 0; i < 1'000'000 && !refused; ++i) refused = !writer.send({.data = piece});
    EXPECT_TRUE(refused);
    EXPECT_EQ(ended->get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(Sse, AReaderTooFarBehindIsDroppedAtOnceWhileAWriteWaits) {
    // The writer pauses between events, so the connection has taken each one and is waiting on
    // a full socket when the backlog overflows: the stream must end then, not when that write's
    // deadline comes.
    Streams streams;
    Options options;
    options.max_stream_backlog_bytes = 64 * 1024;
    options.write_deadline = std::chrono::minutes(5);
    auto server = Server::start(options, streams.handler());
    ASSERT_TRUE(server) << server.error();
    test::RawConnection raw((*server)->port());
    ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    Writer writer = streams.wait_for_first();
    auto ended = std::make_shared<std::promise<void>>();
    writer.on_end([ended] { ended->set_value(); });
    const std::string piece(16 * 1024, 'p');
    bool refused = false;
    for (int i = 0; i < 100'000 && !refused; ++i) {
        refused = !writer.send({.data = piece});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(ended->get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(Sse, AStreamThatKeepsTheLatestSkipsWhatItsReaderMissedAndGoesOn) {
    constexpr int kEvents = 2000;
    const std::string padding(16 * 1024, 'p');
    auto event = [&](int i) { return format({.data = std::to_string(i) + " " + padding}); };
    // Eight kept, by their count or by their bytes: "last", a short piece, and 7 events fit in
    // the bytes of 8 events, and an eighth event no longer does.
    constexpr std::size_t kKept = 8;
    struct Case {
        std::string_view what;
        std::size_t pieces, bytes;
    };
    const Case cases[] = {
        {"by count", kKept, SIZE_MAX},
        {"by bytes", 1000, kKept * event(kEvents - 1).size()},
    };
    for (const Case& c : cases) {
        Streams streams;
        Options options;
        options.max_stream_backlog_bytes = 4 * 1024; // far below what is queued: it does not apply
        auto server = Server::start(options, streams.handler());
        ASSERT_TRUE(server) << server.error();
        test::RawConnection raw((*server)->port());
        ASSERT_TRUE(raw.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
        Writer writer = streams.wait_for_first();
        std::atomic<std::size_t> skipped{0};
        writer.stream()->keep_latest(c.pieces, c.bytes, [&](std::size_t n) { skipped += n; });
        // Every event goes to the streams as one shared text; none is copied for this one. Far
        // more than the sockets between the two hold, with a reader that reads nothing meanwhile.
        for (int i = 0; i < kEvents; ++i) {
            auto text = std::make_shared<const std::string>(event(i));
            ASSERT_TRUE(writer.stream()->write_shared(text)) << c.what << ": event " << i;
        }
        ASSERT_TRUE(writer.send({.data = "last"}));
        writer.close();
        // The reader, reading at last, gets what was on its way, a jump, the latest events, the end.
        const std::string text = raw.read_to_close();
        ASSERT_TRUE(text.ends_with("\r\n0\r\n\r\n")) << c.what << ": the stream ended with its last chunk";
        std::vector<int> got;
        for (const auto& data : data_of(text)) {
            if (data == "last")
                got.push_back(kEvents);
            else
                got.push_back(std::stoi(data.substr(0, data.find(' '))));
        }
        ASSERT_GE(got.size(), kKept + 1) << c.what;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) && std::adjacent_find(got.begin(), got.end()) == got.end())
            << c.what;
        // "last" is the latest piece of all: it and the 7 events before it were kept, and the one
        // before those was not (it went out before the reader stopped, or was skipped).
        for (std::size_t i = 0; i < kKept; ++i)
            EXPECT_EQ(got[got.size() - 1 - i], kEvents - static_cast<int>(i)) << c.what;
        EXPECT_LT(got[got.size() - 1 - kKept], kEvents - static_cast<int>(kKept)) << c.what;
        EXPECT_GT(skipped.load(), 0u) << c.what;
        EXPECT_EQ(got.size() + skipped.load(), static_cast<std::size_t>(kEvents) + 1)
            << c.what << ": each one sent or counted";
    }
}

} // namespace
} // namespace tavix::http::sse
