#pragma once
// The bodies of the settings page's two commands; the command table registers them.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"
#include "studio/core/host/data_dir.hpp"

namespace tavix::studio::commands::catalog {
struct ResourceCapsSetArgs;
}

namespace tavix::studio::caps::commands {

using ResourceCapsStatus = studio::commands::catalog::ResourceCapsStatus;

// resource_caps_status: the stored settings and the enforcement in force. Never fails.
ResourceCapsStatus resource_caps_status(const DataDir& data_dir);

// resource_caps_set {cpuCores?, memMb?, swapMb?, pressureGuard}: stores the fitted settings,
// applies them, and answers like resource_caps_status for them.
[[nodiscard]] Result<ResourceCapsStatus> resource_caps_set(const DataDir& data_dir,
                                                           const studio::commands::catalog::ResourceCapsSetArgs& args);

} // namespace tavix::studio::caps::commands
