#pragma once
// Inside the server core, shared by its .cpp files and nothing else: Beast and Asio stay here.
#include "common/http/server.hpp"
#include "common/thread/large_stack.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace tavix::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <typename S> std::string text(const S& s) {
    return std::string(s.data(), s.size());
}

// Bytes asked of the socket for one read of a head, and of a body.
inline constexpr std::size_t kReadChunk = 16 * 1024;
inline constexpr std::size_t kBodyReadChunk = 64 * 1024;
// After refusing a request the core reads and drops what the client still sends, so that
// closing does not reset the connection before the client has read the refusal; this long
// and this much at most.
inline constexpr std::chrono::milliseconds kLingerTime{1'000};
inline constexpr std::size_t kLingerBytes = std::size_t{1} << 20;
// A connection told to close at once after the grace period gets this long to be gone.
inline constexpr std::chrono::milliseconds kForceWait{2'000};
// A connection judged busy at the reading cap is judged again this long after at the soonest.
inline constexpr std::chrono::milliseconds kJudgeAgain{50};
// The accept loop pauses this long when the system refuses a connection (out of handles).
inline constexpr std::chrono::milliseconds kAcceptRetry{50};
inline constexpr std::size_t kIoStackBytes = std::size_t{8} << 20;

class Connection;

// One request's share of its server's body budget. Its fields change under the server's
// budget lock only.
struct BudgetTicket {
    std::size_t bytes = 0;
    bool large = false; // may not take the budget's reserve
    bool granted = false;
    bool abandoned = false; // the request left the queue before its turn
    std::weak_ptr<Connection> connection;
};

// The way from other threads onto a connection's strand. Closed before the io_context goes,
// so that a reply or stream that outlives the server never touches it.
struct Gate {
    std::mutex mutex;
    bool open = true;

    template <typename F> bool dispatch(const std::weak_ptr<Connection>& weak, F&& f);
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

// The reason a handler's response cannot be sent as given, or "" when it can.
std::string unsendable(const Response& r);
// Headers the core writes itself, whatever the handler put there.
bool core_header(std::string_view name);
// A short text/plain refusal ("bad request\n").
Response refusal(int status, std::string_view text);
// The completion of every coroutine the core spawns: nothing escapes into the io_context.
std::function<void(std::exception_ptr)> log_escape(std::string area);

// The threads that run blocking handlers, and their queue.
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::unique_ptr<thread::ScopedThreads> threads;

    [[nodiscard]] Status start(std::size_t n, std::size_t stack_bytes, const std::string& name);
    // False when the pool is stopping; the job is dropped then (its reply answers 500).
    bool submit(std::function<void()> job);
    // Drops what waits, then joins the threads (after the jobs they run now).
    void stop();

private:
    void loop();
};

// One request's answer on its way from the handler to the connection.
struct Exchange {
    Exchange(std::shared_ptr<Gate> g, std::weak_ptr<Connection> c, std::size_t cap)
        : gate(std::move(g)), connection(std::move(c)), backlog_cap(cap) {}

    std::shared_ptr<Gate> gate;
    std::weak_ptr<Connection> connection;
    std::size_t backlog_cap;

    void settle(Response response);
    std::shared_ptr<Stream> start_stream(int status, Headers headers);

    // The client went before the answer: the departure callback runs once.
    void depart();
    void on_departure(std::function<void()> callback);
    // The client shut its side: whether it counts as gone.
    bool half_close();
    void on_half_close(std::function<bool()> leave);

private:
    std::mutex mutex_;
    bool departed_ = false;
    std::function<void()> departure_;
    std::function<bool()> half_close_;
};

class StreamImpl final : public Stream {
public:
    using Piece = std::shared_ptr<const std::string>;

    StreamImpl(std::shared_ptr<Gate> gate, std::weak_ptr<Connection> connection, std::size_t cap)
        : gate_(std::move(gate)), connection_(std::move(connection)), cap_(cap) {}

    bool write(std::string bytes) override {
        if (bytes.empty()) return open();
        return write_shared(std::make_shared<const std::string>(std::move(bytes)));
    }

    bool write_shared(Piece bytes) override {
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::Open) return false;
            if (!bytes || bytes->empty()) return true;
            if (latest_ == 0 && queued_bytes_ + bytes->size() > cap_) {
                // The reader fell too far behind: the stream ends without its last chunk.
                state_ = State::Dropped;
                dropped = true;
            } else {
                queued_bytes_ += bytes->size();
                queued_.push_back(std::move(bytes));
                trim_locked();
            }
        }
        if (dropped) {
            drop();
            return false;
        }
        poke();
        return true;
    }

    void keep_latest(std::size_t pieces, std::size_t bytes, std::function<void(std::size_t)> skipped) override {
        std::lock_guard lock(mutex_);
        latest_ = std::max<std::size_t>(pieces, 1);
        latest_bytes_ = bytes;
        on_skipped_ = std::move(skipped);
        trim_locked();
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::Open) return;
            state_ = State::Closing;
        }
        poke();
    }

    bool open() const override { return state_snapshot() == State::Open; }

    void on_end(std::function<void()> callback) override {
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                callback_ = std::move(callback);
                return;
            }
        }
        callback();
    }

    void heartbeat(std::chrono::milliseconds every, std::string bytes) override {
        {
            std::lock_guard lock(mutex_);
            heartbeat_every_ = every;
            heartbeat_bytes_ = std::move(bytes);
        }
        poke();
    }

    // ---- the connection's side (on its strand) ----

    struct Taken {
        std::vector<Piece> pieces; // shared with the writers: the write sends them in place
        bool closing = false;      // close() was called: end after what is queued
        bool dropped = false;      // end now, without a last chunk
        std::chrono::milliseconds heartbeat_every{0};
        std::string heartbeat_bytes;
    };

    // The next batch: at most kStreamBatchBytes of the queue, or its first piece when larger.
    Taken take() {
        Taken t;
        std::size_t skipped = 0;
        std::function<void(std::size_t)> told;
        {
            std::lock_guard lock(mutex_);
            std::size_t bytes = 0;
            while (!queued_.empty() && (t.pieces.empty() || bytes + queued_.front()->size() <= kStreamBatchBytes)) {
                bytes += queued_.front()->size();
                queued_bytes_ -= queued_.front()->size();
                t.pieces.push_back(std::move(queued_.front()));
                queued_.pop_front();
            }
            t.closing = state_ == State::Closing;
            t.dropped = state_ == State::Dropped || state_ == State::Ended;
            t.heartbeat_every = heartbeat_every_;
            t.heartbeat_bytes = heartbeat_bytes_;
            skipped = std::exchange(skipped_, 0);
            if (skipped > 0) told = on_skipped_;
        }
        if (told) told(skipped);
        return t;
    }

    // The stream is over; the end callback runs once.
    void finish() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            state_ = State::Ended;
            queued_.clear();
            queued_bytes_ = 0;
            callback = std::move(callback_);
        }
        if (callback) callback();
    }

private:
    enum class State { Open, Closing, Dropped, Ended };

    State state_snapshot() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    // Keeps the latest pieces when the stream does. Under the lock.
    void trim_locked() {
        while (latest_ > 0 && queued_.size() > 1 && (queued_.size() > latest_ || queued_bytes_ > latest_bytes_)) {
            queued_bytes_ -= queued_.front()->size();
            queued_.pop_front();
            ++skipped_;
        }
    }
    void poke();
    // Ends the connection's stream now: a write to a reader that is too far behind may be
    // waiting on a full socket, and would otherwise hold the stream open until its deadline.
    void drop();

    std::shared_ptr<Gate> gate_;
    std::weak_ptr<Connection> connection_;
    const std::size_t cap_;
    mutable std::mutex mutex_;
    State state_ = State::Open;
    bool finished_ = false;
    std::deque<Piece> queued_;
    std::size_t queued_bytes_ = 0;
    std::size_t latest_ = 0; // 0: the byte cap holds; n: the latest n pieces are kept
    std::size_t latest_bytes_ = SIZE_MAX;
    std::size_t skipped_ = 0;
    std::function<void(std::size_t)> on_skipped_;
    std::function<void()> callback_;
    std::chrono::milliseconds heartbeat_every_{0};
    std::string heartbeat_bytes_;
};

} // namespace tavix::http::detail

namespace tavix::http {

struct Server::Impl {
    Options options;
    Handler handler;
    std::string bound_address;
    std::uint16_t bound_port = 0;

    // Declared before the io_context: connections forget themselves here while it goes.
    mutable std::mutex connections_mutex;
    std::condition_variable connections_changed;
    std::unordered_map<detail::Connection*, std::weak_ptr<detail::Connection>> connections;
    // Of those, the ones with a complete request whose answer is not done, and the standing
    // streams.
    std::size_t waiting = 0;
    std::size_t streaming = 0;
    // Connections chosen to make room, not gone yet: their slots count as free.
    std::size_t evicting = 0;
    // The accept loop waits for room: the next change that makes some wakes it.
    bool acceptor_waits = false;

    // Body bytes being read (all, and those of large bodies), and the requests that wait for
    // room in the budget, first come first served within their size class. Declared before the
    // io_context, like the connections.
    std::mutex budget_mutex;
    std::size_t budget_used = 0;
    std::size_t budget_large_used = 0;
    std::deque<std::shared_ptr<detail::BudgetTicket>> budget_queue;

    std::shared_ptr<detail::Gate> gate = std::make_shared<detail::Gate>();
    detail::Pool pool;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    boost::asio::ip::tcp::acceptor acceptor{boost::asio::make_strand(io)};
    // The accept loop's wait for room, and whether it also waits for a newcomer (both on the
    // acceptor's strand).
    boost::asio::steady_timer room{acceptor.get_executor()};
    bool listen_armed = false;
    std::unique_ptr<thread::ScopedThreads> io_threads;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    bool stopped = false;

    Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h)) {}

    boost::asio::awaitable<void> accept_loop();
    // At the reading cap: waits until a newcomer is in the backlog, then until a slot is free,
    // judging meanwhile the connections that have waited longest (false: the server stops).
    boost::asio::awaitable<bool> wait_for_room();
    // A connection waits in the listen backlog.
    bool newcomer_waits();
    void dispatch(Request request, Reply reply);

    void forget(detail::Connection* c);
    // Connections without a complete request, less those already chosen to go. Under the lock.
    std::size_t reading_locked() const { return connections.size() - waiting - streaming - evicting; }
    // Wakes the accept loop if it waits for room. Under the lock.
    void wake_acceptor_locked();
    // A connection judged idle goes to make room: its slot counts as free from now.
    void claimed();
    // After a judgement that closed nobody: the accept loop looks again.
    void judged();
    // A complete request takes a waiting slot, or a stream slot when it opens a stream: false
    // when they are all taken.
    bool begin_waiting(detail::Connection& c, bool stream);
    // Its answer is done and the connection reads again.
    void end_waiting(detail::Connection& c);
    // The answer of a refusal, by the server's maker.
    Response refusal_answer(const Refusal& refusal) const;

    // The part of the budget large bodies may hold.
    std::size_t large_budget() const;
    // A share of the budget for `bytes`, granted at once when it fits and nobody of its size
    // class waits before it; otherwise granted later, and the connection is woken then.
    std::shared_ptr<detail::BudgetTicket> ask_budget(std::size_t bytes, std::weak_ptr<detail::Connection> c);
    bool granted(const detail::BudgetTicket& ticket);
    // Gives a granted share back, or leaves the queue; then grants what fits now.
    void give_back(const std::shared_ptr<detail::BudgetTicket>& ticket);
    std::vector<std::weak_ptr<detail::Connection>> snapshot() const {
        std::lock_guard lock(connections_mutex);
        std::vector<std::weak_ptr<detail::Connection>> out;
        for (const auto& [_, weak] : connections) out.push_back(weak);
        return out;
    }
    bool wait_for_no_connections(std::chrono::milliseconds how_long) {
        std::unique_lock lock(connections_mutex);
        return connections_changed.wait_for(lock, how_long, [&] { return connections.empty(); });
    }
};

} // namespace tavix::http

namespace tavix::http::detail {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), deadline_(socket_.get_executor()), wake_(socket_.get_executor()),
          pace_(socket_.get_executor()) {
        error_code ec;
        auto remote = socket_.remote_endpoint(ec);
        if (!ec) {
            peer_ = remote.address().is_v6() ? fmt::format("[{}]:{}", remote.address().to_string(), remote.port())
                                             : fmt::format("{}:{}", remote.address().to_string(), remote.port());
        }
        // Reads try the socket first and wait for it only when it is empty (fill()).
        socket_.non_blocking(true, ec);
    }
    ~Connection() { server_.forget(this); }

    asio::any_io_executor executor() { return socket_.get_executor(); }

    // ---- from any thread ----

    // Since when it has waited without a complete request (steady clock ticks, counted from
    // its acceptance or the end of its last answer) while it may be closed to make room, or
    // kKept / kEvicted.
    std::int64_t evictable_since() const { return evictable_since_.load(); }
    bool evicted() const { return evictable_since_.load() == kEvicted; }
    // A connection judged busy is not judged again before this (steady clock ticks).
    std::int64_t judge_after() const { return judge_after_.load(); }
    void postpone_judging(std::int64_t until) { judge_after_.store(until); }

    asio::awaitable<void> run();

    // While it reads a body past the head check (or waits for its share): since when, in
    // steady clock ticks, and how much of it came; -1 otherwise. At the reading cap the slowest
    // of these gives way once nothing else may.
    std::int64_t body_since() const { return body_since_ticks_.load(); }
    std::size_t body_received() const { return body_received_.load(); }

    // ---- under the server's connections lock ----

    // It holds one of the waiting slots (Server::Impl::waiting), or of the stream slots.
    bool counted_waiting = false;
    bool counted_streaming = false;

    // ---- called on the strand ----

    // Closes it to make room if it still waits as it did when `seen` was read and has nothing
    // unread: it waits for more of its request with its socket empty, waits for its body's
    // share of the budget (answered 503), or its client has gone. Everything that arrived
    // before the judgement was read first, since the judgement runs on the strand after it.
    void judge(std::int64_t seen);

    void settle(Response response) {
        if (settled_ || done_) return;
        response_ = std::move(response);
        settled_ = true;
        wake();
    }

    void settle_stream(std::shared_ptr<StreamImpl> stream, int status, Headers headers) {
        if (settled_ || done_) {
            stream->finish();
            return;
        }
        stream_ = std::move(stream);
        stream_status_ = status;
        stream_headers_ = std::move(headers);
        settled_ = true;
        wake();
    }

    void wake() { wake_.cancel(); }

    // The handler counts the client of `exchange` as gone.
    void handler_left(const Exchange* exchange) {
        if (done_ || settled_ || exchange_.get() != exchange || phase_ != Phase::Handling) return;
        watching_ = false;
        client_gone_ = true;
        error_code ignored;
        socket_.cancel(ignored);
        wake();
    }

    // The stream's reader fell too far behind: a write waiting on its full socket ends at once.
    void drop_stream() {
        error_code ignored;
        if (phase_ == Phase::Streaming) socket_.cancel(ignored);
        wake();
    }

    void stop(bool force) {
        stopping_ = true;
        error_code ignored;
        if (force) {
            forced_ = true;
            socket_.close(ignored);
            wake();
            return;
        }
        switch (phase_) {
        case Phase::Waiting:
        case Phase::Reading:
            socket_.cancel(ignored);
            wake();
            break;
        case Phase::Streaming:
            if (stream_) stream_->close();
            break;
        case Phase::Handling:
        case Phase::Writing:
            break; // the answer goes out, then the connection closes
        }
    }

private:
    enum class Phase { Waiting, Reading, Handling, Writing, Streaming };

    static constexpr std::int64_t kKept = -1;
    static constexpr std::int64_t kEvicted = -2;

    // From here it may be closed to make room, ranked by its age.
    void allow_eviction() { evictable_since_.store(age_); }
    // From here it is never closed to make room; false when it was claimed meanwhile (and
    // must close).
    bool keep() {
        std::int64_t seen = evictable_since_.load();
        while (seen != kEvicted && !evictable_since_.compare_exchange_weak(seen, kKept)) {
        }
        return seen != kEvicted;
    }
    void restart_age() { age_ = Clock::now().time_since_epoch().count(); }

    // Cancels the socket's operations (and a wait for the body budget) when `how_long`
    // passes before disarm().
    void arm(std::chrono::milliseconds how_long) {
        const std::uint64_t generation = ++deadline_generation_;
        timed_out_ = false;
        extended_until_.reset();
        deadline_.expires_after(how_long);
        wait_for_deadline(generation);
    }
    // The deadline armed now ends at `until` instead, a later time. The timer is left as it
    // is (moving it costs as much as a new one, on every request) and waits out the rest when
    // it fires.
    void extend(Clock::time_point until) { extended_until_ = until; }
    void disarm() {
        ++deadline_generation_;
        deadline_.cancel();
    }
    void wait_for_deadline(std::uint64_t generation) {
        deadline_.async_wait([self = shared_from_this(), generation](error_code ec) {
            if (ec || generation != self->deadline_generation_) return;
            if (self->extended_until_ && Clock::now() < *self->extended_until_) {
                self->deadline_.expires_at(*std::exchange(self->extended_until_, std::nullopt));
                self->wait_for_deadline(generation);
                return;
            }
            self->timed_out_ = true;
            error_code ignored;
            self->socket_.cancel(ignored);
            self->wake();
        });
    }
    // While a body is read: judges its rate from the grace on, and times it out (408) when it
    // falls below the least rate or cannot arrive within the read deadline at the rate it kept.
    void pace_body();
    void check_pace(std::uint64_t generation);
    void stop_pacing() {
        ++pace_generation_;
        pace_.cancel();
    }

    asio::awaitable<void> wait_for_wake(Clock::time_point until) {
        wake_.expires_at(until);
        (void)co_await wake_.async_wait(use_tuple);
    }

    // Reads at least one byte into the buffer, waiting for the socket only when it is empty.
    asio::awaitable<error_code> fill(std::size_t size);
    // Feeds the parser from the buffer and the socket until it has the head (or the whole
    // request); the error that stopped it, or none.
    template <typename Parser> asio::awaitable<error_code> read_message(Parser& parser, bool header_only);
    asio::awaitable<error_code> write_response(Response response, unsigned version, bool keep_alive, bool head);
    // Answers a refusal of the core (the server's maker makes it) and ends the exchange.
    asio::awaitable<void> refuse(RefusalKind kind);
    Refusal refusal_of(RefusalKind kind) const;
    // The answer to a request that could not be read (none when the client left).
    asio::awaitable<void> refuse_read(const error_code& ec);
    asio::awaitable<void> linger();
    asio::awaitable<void> stream_out(unsigned version);
    asio::awaitable<void> watch_for_departure();
    // The client has closed its side (its FIN arrived, maybe behind bytes not read yet) or
    // reset the connection.
    bool peer_closed();
    // It reset the connection (or the socket failed).
    bool peer_reset();
    // Watches, without reading, for a client that leaves while its answer is pending.
    void watch_while_waiting(std::uint64_t round);
    void client_left();
    // Its FIN arrived while its answer is pending: the handler tells whether it has gone.
    void client_half_closed();
    void close_socket() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Server::Impl& server_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    asio::steady_timer deadline_;
    asio::steady_timer wake_;
    asio::steady_timer pace_;
    std::string peer_;
    std::uint64_t deadline_generation_ = 0;
    std::uint64_t pace_generation_ = 0;
    std::optional<Clock::time_point> extended_until_;
    bool timed_out_ = false;
    // What ran out when timed_out_ is set, and the words of a body judged too slow.
    RefusalKind timeout_kind_ = RefusalKind::ReadTimeout;
    std::string slow_body_;
    Clock::time_point request_end_{};
    bool half_closed_ = false;
    bool stopping_ = false;
    bool forced_ = false;
    bool done_ = false;
    bool client_gone_ = false;
    Phase phase_ = Phase::Waiting;
    std::int64_t age_ = Clock::now().time_since_epoch().count();
    std::atomic<std::int64_t> evictable_since_{kKept};
    std::atomic<std::int64_t> judge_after_{0};
    // Waiting on an empty socket for more of a request (what arrived was parsed), and waiting
    // for a body's share of the budget: the two states in which it may be judged idle.
    bool idle_ = false;
    bool budget_waiting_ = false;
    // The body being read: its bytes so far and since when, for its rate, and its length
    // when announced.
    bool reading_body_ = false;
    std::size_t body_bytes_ = 0;
    Clock::time_point body_since_{};
    std::optional<std::size_t> body_length_;
    std::atomic<std::int64_t> body_since_ticks_{-1};
    std::atomic<std::size_t> body_received_{0};
    // The watch for a client that leaves while its answer is pending: its round, and whether
    // it still watches.
    std::uint64_t watch_round_ = 0;
    bool watching_ = false;
    // The strand's own view of counted_waiting and counted_streaming.
    bool holds_waiting_slot_ = false;

    bool settled_ = false;
    std::shared_ptr<Exchange> exchange_;
    std::optional<Response> response_;
    std::shared_ptr<StreamImpl> stream_;
    int stream_status_ = 200;
    Headers stream_headers_;
};

template <typename F> bool Gate::dispatch(const std::weak_ptr<Connection>& weak, F&& f) {
    std::lock_guard lock(mutex);
    if (!open) return false;
    auto connection = weak.lock();
    if (!connection) return false;
    auto executor = connection->executor();
    asio::post(executor, [connection = std::move(connection), f = std::forward<F>(f)]() mutable { f(*connection); });
    return true;
}

} // namespace tavix::http::detail
