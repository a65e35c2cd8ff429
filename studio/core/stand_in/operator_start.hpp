#pragma once
// Stand-in for the MCP operator server's start: the operator's address is bound and held by
// a listener that answers every request with 503 until the operator server is built.
#include "common/expected.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::mcp {

struct SocketAddress {
    std::string host; // numeric
    std::uint16_t port = 0;
    std::string text() const; // "127.0.0.1:4321", "[::1]:4321"
};

// Binds TAVIX_STUDIO_OPERATOR_ADDR when set, else `default_address`; records the port in the
// context once and serves on a thread of its own. Error: the bind or start failure.
Result<SocketAddress> start_operator_on(const Ctx& ctx, std::string_view default_address);

} // namespace tavix::studio::mcp
