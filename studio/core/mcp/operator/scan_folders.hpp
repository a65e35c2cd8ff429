#pragma once
// The scan scope of a setup run: exactly the folders the agent named, and the scan of them
// started.
#include "studio/core/mcp/boundary/boundary.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::studio::mcp::scan_folders {

// The scope revision at which the scan started.
rt::Task<std::expected<std::uint64_t, ToolError>> chosen(LoopsClientPtr client, std::vector<std::string> folders);

} // namespace tavix::studio::mcp::scan_folders
