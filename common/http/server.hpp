#pragma once
// The HTTP/1.1 server core that every server of the code base stands on (doc/http.md).
//
// The server owns its I/O threads and calls the handler once per request with the whole
// request and a `Reply`. A handler answers through the reply, at once or later from any
// thread, or takes the connection over for a streamed response (server-sent events). The
// protocol machinery (Beast, Asio) stays inside server.cpp.
#include "common/expected.hpp"
#include "common/http/message.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavix::http {

// Defaults of the caps. Each server names its own where they differ.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;   // a request body is held whole in memory
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10; // request line and headers together
inline constexpr std::chrono::milliseconds kReadDeadline{30'000};     // from a request's first byte to its last
inline constexpr std::chrono::milliseconds kIdleTimeout{60'000};      // a kept-alive connection waiting for a request
inline constexpr std::chrono::milliseconds kWriteDeadline{30'000};    // one write to a client that does not read
// Connections without a complete request; at the cap newcomers wait in the listen backlog, and
// one seen waiting with nothing unread may be closed for them (doc/http.md).
inline constexpr std::size_t kMaxConnections = 256;
// A connection is closed to make room only this long after its acceptance or its last answer:
// a client that just connected is still sending its request.
inline constexpr std::chrono::milliseconds kMinEvictableAge{1'000};
// Connections with a complete request whose answer is not done (handled or written); beyond, a
// request is answered 503 before it reaches the handler. Standing streams count apart.
inline constexpr std::size_t kMaxWaitingConnections = 256;
// Standing streams (requests that `Options::opens_stream` names); beyond, the newest is refused
// with 503 and Retry-After, which tells its client when to ask again.
inline constexpr std::size_t kMaxStreams = 256;
inline constexpr std::chrono::seconds kStreamRetryAfter{5};
// Body bytes being read at once across a server's connections; a body that does not fit waits.
inline constexpr std::size_t kBodyBudgetBytes = std::size_t{64} << 20;
// Bodies announced below this are small: they may take the budget's reserve, so that they never
// wait behind large bodies (command arguments, MCP messages).
inline constexpr std::size_t kSmallBodyBytes = std::size_t{64} << 10;
// The part of the budget that only small bodies take (at most the budget less one largest body).
inline constexpr std::size_t kBodyReserveBytes = std::size_t{4} << 20;
// Every body is judged from kBodyRateGrace after its share was granted, and every grace after:
// it must have kept this rate (the usual floor of request-timeout modules), and, when its
// length is known, the rate it kept must bring the rest within the read deadline. Below, its
// share goes back and the request gets 408.
inline constexpr std::size_t kMinBodyBytesPerSecond = 500;
inline constexpr std::chrono::milliseconds kBodyRateGrace{2'000};
inline constexpr std::size_t kMaxStreamBacklogBytes = std::size_t{8} << 20; // queued for a slow stream reader
// One write of a stream carries at most this much of its queue (or one larger piece).
inline constexpr std::size_t kStreamBatchBytes = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kStopGrace{5'000}; // for answers in flight when stopping
inline constexpr std::size_t kHandlerStackBytes = std::size_t{8} << 20;

// Looks at a request's head (no body yet: `body` is empty) before anything of its body is read
// or reserved. None lets it through; a response is sent at once with `Connection: close`, the
// body is never read and the connection closes (after dropping what still arrives for a
// moment, so that the client reads the answer instead of a reset). Runs on an I/O thread: it
// must be quick and must not block.
using HeadCheck = std::function<std::optional<Response>(const Request& head)>;

// Why the core answers a request itself, before or instead of its handler.
enum class RefusalKind {
    Malformed,    // 400: not HTTP it can read
    HeadTimeout,  // 408: the head did not arrive within the head deadline
    ReadTimeout,  // 408: the request did not arrive within the read deadline
    SlowBody,     // 408: the body kept less than the least rate, or a rate that cannot finish it in time
    BodyTooLarge, // 413: announced or sent past max_body_bytes
    HeadTooLarge, // 431: past max_header_bytes
    WaitingFull,  // 503: every waiting slot is taken
    GaveWay,      // 503: its body gave way at the reading cap, or found no share in time
    StreamsFull,  // 503: every stream is taken (with Retry-After)
    Unsendable,   // 500: the handler's answer could not be sent
};

// One such answer. `reason` is the short text of the default answer ("request timeout");
// `detail` a sentence that names the rule ("request bodies are limited to 4 MiB"), for clients
// that show it to a person.
struct Refusal {
    int status = 503;
    RefusalKind kind = RefusalKind::WaitingFull;
    std::string reason;
    std::string detail;
    std::optional<std::chrono::seconds> retry_after;
};

// Makes the answer of a refusal; the core sets Connection itself. None: `default_refusal`.
using RefusalMaker = std::function<Response(const Refusal& refusal)>;
// A text/plain answer of the short reason and a line end, with Retry-After when it has one.
Response default_refusal(const Refusal& refusal);

// Names the requests that open a standing stream (a page's event stream) by their head, after
// the head check: they take none of the waiting slots but one of `max_streams`.
using StreamRule = std::function<bool(const Request& head)>;

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;     // 0: the system picks a free port; Server::port() tells which
    std::string name = "http";  // log area and thread names ("{name}-io-0", "{name}-handler-0")
    std::size_t io_threads = 1; // at least one
    // 0: the handler runs on an I/O thread and must return quickly (answering later from
    // elsewhere is fine). n > 0: handlers run on n threads of their own, with
    // `handler_stack_bytes` of stack each, and may block; requests beyond wait their turn.
    std::size_t handler_threads = 0;
    std::size_t handler_stack_bytes = kHandlerStackBytes;
    std::size_t max_body_bytes = kMaxBodyBytes;
    // At least `max_body_bytes`. A body announced by its length holds that much of the budget
    // while it is read; a chunked one holds `max_body_bytes`.
    std::size_t body_budget_bytes = kBodyBudgetBytes;
    // Bodies announced below `small_body_bytes` may take the whole budget; larger and chunked
    // ones leave `body_reserve_bytes` of it (less when the budget holds no more than one
    // largest body and the reserve).
    std::size_t small_body_bytes = kSmallBodyBytes;
    std::size_t body_reserve_bytes = kBodyReserveBytes;
    // The least rate of every body, and what it must keep to arrive within the read deadline,
    // judged from `body_rate_grace` after its grant.
    std::size_t min_body_bytes_per_second = kMinBodyBytesPerSecond;
    std::chrono::milliseconds body_rate_grace = kBodyRateGrace;
    std::size_t max_header_bytes = kMaxHeaderBytes;
    std::chrono::milliseconds read_deadline = kReadDeadline;
    // From a head's first byte to its end; none: the read deadline alone bounds it.
    std::optional<std::chrono::milliseconds> head_deadline;
    HeadCheck head_check;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    std::chrono::milliseconds write_deadline = kWriteDeadline;
    std::size_t max_connections = kMaxConnections;
    std::chrono::milliseconds min_evictable_age = kMinEvictableAge;
    std::size_t max_waiting_connections = kMaxWaitingConnections;
    // Requests that open a standing stream, and how many may be open at once; past them the
    // newest is refused, told to ask again after `stream_retry_after`.
    StreamRule opens_stream;
    std::size_t max_streams = kMaxStreams;
    std::chrono::seconds stream_retry_after = kStreamRetryAfter;
    // The answer of every refusal of the core; none: default_refusal.
    RefusalMaker refusal;
    std::size_t max_stream_backlog_bytes = kMaxStreamBacklogBytes;
    std::chrono::milliseconds stop_grace = kStopGrace;
};

// The deadlines of `options` for a read deadline of `read`: the head deadline and the rate's
// grace shrink with it (tests of a whole program shorten a server's deadlines so).
void scale_deadlines(Options& options, std::chrono::milliseconds read);

// A response sent piece by piece (chunked for HTTP/1.1). The connection closes after it.
// Every member may be called from any thread.
class Stream {
public:
    virtual ~Stream() = default;

    // Queues bytes for the client. False once the stream has ended: the client went away,
    // close() was called, the server is stopping, or the client fell more than the backlog
    // cap behind (which ends the stream, unless it keeps the latest pieces).
    virtual bool write(std::string bytes) = 0;
    // The same for bytes shared with other streams: the stream keeps the pointer, never a copy.
    virtual bool write_shared(std::shared_ptr<const std::string> bytes) { return write(*bytes); }
    // From now on a reader that falls behind does not end the stream: it keeps the latest
    // `pieces` writes queued, of `bytes` at most together (the newest one always), and drops
    // the older ones unsent. `skipped` is told, on a server thread, how many were dropped since
    // it was last told, when the stream writes again.
    virtual void keep_latest(std::size_t pieces, std::size_t bytes, std::function<void(std::size_t skipped)> skipped) {
        (void)pieces;
        (void)bytes;
        (void)skipped;
    }
    // Ends the stream after what was queued.
    virtual void close() = 0;
    virtual bool open() const = 0;
    // `callback` runs once when the stream ends for whatever reason, on a server thread (or
    // at once on the caller's when it has ended already). One callback per stream.
    virtual void on_end(std::function<void()> callback) = 0;
    // Writes `bytes` whenever nothing was written for `every` (keep-alive comments).
    virtual void heartbeat(std::chrono::milliseconds every, std::string bytes) = 0;
};

namespace detail {
struct Exchange;
}

// How a handler answers one request: exactly once, by send() or stream(), from any thread.
// A reply dropped without either answers 500, so every request settles.
class Reply {
public:
    explicit Reply(std::shared_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void send(Response response) &&;
    // `callback` runs once, on a server thread, when the client goes before the answer is sent
    // (the connection reset or failing, a half-close that `on_half_close` counts as going, or
    // the handler's `departer`). Call it before send() or stream().
    void on_departure(std::function<void()> callback);
    // `leave` runs once, on a server thread, when the client shuts its side of the connection
    // while the answer is pending (it may still read): true counts the client as gone now;
    // false, or no callback, keeps its slot and answers it when the answer comes (with
    // `Connection: close`). Call it before send() or stream().
    void on_half_close(std::function<bool()> leave);
    // A call for any thread that counts the client as gone, while the answer is pending: the
    // connection closes without an answer and the departure callback runs.
    std::function<void()> departer() const;
    // Starts a streamed response with this status and these headers; the returned stream
    // carries the body.
    std::shared_ptr<Stream> stream(int status, Headers headers) &&;

    bool settled() const { return exchange_ == nullptr; }

private:
    std::shared_ptr<detail::Exchange> exchange_;
};

using Handler = std::function<void(Request, Reply)>;

// A handler from a function that answers at once.
Handler answer_with(std::function<Response(const Request&)> respond);

class Server {
public:
    // Binds, listens and starts the threads. Errors: "listen on {address}:{port}: {error}",
    // "invalid address {address}", or a thread that cannot start.
    [[nodiscard]] static Result<std::unique_ptr<Server>> start(Options options, Handler handler);

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server(); // stop()

    std::uint16_t port() const;
    const std::string& address() const;
    // "http://127.0.0.1:PORT" ("http://[::1]:PORT" for IPv6).
    std::string base_url() const;

    // Stops accepting, closes idle connections, ends streams, gives answers in flight up to
    // `stop_grace`, then closes whatever is left and joins every thread. A handler still
    // running is waited for: handlers must return. Idempotent.
    void stop();

    // Connections open now (for tests and diagnostics).
    std::size_t open_connections() const;

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tavix::http
