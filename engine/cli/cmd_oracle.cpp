// oracle-daemon: the oracle HTTP service for instrumented test suites. It binds (loopback by
// default), announces its address in one ready line on standard output, lives while its
// standard input is open and serves until a shutdown request.
#include "engine/cli/commands.hpp"
#include "engine/cli/oracle_backend.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/server/daemon.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavix::engine::cli {

namespace {

// Runs the oracle server from a bind address to shutdown. The address is split into host and port,
// the host is resolved, and its addresses are tried in order until one binds. Only then does a
// detached thread start watching standard input, and only after that is the ready line written, so
// a client that waits for the line finds the listener already bound. The main thread then serves
// until the server returns, unless the watcher ends the process first.
struct HostPort {
    std::string host;
    std::string port;
};

// "host:port", "[v6]:port"; the port is what follows the last colon.
std::optional<HostPort> split_bind(const std::string& bind) {
    const auto colon = bind.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = bind.substr(0, colon);
    // With "[::1]:8080" the last colon leaves "[::1]" as the host, and the brackets are dropped
    // because the resolver takes the bare "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return HostPort{host, bind.substr(colon + 1)};
}

// Binds the first address the name resolves to that accepts the listener.
[[nodiscard]] Result<std::unique_ptr<oracle::server::OracleServer>> bind_daemon(const std::string& bind) {
    auto parts = split_bind(bind);
    if (!parts) return fail("invalid socket address syntax");
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(parts->port.data(), parts->port.data() + parts->port.size(), port);
    // Both tests are needed: "70000" overflows the 16-bit port and an empty port has no digits,
    // which set the error code, while "80x" parses as 80 and is caught only by the leftover
    // character.
    if (ec != std::errc() || end != parts->port.data() + parts->port.size()) return fail("invalid port value");

    addrinfo hints{};
    // Without a socket type the resolver may list the same address once for each type, and each
    // would be tried again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(parts->host.c_str(), nullptr, &hints, &found); rc != 0)
        return fail(::gai_strerror(rc));
    // Frees the resolver's list on every way out of the function, including the return from inside
    // the loop.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::optional<std::string> last_error;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (::inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
        auto server = oracle::server::OracleServer::bind(text, port, make_oracle_backend());
        if (server) {
            if (!oracle::server::is_loopback(text))
                oracle::diag::line(fmt::format("[oracle] warning: listening on {} — the daemon has no "
                                               "authentication and writes below folders its clients name; bind "
                                               "127.0.0.1 unless the network is trusted\n",
                                               text));
            return server;
        }
        // Only the last failure is reported. If no address got as far as a bind attempt, the
        // fallback text below is used.
        last_error = server.error();
    }
    return fail(last_error.value_or("could not resolve to any addresses"));
}

// Ends the process, status 0, when standard input reaches its end or fails: a harness stops
// the daemon by closing it.
void start_stdin_watch() {
    std::thread([] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // Input is discarded; only its end or an error matters.
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            // Skips destructors and exit handlers, so nothing the main thread was doing is unwound
            // or finished.
            std::_Exit(0);
        }
    }).detach();
}

} // namespace

CommandResult oracle_daemon(const OracleDaemonArgs& args) {
    auto server = bind_daemon(args.bind);
    if (!server)
        return std::unexpected(CommandError::raise(fmt::format("failed to bind {}: {}", args.bind, server.error())));
    try {
        // The thread constructor throws when no thread can be started; the daemon then stops
        // rather than run without a watcher.
        start_stdin_watch();
    } catch (const std::system_error& e) {
        io::stop_program("cannot watch standard input", e.what());
    }
    const std::string ready = fmt::format(R"({{"type":"ready","url":"{}"}})", (*server)->url()) + "\n";
    if (auto w = io::stdout_output().write(ready); !w)
        return std::unexpected(CommandError::raise("failed to write the ready line", {w.error()}));
    auto served = (*server)->serve();
    // The result of serving is held until after this cleanup, so a failed run is cleaned up too.
    // The server goes before the flush so that lines logged during its teardown are included.
    server->reset();
    oracle::diag::flush();
    if (!served) return std::unexpected(CommandError::raise(served.error()));
    return {};
}

} // namespace tavix::engine::cli
