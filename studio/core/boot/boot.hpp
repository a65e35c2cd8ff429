#pragma once
// Bringing one instance up and down around its shared context: preparation before the launch
// workspace opens, the services after it, and the shutdown in a fixed order.
#include "common/expected.hpp"
#include "studio/core/auth/sink/demo_bypass.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/commands/demo_seed.hpp"
#include "studio/core/mcp/operator/start.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::boot {

// Run-log identity, clean-up, sign-in and analytics, environment, caps and, in a demo launch,
// the shims and a freshly seeded demo project (returned when the launch names no workspace).
std::optional<std::filesystem::path> prepare(const Ctx& ctx, const cli::Launch& launch);

// The controller, the MCP operator server, the registry entry, the background loops and the
// boot thread. Fails only when the operator server cannot start.
[[nodiscard]] Result<mcp::SocketAddress> start_services(const Ctx& ctx);

std::string operator_mcp_failure(std::string_view failure);

void shutdown(const Ctx& ctx);

// `demo` is none for command-line use; a demonstration turns `bypass` on.
void init_sign_in_and_analytics(const std::optional<std::filesystem::path>& data_dir, std::optional<bool> demo,
                                auth::DemoBypass& bypass);
// Command-line use: no demonstration, so nothing to bypass.
void init_sign_in_and_analytics(const std::optional<std::filesystem::path>& data_dir, std::nullopt_t);
std::optional<std::string> held_uid();
void identify_launch(const Ctx& ctx);

// The default address of the MCP operator server: loopback, a port chosen by the system.
inline constexpr std::string_view kOperatorDefault = "127.0.0.1:0";
inline constexpr std::chrono::seconds kFlushLimit{2};
// How long the shutdown waits for the exits of the tasks it stopped to be handled.
inline constexpr std::chrono::milliseconds kExitsLimit{3000};

} // namespace tavix::studio::boot
