#pragma once
// The names of a project's store, computed from the folder and its git repository alone so
// that every process meeting the same folder arrives at the same name.
//
// Project key: names the project, shared by its clones and linked worktrees (origin slug or
// main checkout, plus the folder's place in the repository). Worktree key: 8 hex digits of
// the canonical folder's hash, telling the checkouts of one project apart.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::store {

// Runs git with `args` in `folder`: its trimmed standard output, or its trimmed standard
// error (the system's text when git cannot be started). Settings by which a repository's
// own configuration would make git start programs are switched off, since the folder may
// not be trusted yet.
[[nodiscard]] Result<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// owner/repository of the origin remote; none without origin or with a slug-less address.
std::optional<std::string> git_remote_slug(const std::filesystem::path& folder);

// The folder's path below the top of its repository ("api/web"); none at the top or outside git.
std::optional<std::string> git_prefix(const std::filesystem::path& folder);

std::string workspace_key(const std::filesystem::path& path);
std::string path_key(const std::filesystem::path& path);
std::string project_key(const std::filesystem::path& folder);

// The key of the older scheme, which gave every opened folder its own store.
std::string legacy_key(const std::filesystem::path& folder);

// Both keys from the same git runs: what project_key and legacy_key give.
std::pair<std::string, std::string> project_and_legacy_keys(const std::filesystem::path& folder);

} // namespace tavix::studio::store
