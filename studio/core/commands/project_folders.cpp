/*
 * Keeps each project's allowed and denied folders in the settings file. Reading tolerates a
 * missing or wrongly shaped entry by giving an empty list. Changes run inside a settings update
 * callback that edits the settings object in place. Adding a folder to one list takes it off the
 * other, so adding "/x/" as allowed to a project that had "/x" denied leaves "/x" on the allowed
 * list alone.
 */
#include "studio/core/commands/project_folders.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace {

std::string key_of(FolderList list) {
    return std::string(list == FolderList::Allowed ? settings_file::keys::allowed_folders
                                                   : settings_file::keys::denied_folders);
}

FolderList other(FolderList list) {
    return list == FolderList::Allowed ? FolderList::Denied : FolderList::Allowed;
}

// Trailing "/" removed; a folder made only of slashes stays as it is, so "/" stays "/".
std::string without_trailing_slashes(const std::string& folder) {
    // For "/a/b//" the last other character is at index 3, so the first 4 characters, "/a/b", are
    // kept.
    const auto end = folder.find_last_not_of('/');
    if (end == std::string::npos) return folder;
    return folder.substr(0, end + 1);
}

} // namespace

std::vector<std::string> folders_in(const fs::path& data_dir, const std::string& repo, FolderList list) {
    const Json settings = settings_file::settings_object_in(data_dir);
    std::vector<std::string> out;
    auto lists = settings.find(key_of(list));
    if (lists == settings.end() || !lists->is_object()) return out;
    auto folders = lists->find(repo);
    if (folders == lists->end() || !folders->is_array()) return out;
    // Elements that are not strings are skipped rather than failing the read.
    for (const auto& folder : *folders)
        if (folder.is_string()) out.push_back(folder.get<std::string>());
    return out;
}

void take_off(Json& settings, const std::string& repo, FolderList list, const std::string& folder) {
    auto lists = settings.find(key_of(list));
    if (lists == settings.end() || !lists->is_object()) return;
    if (auto folders = lists->find(repo); folders != lists->end() && folders->is_array()) {
        // The array is rebuilt by moving out the elements to keep. The old one is left with
        // moved-from values, so it must be erased or replaced right after, as both branches below
        // do.
        Json kept = Json::array();
        for (auto& element : *folders)
            if (!(element.is_string() && element.get_ref<const std::string&>() == folder))
                kept.push_back(std::move(element));
        if (kept.empty())
            lists->erase(folders);
        else
            *folders = std::move(kept);
    }
    // Runs after the project's own member may have gone, so removing the last folder of the last
    // project also removes the list's key.
    if (lists->empty()) settings.erase(lists);
}

Status add_folder_in(const fs::path& data_dir, const std::string& repo, FolderList list, const std::string& folder) {
    // Checked on the text as given, before the settings are opened, so a relative folder changes
    // nothing.
    if (!folder.starts_with('/')) return fail(std::string(kFullPathText));
    const std::string stored = without_trailing_slashes(folder);
    return settings_file::update_settings_in(data_dir, [&](Json& settings) -> Status {
        // Comes before the references below are taken, because it can erase members of the same
        // settings object. It also comes before the duplicate check, so a folder already on this
        // list still leaves the other one.
        take_off(settings, repo, other(list), stored);
        Json& lists = settings[key_of(list)];
        // A missing key arrives here as null and becomes an empty object; a value of another type
        // is replaced the same way, as is the project's array below.
        if (!lists.is_object()) lists = Json::object();
        Json& folders = lists[repo];
        if (!folders.is_array()) folders = Json::array();
        for (const auto& element : folders)
            if (element.is_string() && element.get_ref<const std::string&>() == stored) return {};
        folders.push_back(stored);
        return {};
    });
}

Status remove_folder_in(const fs::path& data_dir, const std::string& repo, FolderList list, const std::string& folder) {
    return settings_file::update_settings_in(data_dir, [&](Json& settings) -> Status {
        // The folder is not trimmed here, unlike on adding: "/a/" does not match a stored "/a".
        // Pass the text as the list gives it.
        take_off(settings, repo, list, folder);
        return {};
    });
}

Result<catalog::ProjectFolders> project_folders_get(const Ctx& ctx, const std::string& repo) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return catalog::ProjectFolders{folders_in(data_dir, repo, FolderList::Allowed),
                                   folders_in(data_dir, repo, FolderList::Denied)};
}

Status project_folder_add(const Ctx& ctx, const std::string& repo, FolderList list, const std::string& folder) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return add_folder_in(data_dir, repo, list, folder);
}

Status project_folder_remove(const Ctx& ctx, const std::string& repo, FolderList list, const std::string& folder) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return remove_folder_in(data_dir, repo, list, folder);
}

} // namespace tavix::studio::commands
