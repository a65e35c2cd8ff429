#pragma once
// The standing folder lists of each project in settings.json: "allowedFolders" (folders the
// project's runs may always reach) and "deniedFolders" (never), each an object from the
// project key (the folder exactly as the page names it) to an array of absolute folders in
// the order added. The model server reads them; answering a run's question never changes them.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "studio/core/commands/catalog/folder_answers.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// Its words, "allowed" and "denied", are those of the argument records.
using FolderList = catalog::FolderList;

inline constexpr std::string_view kFullPathText = "Enter the folder's full path, starting with /";

// The string elements of the project's array, in order; empty whenever there is none to read.
std::vector<std::string> folders_in(const std::filesystem::path& data_dir, const std::string& repo, FolderList list);
// Puts the folder (without trailing "/") on the list and takes it off the other one.
[[nodiscard]] Status add_folder_in(const std::filesystem::path& data_dir, const std::string& repo, FolderList list,
                                   const std::string& folder);
// Takes the folder, compared exactly, off the list.
[[nodiscard]] Status remove_folder_in(const std::filesystem::path& data_dir, const std::string& repo, FolderList list,
                                      const std::string& folder);
// Removes every equal string from the project's array, then the project's member when its
// array is empty, then the list's key when its object is empty. Other elements stay.
void take_off(json::Json& settings, const std::string& repo, FolderList list, const std::string& folder);

// The commands.
[[nodiscard]] Result<catalog::ProjectFolders> project_folders_get(const Ctx& ctx, const std::string& repo);
[[nodiscard]] Status project_folder_add(const Ctx& ctx, const std::string& repo, FolderList list,
                                        const std::string& folder);
[[nodiscard]] Status project_folder_remove(const Ctx& ctx, const std::string& repo, FolderList list,
                                           const std::string& folder);

} // namespace tavix::studio::commands
