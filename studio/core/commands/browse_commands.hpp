#pragma once
// Read-only looks at the file system for the page's own folder picker (served mode has no
// native dialog): a folder's visible entries and the facts of one path.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/folder_answers.hpp"

#include <optional>
#include <string>

namespace tavix::studio::commands {

// Folders first, then by lower-cased name; hidden entries left out. Fails with
// "{path}: {system error}" when the folder cannot be opened.
[[nodiscard]] Result<catalog::DirListing> list_dir(const std::optional<std::string>& path);

// Never fails.
catalog::PathFacts stat_path(const std::string& path);

} // namespace tavix::studio::commands
