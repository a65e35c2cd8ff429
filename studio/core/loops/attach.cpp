/*
 * Connects to the background process that serves a project, as published in a descriptor file, and
 * decides what to do with the process found there. connect_published makes one attempt and sorts
 * it into a current server, an older one, nothing there, or an error. connect_own and
 * wait_for_server repeat that attempt, the first to clear away a server that is not this Studio's,
 * the second to wait for one to come up. retired waits for an older server's publication to go
 * away. The waits poll at limits.poll and end at a steady-clock deadline, which connect_own may
 * move for its caller.
 */
#include "studio/core/loops/attach.hpp"

#include "common/log.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/loops/host_folders.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/proc/proc.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/telemetry/loops_calls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix::studio::loops {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A client whose calls the telemetry's per-method counters see.
ClientOptions counted() {
    ClientOptions options;
    options.hooks.record = [](const rpc::hooks::FinishedCall& call) { telemetry::loops_calls::record(call); };
    options.hooks.timed_out = [](std::string_view method) { telemetry::loops_calls::timed_out(method); };
    return options;
}

// The hello within the limit: the client, no answer in time (none), or open's failure.
rt::Task<std::optional<std::expected<LoopsClient::Ptr, rpc::LoopsFailure>>>
open_within(sys::Fd fd, std::chrono::nanoseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The first to finish cancels the other. as_tuple makes the timer hand back its error code as
    // a value, so that it does not throw. Index 1 means that the time ran out; index 0 holds what
    // open returned, which may itself be a failure.
    auto raced =
        co_await (LoopsClient::open(std::move(fd), counted()) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(raced));
}

} // namespace

// Turns a failure to open the project into the text and cause shown to the user. The server's own
// message is used for a git or database failure; the other two cases have fixed wording and drop
// it.
ConnectError ConnectError::of_tool(lw::OpenFailureData data, std::string server_message,
                                   std::optional<FailureClass> klass) {
    ConnectError e;
    e.klass = klass;
    struct V {
        ConnectError& e;
        std::string& server_message;
        void operator()(const lw::open_failure::GitUnavailable&) {
            e.message = "Studio needs git to open a project, and git does not run on this computer.";
            e.cause = ConnectCause::GitUnavailable;
        }
        void operator()(const lw::open_failure::GitFailed&) {
            e.message = std::move(server_message);
            e.cause = ConnectCause::GitError;
        }
        void operator()(const lw::open_failure::SqliteTooOld& s) {
            e.message = fmt::format("Studio can't open projects with this computer's SQLite {}, which is too old.",
                                    s.sqlite_version);
            e.cause = ConnectCause::SqliteTooOld;
        }
        void operator()(const lw::open_failure::DatabaseFailed&) {
            e.message = std::move(server_message);
            e.cause = ConnectCause::DatabaseFailed;
        }
    };
    std::visit(V{e, server_message}, data);
    // The data is moved into the error after the visit, because the visitor still reads it, for
    // example for the SQLite version.
    e.data = std::move(data);
    return e;
}

ConnectError protocol_error(const lw::ServerDescriptor& descriptor) {
    return ConnectError::make(ConnectCause::ProtocolMismatch,
                              fmt::format("Studio's background process speaks protocol {}, and this Studio speaks {}",
                                          descriptor.protocol_version, kProtocol));
}

std::string older_server_error(const lw::StatusResult& status) {
    return fmt::format("An older Studio's background process is still running for this project. {}",
                       status.runs.empty() ? "Close the older Studio using it, then retry."
                                           : "Wait for its active runs to finish, then retry.");
}

ConnectError not_the_published_server() {
    return ConnectError::make(ConnectCause::NotAsPublished,
                              "Studio's background process is not the one it published itself as");
}

// An empty result means that no usable server was found and is not an error. An error means that
// something is there but cannot be used. The callers depend on this difference: wait_for_server
// tries again after an empty result and gives up on an error.
rt::Task<Attached> connect_published(lw::ServerPaths paths, ConnectLimits limits) {
    auto read = lw::read_descriptor(paths.descriptor);
    if (!read) co_return std::unexpected(ConnectError::from_text(std::move(read.error())));
    if (!*read) co_return std::optional<Publication>();
    lw::ServerDescriptor descriptor = std::move(**read);
    if (descriptor.id != paths.id) co_return std::optional<Publication>();
    auto fd = co_await connect_socket(descriptor.endpoint);
    // A descriptor can outlive its server, so a socket that does not connect counts as nothing
    // there.
    if (!fd) co_return std::optional<Publication>();
    auto opened = co_await open_within(std::move(*fd), limits.hello);
    // The socket did connect here, so some process holds it. Silence is therefore an error and not
    // an empty result.
    if (!opened)
        co_return std::unexpected(
            ConnectError::make(ConnectCause::NoAnswer, "Studio's background process did not answer"));
    if (!*opened) {
        // A malformed hello is reported as an error. Any other failure to open counts as nothing
        // there.
        if ((*opened).error().klass == FailureClass::Malformed)
            co_return std::unexpected(ConnectError::make(ConnectCause::BadHello, std::move((*opened).error().message)));
        co_return std::optional<Publication>();
    }
    LoopsClient::Ptr client = std::move(**opened);
    // This is a copy, because the client is moved into the result further down.
    const lw::HelloResult hello = client->hello();
    // Both the instance id and the pid must agree with the descriptor. The pid matters beyond this
    // function: connect_own takes it from the hello and may send a signal to it.
    if (hello.instance_id != descriptor.instance_id || hello.pid != descriptor.pid)
        co_return std::unexpected(not_the_published_server());
    // The descriptor and the hello name different versions. If the hello has this Studio's
    // version, the error is a protocol mismatch that names the descriptor's version; otherwise the
    // server is not as published.
    if (hello.protocol_version != descriptor.protocol_version) {
        if (hello.protocol_version == kProtocol) co_return std::unexpected(protocol_error(descriptor));
        co_return std::unexpected(not_the_published_server());
    }
    if (hello.protocol_version == kProtocol)
        co_return std::optional<Publication>(publication::Current{std::move(client)});
    // Both versions agree from here on. If kProtocol were 7, a server at 7 was returned above as
    // current, one at 8 is an error, and one at 6 is handed back as older, with its descriptor.
    if (hello.protocol_version > kProtocol) co_return std::unexpected(protocol_error(descriptor));
    co_return std::optional<Publication>(publication::Older{std::move(descriptor), std::move(client)});
}

// Returns a current server if it belongs to this Studio, and passes errors, empty results and
// older servers on unchanged. For any other current server it waits, refuses or stops the process.
// The deadline is read and written through the pointer, so it has to outlive the coroutine.
rt::Task<Attached> connect_own(std::chrono::nanoseconds retry, lw::ServerPaths paths, Deadline* deadline,
                               std::optional<fs::path> instances, std::shared_ptr<std::function<void()>> waiting,
                               ConnectLimits limits) {
    for (;;) {
        auto attached = co_await connect_published(paths, limits);
        if (!attached || !*attached) co_return attached;
        auto* current = std::get_if<publication::Current>(&**attached);
        if (!current) co_return attached;
        // The pid is copied because the reset below destroys the client that `current` points
        // into.
        const std::uint32_t pid = current->client->hello().pid;
        // A server is this Studio's own if it runs in this very process or its pid is among the
        // guard's roots.
        if (pid == proc::self_pid() || caps::guard::roots().contains(pid)) co_return attached;
        attached->reset(); // not ours: let go of the connection

        if (instances) {
            if (auto host = hosting_instance(*instances, pid)) {
                // While another Studio hosts the server and time is left, the callback runs once
                // per poll and the loop starts over with a new connection attempt. Without a
                // callback, or after the deadline, the project is reported as held elsewhere.
                if (waiting && *waiting && Clock::now() < *deadline) {
                    (*waiting)();
                    co_await rt::sleep_for(limits.poll);
                    continue;
                }
                co_return std::unexpected(
                    ConnectError::make(ConnectCause::HeldElsewhere,
                                       fmt::format("This project is open in another Studio (pid {})", *host)));
            }
        }
        // This point is reached if no other Studio was found to host the server, or if no
        // instances folder was given to look in. The signal is sent once; the loop below then
        // watches for the exit.
        log("loops", "stopping Loops server {}, which this Studio did not start", pid);
        (void)proc::signal(proc::Target::Process, static_cast<std::int32_t>(pid), SIGTERM);
        for (;;) {
            if (!proc::alive(pid)) {
                *deadline = Clock::now() + retry;
                co_return std::optional<Publication>();
            }
            // The exit is checked before the time, so a process that ends during the last poll
            // still counts as gone. Past the deadline the process is left running and the caller
            // gets an error.
            if (Clock::now() >= *deadline)
                co_return std::unexpected(ConnectError::make(
                    ConnectCause::ForeignServer,
                    fmt::format("A background process this Studio did not start (pid {}) is still finishing its runs "
                                "for this project; try again once it exits",
                                pid)));
            co_await rt::sleep_for(limits.poll);
        }
    }
}

// Waits until an older server has withdrawn its publication. The status is asked for first,
// because its list of runs decides the advice in the error given if the wait runs out.
rt::Task<std::expected<void, ConnectError>> retired(LoopsClient::Ptr client, lw::ServerPaths paths,
                                                    lw::ServerDescriptor old, ConnectLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    // Empty means that no reply came in time; a value may still hold a failed call. The two are
    // reported with different texts.
    std::optional<std::expected<lw::StatusResult, rpc::LoopsFailure>> status;
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, limits.status_reply);
        auto raced = co_await (client->status() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (raced.index() == 0) status = std::move(std::get<0>(raced));
    }
    if (!status) {
        ConnectError e = ConnectError::make(
            ConnectCause::OlderServer,
            fmt::format("Could not read an older Studio's background process: it did not answer status within {}ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(limits.status_reply).count()));
        e.klass = FailureClass::TimedOut;
        co_return std::unexpected(std::move(e));
    }
    if (!*status)
        co_return std::unexpected(
            ConnectError::make(ConnectCause::OlderServer,
                               "Could not read an older Studio's background process: " + status->error().message));
    // This reference to the connection is let go before the wait, so that it does not stay open to
    // a server that is expected to leave.
    client.reset();
    const Deadline deadline = Clock::now() + limits.retire;
    for (;;) {
        auto read = lw::read_descriptor(paths.descriptor);
        if (!read) co_return std::unexpected(ConnectError::from_text(std::move(read.error())));
        struct stat st {};
        const bool socket_gone = ::stat(paths.socket.c_str(), &st) != 0;
        // The server is gone when both the descriptor and the socket file are, or when the
        // descriptor names another instance. A missing descriptor with the socket file still there
        // is not enough, and the wait goes on.
        if ((!*read && socket_gone) || (*read && (*read)->instance_id != old.instance_id))
            co_return std::expected<void, ConnectError>{};
        // The time is checked after the look, so there is one look even with a limit of zero. The
        // runs in the message are those of the status read at the start.
        if (Clock::now() >= deadline)
            co_return std::unexpected(ConnectError::make(ConnectCause::OlderServer, older_server_error(**status)));
        co_await rt::sleep_for(limits.poll);
    }
}

// Polls until a current server answers. An empty result is the one case that is tried again; an
// error or an older server ends the wait at once.
rt::Task<std::expected<LoopsClient::Ptr, ConnectError>>
wait_for_server(std::optional<std::uint32_t> pid, Deadline deadline, lw::ServerPaths paths, ConnectLimits limits) {
    for (;;) {
        // The time is checked before the attempt, so a deadline that has already passed gives the
        // error without connecting.
        if (Clock::now() >= deadline)
            co_return std::unexpected(ConnectError::make(
                ConnectCause::NotStarted,
                fmt::format("Studio's background process did not start in time. {}", kQuitOtherHint)));
        auto attached = co_await connect_published(paths, limits);
        if (!attached) co_return std::unexpected(std::move(attached.error()));
        if (*attached) {
            if (auto* current = std::get_if<publication::Current>(&**attached)) co_return std::move(current->client);
            co_return std::unexpected(protocol_error(std::get<publication::Older>(**attached).descriptor));
        }
        // With a pid given, a recorded end of that process stops the wait early and explains why.
        // It is looked up after the attempt, so a server that can be reached is returned even if
        // such an end was recorded.
        if (pid) {
            if (auto end = server_end::recorded_end(*pid))
                co_return std::unexpected(ConnectError::make(ConnectCause::NotStarted, server_end::explain(*end)));
        }
        co_await rt::sleep_for(limits.poll);
    }
}

} // namespace tavix::studio::loops
