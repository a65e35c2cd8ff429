#pragma once
// Stand-in for the open workspace until the workspace commands are built: enough of opening
// a trusted folder at launch (its saved workspace in workspaces.json, its project lock, the
// recent-folder list) and of the open workspace's view for the shell to run.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/stand_in/cli.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

Status open(const Ctx& ctx, std::string_view id, std::optional<std::filesystem::path> focus);
Status open_folder(const Ctx& ctx, const std::filesystem::path& dir);
Status open_at_launch(const Ctx& ctx, const cli::Launch& launch, std::optional<std::filesystem::path> demo);
// The view of the open workspace, or null.
json::Json current_json(const Ctx& ctx);
void announce(const Ctx& ctx);
std::optional<std::string> open_name(const Ctx& ctx);

} // namespace tavix::studio::workspaces::open

namespace tavix::studio::commands {

// The body of workspaces_open_folder: open_folder, then the view.
Result<json::Json> workspaces_open_folder(const Ctx& ctx, const std::string& dir);
Result<json::Json> workspaces_current(const Ctx& ctx);

} // namespace tavix::studio::commands
