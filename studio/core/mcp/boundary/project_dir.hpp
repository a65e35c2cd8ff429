#pragma once
// Binding a tool call to one of the open projects from its `_project` argument, or to the
// active project.
#include "studio/core/mcp/tool_error/failures.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::mcp {

// By path (component by component, canonicalised when possible), else by folder name, else
// by project key; without a project, the active project.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> project_dir(const Ctx& ctx,
                                                                          const std::optional<std::string>& project);

} // namespace tavix::studio::mcp
