#pragma once
// Stand-in for the instance registry and the MCP operator server: the registry entry
// instances/<pid>.json is written and removed, and the operator's address is bound and held
// by a listener that answers every request with 503 until the operator server is built.
#include "common/expected.hpp"
#include "studio/core/stand_in/page.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::registry {

struct SocketAddress {
    std::string host; // numeric
    std::uint16_t port = 0;
    std::string text() const; // "127.0.0.1:4321", "[::1]:4321"
};

// What a desktop launch should do given the instances that run now.
struct Normal {};
struct Attach {
    Page page;
};
struct Refuse {
    std::string text; // "already running at {}"
};
using DesktopOutcome = std::variant<Normal, Attach, Refuse>;

DesktopOutcome desktop_outcome(const std::filesystem::path& workspace);

// Binds TAVIX_STUDIO_OPERATOR_ADDR when set, else `default_address`; records the port in the
// context once and serves on a thread of its own. Error: the bind or start failure.
Result<SocketAddress> start_operator_on(const Ctx& ctx, std::string_view default_address);

Result<std::filesystem::path> instances_dir(const Ctx& ctx);
// Rewrites this instance's entry; nothing while the operator port is unknown. A failure is
// written to standard error as "operator registry: {}".
void reannounce(const Ctx& ctx);
void remove_self(const Ctx& ctx);

} // namespace tavix::studio::registry
