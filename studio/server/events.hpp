#pragma once
// The event outbox of served mode: every event of the shared context gets a number, the last
// 512 are kept for replay, and each is relayed to every open event stream (GET /api/events).
// A page that reconnects with Last-Event-ID gets what it missed from the buffer first, then
// the live events, with no gap and no event twice.
#include "common/http/server.hpp"
#include "common/json/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::server::events {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

struct Stamped {
    std::uint64_t id = 0;
    std::string name;
    json::Json payload;
};

// Room of the replay buffer, and of the queue of a page that reads more slowly than events come:
// past it the page loses its oldest events, "[events] a client fell <n> events behind".
inline constexpr std::size_t kReplayRoom = 512;
// The bytes of event text that the replay buffer, and each page's queue, keep at most (the
// newest event always): events carry what changed, and a workspace's name may be megabytes.
inline constexpr std::size_t kReplayBytes = std::size_t{8} << 20;

// "id: N\nevent: NAME\ndata: COMPACT-JSON\n\n".
std::string sse(const Stamped& event);

// The value of Last-Event-ID when it is a decimal number (an optional leading "+") that fits
// 64 bits and every byte is printable; none otherwise.
std::optional<std::uint64_t> last_event_id(const http::Request& request);

class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    // An outbox that relays what `publish` is given (tests, and the relay thread of start()).
    static std::shared_ptr<Outbox> create();
    // Subscribes to the context's events and starts the relay thread "tavix-studio-events".
    // Error: "event outbox thread: <reason>".
    [[nodiscard]] static Result<std::shared_ptr<Outbox>> start(const Ctx& ctx);

    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Numbers the event, keeps it for replay (the oldest go past kReplayRoom or kReplayBytes)
    // and writes it to every open stream.
    void publish(std::string name, json::Json payload);
    // Every buffered event numbered above `after`, oldest first; nothing without `after`.
    std::vector<Stamped> replay(std::optional<std::uint64_t> after) const;

    // Takes the stream over: the backlog after `after`, then every live event. Both happen
    // under the outbox's lock, so the seam has no gap and no event twice. Every stream is given
    // the same text of an event, made once; one that falls behind keeps the latest kReplayRoom
    // events of kReplayBytes at most.
    void attach(std::shared_ptr<http::Stream> stream, std::optional<std::uint64_t> after);
    // Streams open now.
    std::size_t receivers() const;

private:
    Outbox() = default;
    struct Subscriber {
        std::shared_ptr<http::Stream> stream;
        std::uint64_t floor = 0; // the last id this stream was sent
    };

    struct Kept {
        Stamped event;
        std::shared_ptr<const std::string> text; // sse(event), shared by every stream that sends it
    };

    mutable std::mutex mutex_;
    std::deque<Kept> buffer_;
    std::size_t buffer_bytes_ = 0; // of the texts in buffer_
    std::vector<Subscriber> subscribers_;
    std::uint64_t next_id_ = 1;
    void detach(const http::Stream* stream);

    std::thread relay_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

// The body of GET /api/attached: {"attached":true} while a stream is open.
std::string attachment(const Outbox& outbox);

// The response headers of the event stream.
http::Headers stream_headers();

// A comment line this often on a quiet stream keeps proxies and browsers from dropping it.
inline constexpr std::chrono::milliseconds kKeepAlive{15'000};
// ": keep-alive\n\n".
std::string keep_alive_comment();

} // namespace tavix::studio::server::events
