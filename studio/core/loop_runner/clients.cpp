// One shared model-server client per project, connected on demand; the epoch of a project
// keeps a connection that was being made while the project was forgotten from being stored.
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/loops/rpc/channels.hpp"
#include "studio/core/rt/caller.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using Outcome = std::expected<ClientPtr, loops::ConnectError>;

namespace {

// The connection task: runs to its end whoever still waits for it; a client nobody takes
// is released with the task.
rt::Task<void> connect_task(Ctx ctx, fs::path dir, LoopRunner::Connector connector,
                            loops::rpc::OneShot<Outcome>::Sender answer) {
    // Starts as an error because a default-constructed expected counts as a success, which would
    // hand the waiter a client that was never made.
    Outcome outcome = std::unexpected(loops::ConnectError::from_text(""));
    try {
        // A connector given to the runner takes the place of loops::connect, and both ways end in
        // the same outcome.
        if (connector) {
            outcome = co_await connector(ctx, dir);
        } else {
            auto made = co_await loops::connect(ctx, dir);
            if (made)
                outcome = std::move(made->first);
            else
                outcome = std::unexpected(std::move(made.error()));
        }
    } catch (const std::exception& e) {
        // An exception becomes an ordinary error here, so the send below still happens and the
        // waiter gets the reason instead of a channel closed without an answer.
        outcome =
            std::unexpected(loops::ConnectError::from_text(fmt::format("open the Loops connection: {}", e.what())));
    }
    loops::rpc::OneShot<Outcome>::Sender::send(std::move(answer), std::move(outcome));
}

} // namespace

// Counts a waiting call against two shared limits, the number of calls and the bytes they hold,
// and registers its release with the caller. A call with no caller behind it is let through
// uncounted.
Status LoopRunner::admit(const std::shared_ptr<rt::Caller>& caller, const fs::path& dir) {
    if (!caller) return {};
    const std::string place = "model server of " + dir.string();
    // The place names the project, so a caller that asks for the same project again is charged
    // once.
    if (caller->holds(place)) return {};
    const std::size_t bound = waiting_bound();
    const std::size_t budget = waiting_bytes();
    const std::size_t body = caller->request_bytes();
    // The product is capped instead of wrapping. With a factor of 4, a body of 1000 bytes is
    // charged 4000, and a body above SIZE_MAX / 4 is charged SIZE_MAX rather than a small wrapped
    // number.
    const std::size_t charge =
        body > SIZE_MAX / kArgumentBytesPerBodyByte ? SIZE_MAX : body * kArgumentBytesPerBodyByte;
    {
        auto waiting = waiting_calls_.lock();
        std::string refusal;
        // The count is tested first: with a bound of 8 and 8 waiting, the ninth is refused. For
        // bytes, taking the smaller of budget and use keeps the unsigned subtraction from
        // wrapping: budget 100 with 70 in use leaves 30, so a charge of 40 is refused. The text
        // gives whole MiB in use, at least 1.
        if (waiting->calls >= bound)
            refusal = fmt::format(fmt::runtime(kBusyText), bound);
        else if (charge > budget - std::min(budget, waiting->bytes))
            refusal = fmt::format(fmt::runtime(kBusyBytesText), std::max<std::size_t>(waiting->bytes >> 20, 1));
        // A refusal returns before any counter has moved, so there is nothing to undo.
        if (!refusal.empty()) {
            caller->refused_busy(refusal);
            return fail(std::move(refusal));
        }
        // The three counters grow together under one lock, and the release below takes back the
        // same amounts.
        ++waiting->by_server[dir];
        ++waiting->calls;
        waiting->bytes += charge;
    }
    // Registered after the lock scope has ended, because the release takes the same lock. The
    // charge is captured by value, so what is subtracted is exactly what was added.
    caller->hold(place, [this, dir, charge] {
        auto waiting = waiting_calls_.lock();
        auto it = waiting->by_server.find(dir);
        // A project's entry goes when its count reaches zero, so the map holds just the projects
        // with waiting calls.
        if (it != waiting->by_server.end() && --it->second == 0) waiting->by_server.erase(it);
        --waiting->calls;
        waiting->bytes -= charge;
    });
    // Its client shut its side before: it no longer waits for the answer here.
    if (caller->half_closed()) caller->depart();
    return {};
}

std::size_t LoopRunner::waiting_calls(const fs::path& dir) {
    // Looks up with find, since indexing the map would add an entry for a project nobody waits on.
    auto waiting = waiting_calls_.lock();
    auto it = waiting->by_server.find(dir);
    return it == waiting->by_server.end() ? 0 : it->second;
}

rt::Task<Outcome> LoopRunner::connected(Ctx ctx, fs::path dir) {
    // Admission comes first, so a refused call neither looks for a client nor starts a connection.
    if (auto admitted = admit(co_await rt::current_caller(), dir); !admitted)
        co_return std::unexpected(loops::ConnectError{std::nullopt, std::move(admitted.error()),
                                                      lw::FailureClass::Unavailable, loops::ConnectCause::Other});
    ClientPtr open;
    std::uint64_t seen = 0;
    {
        auto clients = clients_.lock();
        auto it = clients->find(dir);
        if (it != clients->end() && it->second && !it->second->closed()) open = it->second;
        // Read under the same client lock as the lookup and before the connection starts, so that
        // a project forgotten during the wait can be told from the epoch passed to keep below.
        seen = epoch(dir); // the epoch lock inside the client lock
    }
    if (open) co_return open;

    auto [answer, waiting] = loops::rpc::OneShot<Outcome>::create();
    (void)rt::spawn(connect_task(ctx, dir, connector_, std::move(answer)));
    // Two layers come back: the outer one says whether an answer arrived at all, the inner one
    // whether the connection was made.
    auto got = co_await waiting.recv();
    if (!got)
        co_return std::unexpected(
            loops::ConnectError::from_text("open the Loops connection: the connection task ended without an answer"));
    if (!*got) co_return std::unexpected(std::move(got->error()));
    ClientPtr client = std::move(**got);
    keep(dir, seen, client);
    co_return client;
}

rt::Task<Result<ClientPtr>> LoopRunner::client(Ctx ctx, fs::path dir) {
    auto got = co_await connected(std::move(ctx), std::move(dir));
    // Only the message of the connection error goes on; its failure class and cause end here.
    if (!got) co_return fail(std::move(got.error().message));
    co_return std::move(*got);
}

rt::Task<void> LoopRunner::close_session(fs::path dir, std::string session) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Uses a client that is already stored and opens none, so closing a session never starts a
    // connection.
    ClientPtr client = stored_client(dir);
    if (!client) co_return;
    rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, std::chrono::seconds(5));
    // The first of the two to finish cancels the other. as_tuple makes the timer return its error
    // code as a value, so its cancellation does not throw.
    auto raced =
        co_await (client->close_session(session) || timer.async_wait(rt::asio::as_tuple(rt::asio::use_awaitable)));
    // The index follows the order of the operands: 0 is the close, 1 is the timer. Either failure
    // is just logged, as the caller gets no result.
    if (raced.index() == 1) {
        log("loops", "could not close session {}: timed out", session);
    } else if (auto& closed = std::get<0>(raced); !closed) {
        log("loops", "could not close session {}: {}", session, closed.error());
    }
}

} // namespace tavix::studio::loop_runner
