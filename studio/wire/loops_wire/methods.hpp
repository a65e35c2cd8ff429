#pragma once
// The methods of the loops protocol: what the desktop program asks the server, and what the
// server sends on its own.
#include "common/json/json.hpp"

#include <span>
#include <string_view>

namespace tavix::studio::loops_wire {

namespace method {
// Session and runs.
inline constexpr std::string_view kHello = "hello";
inline constexpr std::string_view kProjectOpen = "project.open";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kSessionClose = "session.close";
// Snapshots and synchronisation.
inline constexpr std::string_view kSnapshotExport = "snapshot.export";
inline constexpr std::string_view kSnapshotImport = "snapshot.import";
inline constexpr std::string_view kServerPull = "server.pull";
inline constexpr std::string_view kServerSnapshotFor = "server.snapshotFor";
inline constexpr std::string_view kServerStatus = "server.status";
inline constexpr std::string_view kServerPushDecisions = "server.pushDecisions";
inline constexpr std::string_view kServerShareAgain = "server.shareAgain";
// Notifications in both directions.
inline constexpr std::string_view kCancelRequest = "$/cancelRequest";
inline constexpr std::string_view kChunk = "$/chunk";
// From the server.
inline constexpr std::string_view kRunStarted = "run.started";
inline constexpr std::string_view kRunStep = "run.step";
inline constexpr std::string_view kRunPermission = "run.permission";
inline constexpr std::string_view kAuthPrompt = "auth.prompt";
inline constexpr std::string_view kAuthEvent = "auth.event";
// Carried in the method list, but neither sent nor answered by any part of this system.
inline constexpr std::string_view kReadComponent = "read.component";
} // namespace method

// A request the desktop program sends to the server.
struct ClientMethod {
    std::string_view name{};
    // Whether the params form the method's record; null where any params are taken (no
    // params, or members the server reads as text, an absent or non-string one as "").
    bool (*params_fit)(const json::Json& params) = nullptr;
    // False for the one listed method that servers of this system answer as unknown.
    bool served = true;
};

std::span<const ClientMethod> client_methods();

// The method of that name, or null.
const ClientMethod* find_client_method(std::string_view name);

} // namespace tavix::studio::loops_wire
