#pragma once
// The bodies of the settings page's two commands; the command table registers them.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/host/data_dir.hpp"

namespace tavix::studio::caps::commands {

// resource_caps_status: the stored settings and the enforcement in force. Never fails.
json::Json resource_caps_status(const DataDir& data_dir);

// resource_caps_set {cpuCores?, memMb?, swapMb?, pressureGuard}: stores the fitted settings,
// applies them, and answers like resource_caps_status for them.
[[nodiscard]] Result<json::Json> resource_caps_set(const DataDir& data_dir, const json::Json& args);

} // namespace tavix::studio::caps::commands
