/*
 * Picks the open project that a tool call means, or gives a ToolError saying why none fits. Each
 * way of matching is a full pass over the same list, so a folder-name match on an early project
 * cannot beat a path match on a later one. Within a pass the first match wins.
 */
#include "studio/core/mcp/boundary/project_dir.hpp"

#include "common/text.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/workspaces/open/saved.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp {
namespace fs = std::filesystem;

namespace {
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}
} // namespace

std::expected<fs::path, ToolError> project_dir(const Ctx& ctx, const std::optional<std::string>& project) {
    // A blank name is treated like a missing one and leads to the active project.
    const std::string named = project ? trimmed(*project) : std::string();
    if (named.empty()) {
        if (auto active = ctx->active_project()) return *active;
        return std::unexpected(ToolError::of(FailureClass::Missing, "operator: no active project"));
    }
    const auto open = ctx->open_projects();
    std::error_code ec;
    fs::path as_path = fs::canonical(named, ec);
    // canonical fails for text that is no existing path, such as a bare folder name or key, so the
    // text is then compared as given.
    if (ec) as_path = named;
    for (const auto& p : open)
        if (paths::same_path(p, as_path)) return p;
    for (const auto& p : open)
        if (workspaces::open::folder_name(p) == named) return p;
    for (const auto& p : open)
        if (store::project_key(p) == named) return p;
    if (open.empty())
        return std::unexpected(
            ToolError::of(FailureClass::Missing, fmt::format("no project '{}': no project is open", named)));
    std::string among;
    for (const auto& p : open) among += (among.empty() ? "" : ", ") + p.string();
    return std::unexpected(ToolError::rejected(fmt::format("no project '{}' among {}", named, among)));
}

} // namespace tavix::studio::mcp
