#pragma once
// Connecting one coding agent to the program's MCP server in a project, and undoing it.
#include "common/expected.hpp"
#include "studio/core/client_extensions/agents.hpp"

#include <filesystem>

namespace tavix::studio::client_extensions {

Status connect_agent(const std::filesystem::path& project, const std::filesystem::path& data_dir, Agent agent,
                     bool remove);

} // namespace tavix::studio::client_extensions
