#pragma once
// Folders the program writes as a whole into places that also belong to the user (plug-in and
// skill folders in a project, the Claude Code marketplace in the data directory). A folder is
// ours only while it carries the marker file, which is written after every other file, so a
// half-written folder is never taken for ours again.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::managed_folders {

inline constexpr std::string_view kMarkerName = ".tavix-studio-sync.json";

// {"source": ..., "version": ...} pretty, in that order, without a final newline.
std::string marker_text(std::string_view source, std::string_view version);

// A regular file (or a link to one) of the marker's name lies directly inside the folder.
bool is_managed(const std::filesystem::path& folder);

// Deletes a managed folder with everything in it (links inside are removed, not followed);
// anything else is left alone. Error: "remove {folder}: {error}".
[[nodiscard]] Status remove_managed(const std::filesystem::path& folder);

// The replacement rule before a folder is written: nothing there is fine, a managed folder is
// deleted ("clear {folder}: {error}"), anything else refuses with
// "{folder} exists and is not managed by Tavix Studio".
[[nodiscard]] Status clear_for_install(const std::filesystem::path& folder);

struct FolderFile {
    std::string path; // '/'-separated, relative to the folder
    std::string bytes;
};

// Writes the files in order, creating parent folders ("create {parent}: {error}", "write
// {file}: {error}"), then the marker ("write marker in {folder}: {error}"). The first failure
// ends it; what was written stays.
[[nodiscard]] Status write_managed_folder(const std::filesystem::path& folder, std::span<const FolderFile> files,
                                          std::string_view source, std::string_view version);

// Writes one file, creating its missing parents with the texts above.
[[nodiscard]] Status write_folder_file(const std::filesystem::path& target, std::string_view bytes);
[[nodiscard]] Status write_marker(const std::filesystem::path& folder, std::string_view source,
                                  std::string_view version);

// Where a whole-file replacement of `path` goes: a file reached through a symbolic link is
// replaced at the link's target, so the link stays.
std::filesystem::path replace_target(const std::filesystem::path& path);

// The project's location inside its repository, escaped for a git exclude pattern, with "/".
std::string escaped_location(const std::optional<std::string>& prefix);

// Appends "{escaped location}/{path}" for every path not yet listed to the repository's
// info/exclude. Never fails: outside git, or when the file cannot be written, nothing happens.
void git_exclude(const std::filesystem::path& project, const std::vector<std::string>& paths);

} // namespace tavix::studio::managed_folders
