#pragma once
// Proposed fixes applied with git: whether a fix's patch is already in the working tree, and
// applying it when it fits as a whole. The patch's paths are relative to the project folder,
// which may lie below the top of its repository. git is found on the search path and given
// its arguments as a vector (no shell); each call blocks until git has ended, so callers on
// the runtime run these on the blocking pool.
#include "common/expected.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::loops_view {

// git's arguments for one apply in `folder` whose place below the top of its working tree is
// `prefix` (empty: the top, or no repository).
std::vector<std::string> git_apply_args(const std::filesystem::path& folder, std::string_view prefix,
                                        const std::vector<std::string>& extra);

// Runs "git apply --verbose EXTRA... -" with the patch on standard input. Fails with git's
// "Skipped patch" lines when there are any, else on a non-zero exit with its other error
// lines; "start git: ", "hand git the patch: " and "run git: " name failures to run it.
[[nodiscard]] Status git_apply(const std::filesystem::path& folder, std::string_view patch,
                               const std::vector<std::string>& extra);
// The same with the folder's place in its working tree already known (`place_in_tree`), for
// callers that apply or check several patches in one folder and ask git for it once.
[[nodiscard]] Status git_apply(const std::filesystem::path& folder, std::string_view prefix, std::string_view patch,
                               const std::vector<std::string>& extra);
// The folder's path below the top of its working tree ("" at the top or outside a repository).
std::string place_in_tree(const std::filesystem::path& folder);

// The patch taken backwards would apply: the fix is in the code already. Never fails.
bool patch_applied(const std::filesystem::path& folder, std::string_view patch);
bool patch_applied(const std::filesystem::path& folder, std::string_view prefix, std::string_view patch);

// Of the fixes given as {id, patch}, the ids of those whose patch the working tree holds; git is
// asked for the folder's place in the tree once, and only when there is a fix to check.
std::set<std::string> fixes_held(const std::filesystem::path& folder,
                                 const std::vector<std::pair<std::string, std::string>>& fixes);

// Checks the whole patch before changing anything, then applies it to the working tree.
[[nodiscard]] Status apply_patch(const std::filesystem::path& folder, std::string_view patch);

} // namespace tavix::studio::loops_view
