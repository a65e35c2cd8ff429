#pragma once
// The workspace open in this instance: which of a saved workspace's folders this instance
// holds the project lock of and works on. Every change is made under the context's
// switch_lock, one at a time, and ends with the instance registry rewritten and then one
// "workspace-changed" event carrying the new view.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/workspaces/open/views.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::workspaces::open {

// Opens saved workspace `id`: its trusted existing members are locked (those another
// instance holds are noted with its pid), the projects that leave are suspended and
// released, and `focus` is focused when it is an opened member, else the first one.
[[nodiscard]] Status open(const Ctx& ctx, std::string_view id, std::optional<std::filesystem::path> focus);

// Opens the workspace that holds the folder (`last` first, else the first in file order;
// a new one when none does) with the folder focused, and records it as a recent folder.
[[nodiscard]] Status open_folder(const Ctx& ctx, const std::filesystem::path& dir);

// Opens `dir` as a new member when workspace `id` is the open one; nothing otherwise. The
// caller has admitted the folder (a trusted directory).
[[nodiscard]] Status open_member(const Ctx& ctx, std::string_view id, const std::filesystem::path& dir);

// Closes member `dir` of the open workspace when it is workspace `id`.
void close_member(const Ctx& ctx, std::string_view id, const std::filesystem::path& dir);

// At start: the launch's folder (or the demo folder), else the last workspace. An untrusted
// folder only becomes the pending project.
[[nodiscard]] Status open_at_launch(const Ctx& ctx, const cli::Launch& launch,
                                    std::optional<std::filesystem::path> demo);

// The view of the open workspace (every row with its open state, `focus` always present),
// or none when none is open; current_json writes it as the page receives it (null for none).
std::optional<WorkspaceView> current_view(const Ctx& ctx);
json::Json current_json(const Ctx& ctx);

// Registry rewrite, then "workspace-changed": for changes made outside this module. Every
// announcement of the open workspace (these and those of open, open_member and close_member)
// reads the view, rewrites the registry and emits under one lock of its own, so the last one
// always shows the last save; call it after the data directory's lock has been released.
void announce(const Ctx& ctx);

// The saved name of the open workspace, for the instance registry.
std::optional<std::string> open_name(const Ctx& ctx);

// Holds switch_lock until the guard goes away.
std::unique_lock<std::mutex> serialised(const Ctx& ctx);

} // namespace tavix::studio::workspaces::open
