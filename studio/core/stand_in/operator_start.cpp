/*
 * Binds the operator address, records the port that was really bound and leaves a detached thread
 * answering each connection with a fixed 503. The steps run in order: split the address, resolve
 * it, bind and listen, read the address back, then publish the port and start the thread. A
 * failure in splitting, resolving, binding or listening returns before the port is recorded.
 */
#include "studio/core/stand_in/operator_start.hpp"

#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/core/ctx.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::mcp {
namespace fs = std::filesystem;

namespace {

// Content-Length counts the body's 41 bytes, final newline included, so it has to change along
// with the text.
constexpr std::string_view kNotBuilt =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 41\r\n"
    "Connection: close\r\n\r\nthe MCP operator server is not built yet\n";

// "host:port" or "[v6]:port".
Result<std::pair<std::string, std::string>> split_address(std::string_view address) {
    std::string host, port;
    if (address.starts_with('[')) {
        // For "[::1]:4321" the bracket closes at index 4, which gives host "::1" and port "4321".
        // The size test comes before the index, so "[::1]" is refused without reading past its
        // end.
        auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return fail(fmt::format("{}: invalid socket address syntax", address));
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        // Splits at the last colon, so the port is whatever follows it.
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return fail(fmt::format("{}: invalid socket address syntax", address));
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    return std::pair{host, port};
}

void serve_not_built(int listener) {
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // An interrupted call or a connection dropped before it was accepted says nothing
            // about the listener, so the loop goes on; other errors end the thread's work.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // One read takes in what has arrived of the request; its content is ignored because the
        // answer is the same for all.
        char buf[4096];
        (void)::recv(client, buf, sizeof buf, 0);
        (void)sys::write_all(client, kNotBuilt);
        ::close(client);
    }
}

} // namespace

std::string SocketAddress::text() const {
    // A colon in the host marks an IPv6 address, whose brackets keep its own colons apart from the
    // port's.
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

Result<SocketAddress> start_operator_on(const Ctx& ctx, std::string_view default_address) {
    const char* pinned = std::getenv("TAVIX_STUDIO_OPERATOR_ADDR");
    const std::string address = pinned ? pinned : std::string(default_address);
    auto [host, port] = TAVIX_TRY(split_address(address));

    addrinfo hints{};
    // Either address family may result, which is why the bound address is decoded by family below.
    // AI_NUMERICSERV requires a port number, so a service name fails here.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return fail(fmt::format("{}: {}", address, ::gai_strerror(rc)));
    // Frees the address list on every return path, yet keeps it alive for the socket and bind
    // calls that read from it.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);

    sys::Fd listener(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return fail(fmt::format("bind {}: {}", address, sys::error_text(errno)));
    if (::bind(listener.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(listener.get(), 64) != 0)
        return fail(fmt::format("bind {}: {}", address, sys::error_text(errno)));

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    SocketAddress out;
    char text[INET6_ADDRSTRLEN] = {};
    if (bound.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        out.port = ntohs(v6->sin6_port);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        out.port = ntohs(v4->sin_port);
    }
    out.host = text;

    ctx->set_operator_port(out.port);
    // release() hands the descriptor to the thread, so it stays open after this function returns.
    // The socket is already listening, so connections made before the thread runs wait in the
    // queue.
    std::thread([fd = listener.release()] { serve_not_built(fd); }).detach();
    return out;
}

} // namespace tavix::studio::mcp
