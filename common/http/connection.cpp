#include "common/http/server_impl.hpp"

#include "common/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tavix::http::detail {

namespace bhttp = boost::beast::http;

namespace {

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Reads a request straight into the handlers' form. Beast's own message type would regroup
// repeated header fields; this keeps them in the order they came.
class RequestParser final : public bhttp::basic_parser<true> {
public:
    Request request;
    bool expects_continue = false;
    bool head = false;

private:
    void on_request_impl(bhttp::verb method, beast::string_view method_text, beast::string_view target, int version,
                         error_code&) override {
        request.method = text(method_text);
        request.target = text(target);
        request.version = static_cast<unsigned>(version);
        head = method == bhttp::verb::head;
    }
    void on_response_impl(int, beast::string_view, int, error_code& ec) override { ec = bhttp::error::bad_method; }
    void on_field_impl(bhttp::field name, beast::string_view name_text, beast::string_view value,
                       error_code&) override {
        request.headers.push_back({text(name_text), text(value)});
        if (name == bhttp::field::expect && iequals(text(value), "100-continue")) expects_continue = true;
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        // Checked against the body cap already; memory is taken only as the body arrives.
        if (length) announced_ = static_cast<std::size_t>(*length);
    }
    std::size_t on_body_impl(beast::string_view body, error_code&) override {
        append(body);
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
        append(body);
        return body.size();
    }
    // Doubles as the body grows, never past the announced length.
    void append(beast::string_view piece) {
        std::string& body = request.body;
        const std::size_t need = body.size() + piece.size();
        if (need > body.capacity()) {
            std::size_t next = std::max(need, body.capacity() * 2);
            if (announced_) next = std::max(need, std::min(next, *announced_));
            body.reserve(next);
        }
        body.append(piece.data(), piece.size());
    }
    void on_finish_impl(error_code&) override {}

    std::optional<std::size_t> announced_;
};

constexpr std::string_view kCrlf = "\r\n";

// "4 MiB", "64 KiB", "1 byte", "300 bytes".
std::string bytes_text(std::size_t n) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = kKiB * 1024;
    if (n >= kMiB && n % kMiB == 0) return fmt::format("{} MiB", n / kMiB);
    if (n >= kKiB && n % kKiB == 0) return fmt::format("{} KiB", n / kKiB);
    return fmt::format("{} byte{}", n, n == 1 ? "" : "s");
}

// "30 s", "2.5 s"; whole seconds from ten on.
std::string seconds_text(std::chrono::milliseconds t) {
    const auto ms = t.count();
    if (ms % 1000 == 0 || ms >= 10'000) return fmt::format("{} s", (ms + 500) / 1000);
    return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000);
}

// A body's share of the budget, given back however its reading ends.
struct BudgetShare {
    Server::Impl& server;
    std::shared_ptr<BudgetTicket> ticket;
    BudgetShare(Server::Impl& s, std::shared_ptr<BudgetTicket> t) : server(s), ticket(std::move(t)) {}
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { server.give_back(ticket); }
};

} // namespace

std::string unsendable(const Response& r) {
    if (r.status < 200 || r.status > 999) return fmt::format("status {} is not a final status", r.status);
    for (const auto& h : r.headers) {
        if (!valid_header_name(h.name)) return fmt::format("header name \"{}\" is not a token", h.name);
        if (!valid_header_value(h.value)) return fmt::format("header {} has a line break or NUL in its value", h.name);
    }
    return "";
}

bool core_header(std::string_view name) {
    return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection");
}

Response refusal(int status, std::string_view text) {
    return Response::text(status, std::string(text) + "\n");
}

std::function<void(std::exception_ptr)> log_escape(std::string area) {
    return [area = std::move(area)](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log(area, "connection abandoned: {}", e.what());
        } catch (...) {
            log(area, "connection abandoned by a non-standard exception");
        }
    };
}

void StreamImpl::poke() {
    gate_->dispatch(connection_, [](Connection& c) { c.wake(); });
}

void StreamImpl::drop() {
    gate_->dispatch(connection_, [](Connection& c) { c.drop_stream(); });
}

asio::awaitable<void> Connection::run() {
    auto self = shared_from_this();
    const Options& options = server_.options;
    bool first = true;
    while (!stopping_) {
        phase_ = Phase::Waiting;
        allow_eviction();
        if (holds_waiting_slot_) {
            holds_waiting_slot_ = false;
            server_.end_waiting(*this);
        }
        if (buffer_.size() == 0) {
            // A new connection gets the read deadline for its first request; a kept-alive
            // one the idle timeout.
            arm(first ? options.read_deadline : options.idle_timeout);
            const error_code ec = co_await fill(kReadChunk);
            disarm();
            // Gone, idle too long, closed to make room or stopping: nothing is owed.
            if (ec || evicted()) break;
        }
        first = false;

        phase_ = Phase::Reading;
        // One deadline for the whole request; a head deadline ends it sooner while the head
        // is read.
        request_end_ = Clock::now() + options.read_deadline;
        const bool head_bound = options.head_deadline && *options.head_deadline < options.read_deadline;
        arm(head_bound ? *options.head_deadline : options.read_deadline);
        timeout_kind_ = head_bound ? RefusalKind::HeadTimeout : RefusalKind::ReadTimeout;
        RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
        // The announced length is held to the cap once the head has passed its check.
        parser.body_limit(boost::none);
        const error_code hec = co_await read_message(parser, true);
        if (evicted()) break;
        if (hec) {
            co_await refuse_read(hec);
            break;
        }
        timeout_kind_ = RefusalKind::ReadTimeout;
        if (head_bound) extend(request_end_);
        parser.request.peer = peer_;
        const bool head = parser.head;
        const unsigned version = parser.request.version;

        if (options.head_check) {
            if (!keep()) break;
            if (auto refused = options.head_check(parser.request)) {
                phase_ = Phase::Writing;
                (void)co_await write_response(std::move(*refused), version, false, head);
                co_await linger();
                break;
            }
        }
        const auto length = parser.content_length();
        if (length && *length > options.max_body_bytes) {
            co_await refuse(RefusalKind::BodyTooLarge);
            co_await linger();
            break;
        }
        parser.body_limit(static_cast<std::uint64_t>(options.max_body_bytes));

        if (!parser.is_done()) {
            // The share is taken before the body is read, so that bodies in progress never
            // hold more than the budget, and a body waiting for its share reads nothing.
            const std::size_t share = length ? static_cast<std::size_t>(*length) : options.max_body_bytes;
            BudgetShare budget(server_, server_.ask_budget(share, weak_from_this()));
            bool waited = false;
            // A body waiting for its share or being read may give way at the reading cap, the
            // slowest first: it is answered 503, since its request may be whole in the socket.
            body_received_.store(0);
            body_since_ticks_.store(Clock::now().time_since_epoch().count());
            allow_eviction();
            budget_waiting_ = true;
            while (!server_.granted(*budget.ticket) && !evicted() && !timed_out_ && !stopping_ && !forced_) {
                waited = true;
                co_await wait_for_wake(Clock::time_point::max());
            }
            budget_waiting_ = false;
            if (!server_.granted(*budget.ticket)) {
                if (stopping_ || forced_) break;
                co_await refuse(RefusalKind::GaveWay);
                co_await linger();
                break;
            }
            // A client that closed its side while its body waited for a share, and did not send
            // all of it, has gone: the body cannot end.
            if (waited && peer_closed()) {
                error_code aec;
                const std::size_t there = buffer_.size() + socket_.available(aec);
                if (aec || !length || there < *length) break;
            }
            error_code ec;
            if (parser.request.version == 11 && parser.expects_continue) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [wec, wn] = co_await asio::async_write(socket_, asio::buffer(kContinue), use_tuple);
                ec = wec;
            }
            if (!ec) {
                reading_body_ = true;
                body_bytes_ = buffer_.size();
                body_received_.store(body_bytes_);
                body_since_ = Clock::now();
                body_since_ticks_.store(body_since_.time_since_epoch().count());
                body_length_ = length ? std::optional<std::size_t>(static_cast<std::size_t>(*length)) : std::nullopt;
                pace_body();
                ec = co_await read_message(parser, false);
                stop_pacing();
                reading_body_ = false;
            }
            body_since_ticks_.store(-1);
            if (evicted()) {
                co_await refuse(RefusalKind::GaveWay);
                co_await linger();
                break;
            }
            if (ec) {
                co_await refuse_read(ec);
                break;
            }
        }
        disarm();
        if (!keep()) break;

        const bool keep_alive = parser.keep_alive();
        Request request = std::move(parser.request);
        const bool stream_request = options.opens_stream && options.opens_stream(request);
        if (!server_.begin_waiting(*this, stream_request)) {
            // Every slot of its kind is taken: the handler never sees this request.
            phase_ = Phase::Writing;
            co_await refuse(stream_request ? RefusalKind::StreamsFull : RefusalKind::WaitingFull);
            co_await linger();
            break;
        }
        holds_waiting_slot_ = true;

        phase_ = Phase::Handling;
        settled_ = false;
        half_closed_ = false;
        response_.reset();
        stream_.reset();
        exchange_ =
            std::make_shared<detail::Exchange>(server_.gate, weak_from_this(), options.max_stream_backlog_bytes);
        server_.dispatch(std::move(request), Reply(exchange_));
        if (!settled_) {
            watching_ = true;
            watch_while_waiting(++watch_round_);
        }
        while (!settled_ && !forced_ && !client_gone_) co_await wait_for_wake(Clock::time_point::max());
        if (watching_) {
            watching_ = false;
            error_code ignored;
            socket_.cancel(ignored);
        }
        if (client_gone_ && !settled_) exchange_->depart();
        exchange_.reset();
        // Gone or forced: the handler's answer, should it come, is dropped.
        if (!settled_ || client_gone_) break;

        if (stream_) {
            co_await stream_out(version);
            break;
        }
        phase_ = Phase::Writing;
        // A client that shut its side sends nothing more: the answer ends the connection.
        bool keep = keep_alive && !stopping_ && !half_closed_;
        for (const auto& h : response_->headers)
            if (iequals(h.name, "Connection") && iequals(h.value, "close")) keep = false;
        const error_code wec = co_await write_response(std::move(*response_), version, keep, head);
        response_.reset();
        if (wec || !keep) break;
        restart_age();
    }
    done_ = true;
    // A deadline left armed by a way out above would keep the connection until it fires.
    disarm();
    stop_pacing();
    if (stream_) stream_->finish();
    close_socket();
}

asio::awaitable<error_code> Connection::fill(std::size_t size) {
    for (;;) {
        error_code ec;
        const std::size_t n = socket_.read_some(buffer_.prepare(size), ec);
        if (!ec) {
            buffer_.commit(n);
            if (reading_body_) {
                body_bytes_ += n;
                body_received_.store(body_bytes_, std::memory_order_relaxed);
            }
            co_return ec;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
        // A deadline, a pace check, an eviction or a stop that fired while this coroutine was
        // between waits cancelled nothing: it must not wait on the socket now.
        if (timed_out_ || stopping_ || evicted()) co_return asio::error::operation_aborted;
        // Everything that came is read: only here may it be judged idle.
        idle_ = true;
        auto [wec] = co_await socket_.async_wait(tcp::socket::wait_read, use_tuple);
        idle_ = false;
        if (wec) co_return wec;
    }
}

template <typename Parser> asio::awaitable<error_code> Connection::read_message(Parser& parser, bool header_only) {
    // Beast's own read loop, with reads that try the socket before waiting on it: a connection
    // waits on its socket only with every byte that came parsed, which is what judge() looks at.
    parser.eager(!header_only);
    const std::size_t size = header_only ? kReadChunk : kBodyReadChunk;
    for (;;) {
        if (header_only ? parser.is_header_done() : parser.is_done()) co_return error_code{};
        if (buffer_.size() > 0) {
            error_code ec;
            const std::size_t used = parser.put(buffer_.data(), ec);
            buffer_.consume(used);
            if (!ec && used > 0) continue;
            if (ec && ec != bhttp::error::need_more) co_return ec;
        }
        const error_code ec = co_await fill(size);
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return error_code(bhttp::error::end_of_stream);
            error_code at_end;
            parser.put_eof(at_end);
            if (at_end) co_return at_end;
            continue;
        }
        if (ec) co_return ec;
    }
}

void Connection::judge(std::int64_t seen) {
    error_code ec;
    const bool nothing_unread = idle_ && socket_.available(ec) == 0 && !ec;
    if ((nothing_unread || budget_waiting_ || (!idle_ && peer_closed() && socket_.available(ec) == 0)) && seen >= 0 &&
        evictable_since_.compare_exchange_strong(seen, kEvicted)) {
        server_.claimed();
        // A connection waiting on its socket ends without a word; one waiting for its share
        // answers 503 (run()).
        error_code ignored;
        socket_.cancel(ignored);
        wake();
        return;
    }
    server_.judged();
}

void Connection::pace_body() {
    const std::uint64_t generation = ++pace_generation_;
    pace_.expires_after(server_.options.body_rate_grace);
    pace_.async_wait([self = shared_from_this(), generation](error_code ec) {
        if (!ec) self->check_pace(generation);
    });
}

void Connection::check_pace(std::uint64_t generation) {
    if (generation != pace_generation_ || !reading_body_) return;
    const Options& options = server_.options;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - body_since_).count();
    const double got = static_cast<double>(body_bytes_);
    const double rate = elapsed > 0 ? got / elapsed : got;
    const double floor = static_cast<double>(options.min_body_bytes_per_second);
    std::string why;
    if (rate < floor) {
        why = fmt::format("the body arrived at {} a second; the server reads a body at no less than {} a second",
                          bytes_text(static_cast<std::size_t>(rate)), bytes_text(options.min_body_bytes_per_second));
    } else if (body_length_ && body_bytes_ < *body_length_) {
        // At the rate it kept, can the rest arrive before the request's deadline?
        const double rest = static_cast<double>(*body_length_ - body_bytes_);
        const double left = std::max(0.0, std::chrono::duration<double>(request_end_ - now).count());
        if (rate * left < rest) {
            why = fmt::format("the body arrived at {} a second; at that rate its {} would take {}, and a request "
                              "has {} to arrive",
                              bytes_text(static_cast<std::size_t>(rate)), bytes_text(*body_length_),
                              seconds_text(std::chrono::milliseconds(static_cast<std::int64_t>(
                                  rate > 0 ? static_cast<double>(*body_length_) / rate * 1000 : 1e12))),
                              seconds_text(options.read_deadline));
        }
    }
    if (!why.empty()) {
        // The share goes back with the 408, to the next body.
        timed_out_ = true;
        timeout_kind_ = RefusalKind::SlowBody;
        slow_body_ = std::move(why);
        error_code ignored;
        socket_.cancel(ignored);
        wake();
        return;
    }
    pace_.expires_after(options.body_rate_grace);
    pace_.async_wait([self = shared_from_this(), generation](error_code ec) {
        if (!ec) self->check_pace(generation);
    });
}

namespace {

int tcp_state(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_state;
}

} // namespace

bool Connection::peer_closed() {
    const int state = tcp_state(socket_.native_handle());
    return state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_CLOSE;
}

bool Connection::peer_reset() {
    const int state = tcp_state(socket_.native_handle());
    return state == TCP_CLOSE || state < 0;
}

Refusal Connection::refusal_of(RefusalKind kind) const {
    const Options& o = server_.options;
    switch (kind) {
    case RefusalKind::Malformed:
        return {400, kind, "bad request", "the request is not HTTP this server can read", std::nullopt};
    case RefusalKind::HeadTimeout:
        return {408, kind, "request timeout",
                fmt::format("the request's head did not arrive within {}",
                            seconds_text(o.head_deadline.value_or(o.read_deadline))),
                std::nullopt};
    case RefusalKind::ReadTimeout:
        return {408, kind, "request timeout",
                fmt::format("the request did not arrive within {}", seconds_text(o.read_deadline)), std::nullopt};
    case RefusalKind::SlowBody:
        return {408, kind, "request timeout", slow_body_, std::nullopt};
    case RefusalKind::BodyTooLarge:
        return {413, kind, "request body too large",
                fmt::format("request bodies are limited to {}", bytes_text(o.max_body_bytes)), std::nullopt};
    case RefusalKind::HeadTooLarge:
        return {431, kind, "request header too large",
                fmt::format("request heads are limited to {}", bytes_text(o.max_header_bytes)), std::nullopt};
    case RefusalKind::WaitingFull:
        return {503, kind, "server busy",
                fmt::format("the server is busy: {} requests already wait for their answers; try again",
                            o.max_waiting_connections),
                std::nullopt};
    case RefusalKind::GaveWay:
        return {503, kind, "server busy", "the server is busy; try again", std::nullopt};
    case RefusalKind::StreamsFull:
        return {503, kind, "server busy",
                fmt::format("the server holds {} streams, as many as it may; try again in {}", o.max_streams,
                            seconds_text(o.stream_retry_after)),
                o.stream_retry_after};
    case RefusalKind::Unsendable:
        return {500, kind, "internal server error", "the server made an answer it could not send", std::nullopt};
    }
    return {500, RefusalKind::Unsendable, "internal server error", "", std::nullopt};
}

asio::awaitable<void> Connection::refuse_read(const error_code& ec) {
    if (timed_out_) {
        co_await refuse(timeout_kind_);
        // A body refused for its pace is still on its way.
        if (timeout_kind_ == RefusalKind::SlowBody) co_await linger();
    } else if (ec == bhttp::error::body_limit) {
        co_await refuse(RefusalKind::BodyTooLarge);
        co_await linger();
    } else if (ec == bhttp::error::header_limit) {
        co_await refuse(RefusalKind::HeadTooLarge);
        co_await linger();
    } else if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
               ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
               ec == asio::error::broken_pipe) {
        // The client left mid-request, or the server is stopping: nobody to answer.
    } else {
        co_await refuse(RefusalKind::Malformed);
        co_await linger();
    }
}

void Connection::watch_while_waiting(std::uint64_t round) {
    // Waits for the socket to change without reading it: a wait ends on the next arrival only,
    // so bytes of a pipelined request, left in the socket for their turn, wake it once and the
    // next wait waits past them for what comes after (more of them, the end, a reset). The
    // state of the connection tells which. A plain handler, not a coroutine: this runs once
    // per request.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), round](error_code ec) {
        if (!self->watching_ || round != self->watch_round_) return;
        if (ec || self->peer_reset()) return self->client_left();
        if (self->peer_closed()) return self->client_half_closed();
        self->watch_while_waiting(round);
    });
    // An end that came before this wait was armed has no arrival left to wake it.
    if (peer_reset())
        client_left();
    else if (peer_closed())
        client_half_closed();
}

void Connection::client_left() {
    if (!watching_) return;
    // A reset or a failing socket: nobody waits for the answer any more.
    watching_ = false;
    client_gone_ = true;
    error_code ignored;
    socket_.cancel(ignored);
    wake();
}

void Connection::client_half_closed() {
    if (!watching_) return;
    // The socket reads as ready from now on, and a client that closed fully looks the same
    // until something is written to it: the watch ends here, and the answer's write tells.
    watching_ = false;
    half_closed_ = true;
    if (!exchange_ || !exchange_->half_close()) return;
    client_gone_ = true;
    error_code ignored;
    socket_.cancel(ignored);
    wake();
}

asio::awaitable<error_code> Connection::write_response(Response response, unsigned version, bool keep_alive,
                                                       bool head) {
    if (auto why = unsendable(response); !why.empty()) {
        log(server_.options.name, "answered 500 instead of an unsendable response: {}", why);
        response = server_.refusal_answer(refusal_of(RefusalKind::Unsendable));
        keep_alive = false;
    }
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(response.status));
    for (auto& h : response.headers)
        if (!core_header(h.name)) res.insert(h.name, h.value);
    res.keep_alive(keep_alive);
    // These statuses carry no body.
    if (response.status == 204 || response.status == 304) response.body.clear();
    res.body() = std::move(response.body);
    res.prepare_payload();

    arm(server_.options.write_deadline);
    error_code ec;
    if (head) {
        bhttp::response_serializer<bhttp::string_body> serializer(res);
        auto [wec, n] = co_await bhttp::async_write_header(socket_, serializer, use_tuple);
        ec = wec;
    } else {
        auto [wec, n] = co_await bhttp::async_write(socket_, res, use_tuple);
        ec = wec;
    }
    disarm();
    co_return ec;
}

asio::awaitable<void> Connection::refuse(RefusalKind kind) {
    (void)co_await write_response(server_.refusal_answer(refusal_of(kind)), 11, false, false);
}

asio::awaitable<void> Connection::linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerTime);
    char buf[4096];
    std::size_t dropped = 0;
    while (dropped < kLingerBytes) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), use_tuple);
        if (ec) break;
        dropped += n;
    }
    disarm();
}

asio::awaitable<void> Connection::watch_for_departure() {
    auto self = shared_from_this();
    // A streaming client has nothing more to say: whatever it sends is dropped, and the
    // read ends when it closes or resets the connection.
    char buf[1024];
    for (;;) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), use_tuple);
        if (ec) break;
    }
    client_gone_ = true;
    wake();
}

asio::awaitable<void> Connection::stream_out(unsigned version) {
    phase_ = Phase::Streaming;
    const bool chunked = version == 11;
    Response head{stream_status_, std::move(stream_headers_), {}};
    if (auto why = unsendable(head); !why.empty()) {
        log(server_.options.name, "answered 500 instead of an unsendable stream: {}", why);
        stream_->finish();
        (void)co_await write_response(server_.refusal_answer(refusal_of(RefusalKind::Unsendable)), version, false,
                                      false);
        co_return;
    }
    // The head alone, through the same serializer type as a HEAD answer: one writer compiled.
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(head.status));
    for (auto& h : head.headers)
        if (!core_header(h.name)) res.insert(h.name, h.value);
    res.keep_alive(false);
    if (chunked) res.chunked(true);
    bhttp::response_serializer<bhttp::string_body> serializer(res);
    arm(server_.options.write_deadline);
    auto [hec, hn] = co_await bhttp::async_write_header(socket_, serializer, use_tuple);
    disarm();
    if (hec) co_return;

    asio::co_spawn(socket_.get_executor(), watch_for_departure(), log_escape(server_.options.name));
    if (stopping_) stream_->close();

    Clock::time_point last_write = Clock::now();
    for (;;) {
        auto taken = stream_->take();
        if (!taken.pieces.empty() && !taken.dropped) {
            // The pieces go out where they are, shared with the other streams that carry them.
            std::vector<std::array<char, 20>> sizes(chunked ? taken.pieces.size() : 0);
            std::vector<asio::const_buffer> out;
            out.reserve(taken.pieces.size() * 3);
            for (std::size_t i = 0; i < taken.pieces.size(); ++i) {
                const std::string& piece = *taken.pieces[i];
                if (chunked) {
                    const auto end = fmt::format_to_n(sizes[i].data(), sizes[i].size(), "{:x}\r\n", piece.size()).out;
                    out.push_back(asio::buffer(sizes[i].data(), static_cast<std::size_t>(end - sizes[i].data())));
                }
                out.push_back(asio::buffer(piece));
                if (chunked) out.push_back(asio::buffer(kCrlf));
            }
            arm(server_.options.write_deadline);
            auto [ec, n] = co_await asio::async_write(socket_, out, use_tuple);
            disarm();
            if (ec) break;
            last_write = Clock::now();
            continue;
        }
        if (taken.dropped || client_gone_ || forced_) break;
        if (taken.closing) {
            if (chunked) {
                static constexpr std::string_view kLastChunk = "0\r\n\r\n";
                arm(server_.options.write_deadline);
                (void)co_await asio::async_write(socket_, asio::buffer(kLastChunk), use_tuple);
                disarm();
            }
            break;
        }
        if (taken.heartbeat_every.count() > 0 && !taken.heartbeat_bytes.empty()) {
            const auto due = last_write + taken.heartbeat_every;
            if (Clock::now() >= due) {
                (void)stream_->write(std::move(taken.heartbeat_bytes));
                continue;
            }
            co_await wait_for_wake(due);
        } else {
            co_await wait_for_wake(Clock::time_point::max());
        }
    }
    stream_->finish();
}

} // namespace tavix::http::detail
