#pragma once
// Before a project folder leaves the saved workspaces for good, the decisions its stores
// have not shared yet are pushed through the model server: over the live connection when the
// project is open here, else by running the model server's command line once.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/workspaces/share_context.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::workspaces {

inline constexpr std::string_view kPushMethod = "server.pushDecisions";

// The answer of a push: decisions still not shared, and why.
struct PushStatus {
    std::uint32_t pending = 0;
    std::optional<std::string> error;
};
[[nodiscard]] Result<PushStatus> push_status_from_json(const json::Json& value);

struct PushOutcome {
    std::uint32_t remaining = 0;
    std::optional<std::string> reason;
};

// A push that failed before any status was read: the reason and the store's outbox counted again.
PushOutcome unpushed(const std::filesystem::path& store, std::string reason);

// Given the data directory, the model server's command line without arguments.
using CommandBuilder = std::function<proc::Command(const std::filesystem::path& data_dir)>;

// Pushes store after store; stops at the first that keeps unshared decisions with
// "N decisions of P are not shared yet: R". Blocking: run it off the event loop.
[[nodiscard]] Status share_pending(const ShareContext& ctx, const std::vector<std::filesystem::path>& stores,
                                   const CommandBuilder& command);

PushOutcome push_open(const ShareContext& ctx, const std::filesystem::path& checkout,
                      const std::filesystem::path& store);
PushOutcome push_closed(const ShareContext& ctx, const CommandBuilder& command,
                        const std::optional<std::filesystem::path>& checkout, const std::filesystem::path& store);

} // namespace tavix::studio::workspaces
