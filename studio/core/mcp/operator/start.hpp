#pragma once
// Starting the MCP operator endpoint, for the boot sequence (no server machinery in here).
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

// Binds TAVIX_STUDIO_OPERATOR_ADDR (an IP socket address) when set, else `default_address`,
// records the port in the context once and serves "/operator" until the process ends. An
// address beyond loopback is allowed and warned about on standard error. Errors:
// "TAVIX_STUDIO_OPERATOR_ADDR='{}' is not an ip:port address", "operator bind {}: {}".
[[nodiscard]] Result<SocketAddress> start_operator_on(const Ctx& ctx, std::string_view default_address);

} // namespace tavix::studio::mcp
