/*
 * Checks whether a folder is trusted and records new trust, both through one list in
 * settings.json. Both sides put the folder through store::canonical first, so the check and the
 * write work on the same form of the path. The functions that take a DataDir unwrap it and hand
 * over to their _in counterparts; without a data directory the check says no and the write returns
 * the error.
 */
#include "studio/core/workspaces/trust.hpp"

#include "studio/core/paths/compare.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/studio_state.hpp"

#include <fmt/format.h>

namespace tavix::studio::workspaces::trust {

using json::Json;

bool workspace_is_trusted_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
    auto target = store::canonical(folder);
    Json settings = settings_file::settings_object_in(data_dir);
    auto list = settings.find(settings_file::keys::trusted_workspaces);
    // A missing list, or a value of another type, means that nothing is trusted; the reader gets a
    // no and not an error.
    if (list == settings.end() || !list->is_array()) return false;
    for (const auto& entry : *list) {
        if (entry.is_string() && paths::same_path(std::filesystem::path(entry.get_ref<const std::string&>()), target))
            return true;
    }
    return false;
}

bool workspace_is_trusted(const DataDir& data_dir, const std::filesystem::path& folder) {
    return data_dir && workspace_is_trusted_in(*data_dir, folder);
}

Status require_trusted_workspace(const DataDir& data_dir, const std::filesystem::path& folder) {
    if (workspace_is_trusted(data_dir, folder)) return {};
    return fail(fmt::format("trust this project before Studio can open or run anything in '{}'", paths::text(folder)));
}

Status remember_trusted_workspace_in(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
    const std::string folder_text = paths::text(store::canonical(folder));
    return settings_file::update_settings_in(data_dir, [&](Json& settings) -> Status {
        const std::string key(settings_file::keys::trusted_workspaces);
        if (!settings.contains(key)) settings[key] = Json::array();
        Json& list = settings[key];
        // A value of another type is refused here and not replaced by a new list.
        if (!list.is_array()) return fail("settings.json trustedWorkspaces is not a list");
        // Remembering a folder twice leaves one entry. Entries that are not strings are passed
        // over and kept.
        for (const auto& entry : list)
            if (entry.is_string() && entry.get_ref<const std::string&>() == folder_text) return {};
        list.push_back(folder_text);
        return {};
    });
}

Status remember_trusted_workspace(const DataDir& data_dir, const std::filesystem::path& folder) {
    if (!data_dir) return fail(data_dir.error());
    return remember_trusted_workspace_in(*data_dir, folder);
}

} // namespace tavix::studio::workspaces::trust
