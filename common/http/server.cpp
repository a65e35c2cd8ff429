/*
 * Runs an HTTP server on Boost.Asio: one coroutine accepts, each connection runs as a coroutine on
 * its own strand, and the io threads drive them all. A request passes through Impl::dispatch to
 * the handler, inline or on the handler pool, with a Reply whose Exchange carries the answer back
 * to the connection through the gate. Connections are held to a cap and body bytes to a shared
 * budget, each kept under its own mutex. start() binds before it starts a thread; stop() ends the
 * connections before it joins the threads and must be called from outside them.
 */
#include "common/http/server.hpp"

#include "common/check.hpp"
#include "common/http/server_impl.hpp"
#include "common/log.hpp"
#include "common/thread/name.hpp"

#include <boost/asio/co_spawn.hpp>

#include <poll.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tavix::http {
namespace detail {
namespace {

// Set on the server's own threads, which must never wait for the server to stop.
thread_local bool t_server_thread = false;

} // namespace

// When a spawn fails, the threads already running are stopped and joined before the error is
// returned, so none outlives a failed start.
Status Pool::start(std::size_t n, std::size_t stack_bytes, const std::string& name) {
    threads = std::make_unique<thread::ScopedThreads>(stack_bytes);
    for (std::size_t i = 0; i < n; ++i) {
        auto started = threads->spawn([this, i, name] {
            thread::name_this_thread(fmt::format("{}-handler-{}", name, i));
            t_server_thread = true;
            loop();
        });
        if (!started) {
            stop();
            return started;
        }
    }
    return {};
}

// Takes jobs in the order they were submitted and runs them outside the lock, so a slow one holds
// up neither submit() nor the other threads. stopping is tested before the queue is touched: once
// it is set, no further job is begun.
void Pool::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

// False once the pool is stopping; the job is then destroyed without having run. The test and the
// push share one lock, so no job can slip in after stop() has emptied the queue.
bool Pool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
}

// Jobs not yet begun are dropped, while those under way are waited for in the join.
void Pool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(jobs);
    }
    wake.notify_all();
    // Destroyed outside the lock: a dropped job may hold an unanswered Reply, whose destructor
    // sends a 500, and that work should not run with mutex held.
    dropped.clear();
    if (threads) (void)threads->join();
}

} // namespace detail

// The core's own pieces, named without their folder in this file.
using namespace detail;

// Ends when the accept is aborted, the acceptor is closed or wait_for_room() returns false. Other
// accept errors lead to a pause and another try.
asio::awaitable<void> Server::Impl::accept_loop() {
    for (;;) {
        bool full = false;
        {
            std::lock_guard lock(connections_mutex);
            full = reading_locked() >= options.max_connections;
        }
        // At the cap newcomers wait in the listen backlog, their requests whole there, instead
        // of being accepted and closed unread.
        if (full && !co_await wait_for_room()) co_return;
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            // Out of file handles and the like: the client was not accepted; try again soon.
            asio::steady_timer pause(acceptor.get_executor(), kAcceptRetry);
            (void)co_await pause.async_wait(use_tuple);
            continue;
        }
        // Accepted while the server stops: closed at once and never entered in the map. The loop
        // itself goes on until it finds the acceptor closed.
        if (stopping) {
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        {
            std::lock_guard lock(connections_mutex);
            // Entered before its coroutine is spawned, so that the connection is in the map by the
            // time it first runs.
            connections.emplace(connection.get(), connection);
        }
        auto executor = connection->executor();
        asio::co_spawn(executor, connection->run(), log_escape(options.name));
    }
}

// Polls with a zero timeout, which tells whether a connection is waiting to be accepted without
// blocking the io thread and without taking it.
bool Server::Impl::newcomer_waits() {
    pollfd listening{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

// True when there is room for one more connection, false when the server stops. A round looks for
// a newcomer, tests the cap, picks at most one connection to judge and then sleeps on the room
// timer. An arrival, wake_acceptor_locked() or stop() cancels that timer, and the next round
// starts from fresh state.
asio::awaitable<bool> Server::Impl::wait_for_room() {
    const auto min_age = std::chrono::duration_cast<Clock::duration>(options.min_evictable_age).count();
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    // A connection found busy is left alone at least this long, so that the loop never spins.
    const std::int64_t judge_again = std::chrono::duration_cast<Clock::duration>(kJudgeAgain).count();
    for (;;) {
        if (stopping || !acceptor.is_open()) co_return false;
        // Nothing is judged for nobody: first a newcomer. The wait for one wakes on the next
        // arrival only, so one that is there already is seen by looking.
        bool newcomer = newcomer_waits();
        // At most one such wait is pending. It can outlast a round that ended for another reason,
        // so the flag is cleared by its completion and not by the loop.
        if (!newcomer && !listen_armed) {
            listen_armed = true;
            acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code) {
                listen_armed = false;
                room.cancel();
            });
            // One that came just before the wait was armed left no arrival to wake it.
            newcomer = newcomer_waits();
        }
        std::weak_ptr<Connection> candidate;
        std::int64_t seen = 0;
        std::int64_t next_look = kNever;
        {
            std::lock_guard lock(connections_mutex);
            if (reading_locked() < options.max_connections) {
                // Cancelling completes the pending wait with an error; its completion clears
                // listen_armed, so that a later call can arm it again.
                if (listen_armed) {
                    error_code ignored;
                    acceptor.cancel(ignored);
                }
                co_return true;
            }
            if (newcomer) {
                // The one that has waited longest without a complete request, once it is old
                // enough and not judged busy a moment ago; a body past the head check only when
                // no other may go, the one that kept the lowest rate first.
                const std::int64_t now = Clock::now().time_since_epoch().count();
                Connection* oldest = nullptr;
                Connection* slowest = nullptr;
                std::int64_t slowest_seen = 0;
                double slowest_rate = 0;
                for (const auto& [c, weak] : connections) {
                    const std::int64_t since = c->evictable_since();
                    // A negative time marks a connection that cannot be evicted at present.
                    if (since < 0) continue;
                    // The later of two limits, in clock ticks. With a minimum age of 100, a
                    // connection evictable since 1000 and postponed to 1250 is ready at 1250; at
                    // 1200 it is passed over and only sets the time of the next look.
                    const std::int64_t ready = std::max(since + min_age, c->judge_after());
                    if (ready > now) {
                        next_look = std::min(next_look, ready);
                        continue;
                    }
                    if (const std::int64_t body_since = c->body_since(); body_since >= 0) {
                        // Bytes per clock tick since the body began. 500 bytes in 1000 ticks give
                        // 0.5 and go before 3000 bytes in 1000 ticks, which give 3. The divisor is
                        // at least 1, so a body begun in this very tick does not divide by zero.
                        const double rate = static_cast<double>(c->body_received()) /
                                            static_cast<double>(std::max<std::int64_t>(now - body_since, 1));
                        if (slowest == nullptr || rate < slowest_rate) {
                            slowest = c;
                            slowest_seen = since;
                            slowest_rate = rate;
                        }
                        continue;
                    }
                    if (oldest == nullptr || since < seen) {
                        oldest = c;
                        seen = since;
                    }
                }
                if (oldest == nullptr && slowest != nullptr) {
                    oldest = slowest;
                    // seen must follow the choice, because judge() is handed the evictable_since
                    // value the choice was based on.
                    seen = slowest_seen;
                }
                if (oldest != nullptr) {
                    // Until it answers, and for a while when it turns out busy.
                    oldest->postpone_judging(now + std::max(min_age, judge_again));
                    candidate = connections.at(oldest);
                    next_look = kNever; // the judgement wakes this
                }
            }
            // Set under the same lock as the checks above, so a place freed after them finds the
            // flag and ends the sleep below.
            acceptor_waits = true;
        }
        if (!candidate.expired() && !gate->dispatch(candidate, [seen](Connection& c) { c.judge(seen); }))
            next_look = 0; // it went meanwhile: look again
        // A next_look of 0 lies in the past, so the wait ends at once and the round repeats.
        // kNever becomes the largest time point, which leaves a cancel as the way to end the wait.
        room.expires_at(next_look == kNever ? Clock::time_point::max() : Clock::time_point(Clock::duration(next_look)));
        (void)co_await room.async_wait(use_tuple);
        std::lock_guard lock(connections_mutex);
        // Also needed when the timer ran out by itself: otherwise a wake would be posted with
        // nobody sleeping.
        acceptor_waits = false;
    }
}

// The caller holds connections_mutex. Clearing the flag here lets several changes in a row post a
// single wake. The cancel is posted because the timer belongs to the acceptor's executor, while
// callers may be on other threads, and an asio timer must not be used by two threads at once.
void Server::Impl::wake_acceptor_locked() {
    if (!acceptor_waits) return;
    acceptor_waits = false;
    asio::post(acceptor.get_executor(), [this] { room.cancel(); });
}

// Takes the connection out of the map together with whatever counts it still holds. The counters
// are touched only if the erase found it, so a second call cannot subtract twice.
void Server::Impl::forget(Connection* c) {
    std::lock_guard lock(connections_mutex);
    // The connection is still whole here: its members go after this returns.
    if (connections.erase(c) != 0) {
        if (c->evicted()) --evicting;
        if (c->counted_waiting) --waiting;
        if (c->counted_streaming) --streaming;
        wake_acceptor_locked();
    }
    connections_changed.notify_all();
}

// Counts a connection as being evicted until forget() takes the count back, and has the acceptor
// test the cap again.
void Server::Impl::claimed() {
    std::lock_guard lock(connections_mutex);
    ++evicting;
    wake_acceptor_locked();
}

// No count changes here, but wait_for_room() sleeps without a time limit while a judgement is out,
// so it has to be woken to look for another candidate.
void Server::Impl::judged() {
    std::lock_guard lock(connections_mutex);
    wake_acceptor_locked();
}

// Moves a connection into the streaming or the waiting count, each with its own limit. False means
// that the limit is reached and nothing has changed: with max_streams at 2, a third stream is
// refused until one ends. The flag on the connection tells end_waiting() and forget() which count
// to take back.
bool Server::Impl::begin_waiting(Connection& c, bool stream) {
    std::lock_guard lock(connections_mutex);
    if (stream) {
        if (streaming >= options.max_streams) return false;
        ++streaming;
        c.counted_streaming = true;
    } else {
        if (waiting >= options.max_waiting_connections) return false;
        ++waiting;
        c.counted_waiting = true;
    }
    wake_acceptor_locked();
    return true;
}

void Server::Impl::end_waiting(Connection& c) {
    // Back to reading: above the cap for a while, maybe; newcomers wait until room is made.
    std::lock_guard lock(connections_mutex);
    // Flag and count change together under the lock, so a repeated call, or forget() later on,
    // finds nothing left to subtract.
    if (c.counted_waiting) {
        c.counted_waiting = false;
        --waiting;
    }
    if (c.counted_streaming) {
        c.counted_streaming = false;
        --streaming;
    }
}

// A refusal maker that throws a standard exception must not cost the client its answer: the
// failure is logged and the default answer is used.
Response Server::Impl::refusal_answer(const Refusal& refusal) const {
    if (!options.refusal) return default_refusal(refusal);
    try {
        return options.refusal(refusal);
    } catch (const std::exception& e) {
        log(options.name, "the refusal maker failed: {}", e.what());
        return default_refusal(refusal);
    }
}

// What large bodies may hold together. The reserve is cut so that this never falls below
// max_body_bytes, or the largest permitted body could wait forever; start() checks that the
// subtraction cannot wrap. With a budget of 100, a reserve of 30 and a largest body of 80, the
// reserve shrinks to 20 and large bodies get 80.
std::size_t Server::Impl::large_budget() const {
    const std::size_t reserve =
        std::min(options.body_reserve_bytes, options.body_budget_bytes - options.max_body_bytes);
    return options.body_budget_bytes - reserve;
}

// Gives back a ticket that is either granted at once or queued; granted() tells which. In both
// cases give_back() is what ends it.
std::shared_ptr<BudgetTicket> Server::Impl::ask_budget(std::size_t bytes, std::weak_ptr<Connection> c) {
    auto ticket = std::make_shared<BudgetTicket>();
    ticket->bytes = bytes;
    ticket->large = bytes >= options.small_body_bytes;
    ticket->connection = std::move(c);
    const std::size_t large_cap = large_budget();
    std::lock_guard lock(budget_mutex);
    // A newcomer queues behind a waiting ticket of its own size class even if it would fit, but
    // not behind one of the other class.
    const bool one_of_its_class_waits = std::any_of(budget_queue.begin(), budget_queue.end(), [&](const auto& t) {
        return !t->abandoned && t->large == ticket->large;
    });
    // Large bodies must fit the whole budget and their own cap. With a budget of 100, a cap of 80
    // and 70 held by large bodies, a large 20 waits (90 is over 80) while a small 20 passes (90 is
    // within 100).
    const bool fits =
        budget_used + bytes <= options.body_budget_bytes && (!ticket->large || budget_large_used + bytes <= large_cap);
    if (!one_of_its_class_waits && fits) {
        budget_used += bytes;
        if (ticket->large) budget_large_used += bytes;
        ticket->granted = true;
    } else {
        budget_queue.push_back(ticket);
    }
    return ticket;
}

// Read under the lock, as give_back() for another connection may be granting this ticket on
// another thread.
bool Server::Impl::granted(const BudgetTicket& ticket) {
    std::lock_guard lock(budget_mutex);
    return ticket.granted;
}

// Ends a ticket in either state: a granted one returns its bytes, a queued one is marked abandoned
// and swept out below. The room is then offered to the tickets still waiting.
void Server::Impl::give_back(const std::shared_ptr<BudgetTicket>& ticket) {
    std::vector<std::weak_ptr<Connection>> woken;
    const std::size_t large_cap = large_budget();
    {
        std::lock_guard lock(budget_mutex);
        if (ticket->granted) {
            budget_used -= ticket->bytes;
            if (ticket->large) budget_large_used -= ticket->bytes;
            // Cleared along with the bytes, so that a second call for the same ticket returns
            // nothing more.
            ticket->granted = false;
            ticket->bytes = 0;
        } else {
            ticket->abandoned = true;
        }
        // First come, first served within each size class: a large body is not passed over by
        // smaller large ones forever, and a small one never waits behind a large one.
        bool large_blocked = false;
        bool small_blocked = false;
        for (auto& next : budget_queue) {
            if (next->abandoned) continue;
            bool& blocked = next->large ? large_blocked : small_blocked;
            if (blocked) continue;
            const bool fits = budget_used + next->bytes <= options.body_budget_bytes &&
                              (!next->large || budget_large_used + next->bytes <= large_cap);
            if (!fits) {
                // The rest of this class now waits too, smaller or not. With 60 free for either
                // class and a queue of large 70, large 10 and small 5, this pass grants only the
                // small 5.
                blocked = true;
                continue;
            }
            budget_used += next->bytes;
            if (next->large) budget_large_used += next->bytes;
            next->granted = true;
            woken.push_back(next->connection);
        }
        std::erase_if(budget_queue, [](const auto& t) { return t->abandoned || t->granted; });
    }
    // Done after budget_mutex is released: granted() takes it, so a connection that asks about its
    // ticket on waking must not find it held by this thread.
    for (const auto& c : woken) gate->dispatch(c, [](Connection& connection) { connection.wake(); });
}

void Server::Impl::dispatch(Request request, Reply reply) {
    auto call = [this](Request request, Reply reply) {
        // Built before the call, because the request has been moved into the handler by the time a
        // failure is logged.
        const std::string what = fmt::format("{} {}", request.method, request.target);
        try {
            handler(std::move(request), std::move(reply));
        } catch (const std::exception& e) {
            // The reply, dropped while the exception left the handler, has answered 500.
            log(options.name, "handler for {} failed: {}", what, e.what());
        } catch (...) {
            log(options.name, "handler for {} failed by a non-standard exception", what);
        }
    };
    // Without a pool the handler runs on the calling thread, and a slow one holds up the other
    // work of that thread.
    if (options.handler_threads == 0) {
        call(std::move(request), std::move(reply));
        return;
    }
    // std::function needs a copyable job: the request and reply ride in a shared holder.
    struct Job {
        Request request;
        Reply reply;
    };
    // If the pool refuses or drops the job, the holder goes with it, and the destructor of the
    // Reply inside hands a 500 to the exchange.
    auto job = std::make_shared<Job>(Job{std::move(request), std::move(reply)});
    (void)pool.submit([call, job] { call(std::move(job->request), std::move(job->reply)); });
}

void detail::Exchange::settle(Response response) {
    gate->dispatch(connection,
                   [response = std::move(response)](Connection& c) mutable { c.settle(std::move(response)); });
}

// Runs the departure callback at most once, as departed_ is tested and set under the lock. The
// call comes after the lock is released, so the callback may use the exchange, whose methods take
// the same mutex.
void detail::Exchange::depart() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (departed_) return;
        departed_ = true;
        callback = std::move(departure_);
    }
    if (callback) callback();
}

// True once the exchange has departed, otherwise what the rule says, and false when no rule was
// given. The rule is copied and not moved, so it can be asked again, and it runs outside the lock.
bool detail::Exchange::half_close() {
    std::function<bool()> rule;
    {
        std::lock_guard lock(mutex_);
        if (departed_) return true;
        rule = half_close_;
    }
    return rule && rule();
}

void detail::Exchange::on_half_close(std::function<bool()> leave) {
    std::lock_guard lock(mutex_);
    half_close_ = std::move(leave);
}

// Keeps the callback for depart(), in place of any earlier one. After the departure it runs right
// here on the caller's thread, so a callback that comes too late is not lost.
void detail::Exchange::on_departure(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!departed_) {
            departure_ = std::move(callback);
            return;
        }
    }
    callback();
}

std::shared_ptr<Stream> detail::Exchange::start_stream(int status, Headers headers) {
    auto stream = std::make_shared<StreamImpl>(gate, connection, backlog_cap);
    const bool sent = gate->dispatch(connection, [stream, status, headers = std::move(headers)](Connection& c) mutable {
        c.settle_stream(stream, status, std::move(headers));
    });
    // The connection is already gone, so the caller gets a stream that has been finished instead
    // of one that nobody would end.
    if (!sent) stream->finish();
    return stream;
}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The reply being overwritten still owes an answer; without this its exchange would be let
        // go unanswered.
        if (exchange_) std::move(*this).send(refusal(500, "internal server error"));
        exchange_ = std::move(other.exchange_);
    }
    return *this;
}

// Covers a handler that forgot its reply, one that threw and a job dropped by the pool. A reply
// that was answered or moved from has no exchange_ and does nothing here.
Reply::~Reply() {
    if (exchange_) std::move(*this).send(refusal(500, "internal server error"));
}

void Reply::send(Response response) && {
    TAVIX_CHECK_MSG(exchange_, "a reply answered twice");
    // The emptied exchange_ is what marks the reply as answered, for the checks in the other
    // methods and for the destructor.
    auto exchange = std::move(exchange_);
    exchange->settle(std::move(response));
}

void Reply::on_departure(std::function<void()> callback) {
    TAVIX_CHECK_MSG(exchange_, "a departure asked of a reply already answered");
    exchange_->on_departure(std::move(callback));
}

void Reply::on_half_close(std::function<bool()> leave) {
    TAVIX_CHECK_MSG(exchange_, "a half-close rule given to a reply already answered");
    exchange_->on_half_close(std::move(leave));
}

std::function<void()> Reply::departer() const {
    TAVIX_CHECK_MSG(exchange_, "a departer asked of a reply already answered");
    // Weakly: a call that outlives its exchange must not keep it, nor reach a later one.
    return [weak = std::weak_ptr<detail::Exchange>(exchange_)] {
        auto exchange = weak.lock();
        if (!exchange) return;
        // The task holds the exchange until it has run, so the address given to handler_left()
        // cannot meanwhile belong to a newer exchange.
        exchange->gate->dispatch(exchange->connection, [exchange](Connection& c) { c.handler_left(exchange.get()); });
    };
}

std::shared_ptr<Stream> Reply::stream(int status, Headers headers) && {
    TAVIX_CHECK_MSG(exchange_, "a reply answered twice");
    auto exchange = std::move(exchange_);
    return exchange->start_stream(status, std::move(headers));
}

Response default_refusal(const Refusal& refusal) {
    Response response = detail::refusal(refusal.status, refusal.reason);
    if (refusal.retry_after) response.headers.push_back({"Retry-After", std::to_string(refusal.retry_after->count())});
    return response;
}

// Sets a new read deadline and scales the head deadline and the body grace in proportion. Going
// from 10000 ms to 500 ms, a grace of 2000 ms becomes 2000 * 500 / 10000 = 100 ms. The division
// rounds down, so both are held to at least 1 ms.
void scale_deadlines(Options& options, std::chrono::milliseconds read) {
    using std::chrono::milliseconds;
    const auto scaled = [&](milliseconds t) {
        return milliseconds(t.count() * read.count() / std::max<std::int64_t>(options.read_deadline.count(), 1));
    };
    if (options.head_deadline) options.head_deadline = std::max(milliseconds(1), scaled(*options.head_deadline));
    options.body_rate_grace = std::max(milliseconds(1), scaled(options.body_rate_grace));
    // Must come last, as scaled() divides by the old value, read from options at each call.
    options.read_deadline = read;
}

// Makes a handler that answers before it returns. If respond throws, nothing has been sent yet and
// the reply's destructor answers 500.
Handler answer_with(std::function<Response(const Request&)> respond) {
    return [respond = std::move(respond)](Request request, Reply reply) { std::move(reply).send(respond(request)); };
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    stop();
}

// Wrong options are met by the checks, while failures of the system, such as a port in use, come
// back as an error. The socket is already listening when this returns a server.
Result<std::unique_ptr<Server>> Server::start(Options options, Handler handler) {
    TAVIX_CHECK(options.io_threads >= 1);
    TAVIX_CHECK(handler != nullptr);
    // Otherwise a body within its cap could wait for a share that never fits.
    TAVIX_CHECK(options.body_budget_bytes >= options.max_body_bytes);
    TAVIX_CHECK(options.max_connections >= 1);
    auto impl = std::make_unique<Impl>(std::move(options), std::move(handler));
    const Options& o = impl->options;
    error_code ec;
    const auto address = asio::ip::make_address(o.address, ec);
    if (ec) return fail(fmt::format("invalid address {}", o.address));
    const tcp::endpoint endpoint(address, o.port);
    auto listen_failed = [&](const error_code& e) {
        return fail(fmt::format("listen on {}:{}: {}", o.address, o.port, e.message()));
    };
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return listen_failed(ec);
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Each step runs only if the one before succeeded, so ec still holds the first error when it
    // is reported.
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return listen_failed(ec);
    // Asked of the socket and not taken from the options: for port 0 the system chooses the port,
    // and port() must report that one.
    const auto local = impl->acceptor.local_endpoint(ec);
    if (ec) return listen_failed(ec);
    impl->bound_address = local.address().to_string();
    impl->bound_port = local.port();

    if (o.handler_threads > 0) TAVIX_TRY_VOID(impl->pool.start(o.handler_threads, o.handler_stack_bytes, o.name));

    // Keeps io.run() from returning while there is nothing to do, until stop() lets go of it.
    impl->work.emplace(impl->io.get_executor());
    // The Impl keeps its address when its unique_ptr moves into the server, so this pointer stays
    // good for the accept loop and the io threads.
    Impl* raw = impl.get();
    asio::co_spawn(impl->acceptor.get_executor(), raw->accept_loop(), log_escape(o.name));
    impl->io_threads = std::make_unique<thread::ScopedThreads>(kIoStackBytes);
    std::unique_ptr<Server> server(new Server(std::move(impl)));
    for (std::size_t i = 0; i < o.io_threads; ++i) {
        auto started = raw->io_threads->spawn([raw, i] {
            thread::name_this_thread(fmt::format("{}-io-{}", raw->options.name, i));
            t_server_thread = true;
            raw->io.run();
        });
        if (!started) return fail(started.error()); // the server stops as it goes
    }
    return server;
}

std::uint16_t Server::port() const {
    return impl_->bound_port;
}
const std::string& Server::address() const {
    return impl_->bound_address;
}

std::string Server::base_url() const {
    if (impl_->bound_address.find(':') != std::string::npos)
        return fmt::format("http://[{}]:{}", impl_->bound_address, impl_->bound_port);
    return fmt::format("http://{}:{}", impl_->bound_address, impl_->bound_port);
}

std::size_t Server::open_connections() const {
    std::lock_guard lock(impl_->connections_mutex);
    return impl_->connections.size();
}

// Works in stages: accepting ends, connections are asked to stop and given stop_grace, those left
// are stopped by force, and then the threads are joined. stop_mutex is held throughout, so a
// second caller waits for the first to finish and then returns at once.
void Server::stop() {
    Impl& impl = *impl_;
    std::lock_guard stop_lock(impl.stop_mutex);
    if (impl.stopped) return;
    impl.stopped = true;
    TAVIX_CHECK_MSG(!t_server_thread, "an HTTP server stopped from one of its own threads");
    impl.stopping = true;

    // The acceptor and the room timer are used on this executor, so they are closed and cancelled
    // there. The cancel wakes a wait_for_room() that sleeps at the cap, which then returns false.
    asio::post(impl.acceptor.get_executor(), [&impl] {
        error_code ignored;
        impl.acceptor.close(ignored);
        impl.room.cancel();
    });
    for (const auto& weak : impl.snapshot()) impl.gate->dispatch(weak, [](Connection& c) { c.stop(false); });
    // The io threads must still be running during this wait, because they carry out the stops just
    // dispatched.
    if (!impl.wait_for_no_connections(impl.options.stop_grace)) {
        for (const auto& weak : impl.snapshot()) impl.gate->dispatch(weak, [](Connection& c) { c.stop(true); });
        (void)impl.wait_for_no_connections(kForceWait);
    }
    impl.work.reset();
    // Makes run() return even if operations are still pending; letting go of work alone would wait
    // for them to finish.
    impl.io.stop();
    if (impl.io_threads) (void)impl.io_threads->join();
    // Handlers may still be running, since the pool is joined after this; a reply they send from
    // now on meets a closed gate.
    impl.gate->close();
    impl.pool.stop();
}

} // namespace tavix::http
