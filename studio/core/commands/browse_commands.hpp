#pragma once
// Read-only looks at the file system for the page's own folder picker (served mode has no
// native dialog): a folder's visible entries and the facts of one path.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <optional>
#include <string>

namespace tavix::studio::commands {

// {entries, home, parent, path}: folders first, then by lower-cased name; hidden entries
// left out. Fails with "{path}: {system error}" when the folder cannot be opened.
[[nodiscard]] Result<json::Json> list_dir(const std::optional<std::string>& path);

// {exists, isDir, isFile, name, path}; never fails.
json::Json stat_path(const std::string& path);

} // namespace tavix::studio::commands
