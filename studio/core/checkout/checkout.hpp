#pragma once
// Facts of the git checkout that holds a project folder: its root, the main checkout when the
// folder lies in a linked worktree, and the checked-out branch or commit; and the small
// runner of outside programs that the pull-request lookup shares.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"
#include "studio/core/host/data_dir.hpp"
#include "studio/core/rt/task.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::checkout {

// The program's trimmed standard output when it exits with 0 and prints something; none
// otherwise. A plain process: no caps, no environment clean-up.
std::optional<std::string> run(const std::filesystem::path& folder, const std::string& program,
                               const std::vector<std::string>& args);

// The nearest folder from `folder` upwards (lexically) that holds a ".git" entry.
std::optional<std::filesystem::path> checkout_root(const std::filesystem::path& folder);
// checkout_root of the folder's canonical form.
std::optional<std::filesystem::path> repository_root(const std::filesystem::path& folder);
// The main checkout's root: the root itself, or for a linked worktree the folder above the
// repository's common git folder.
std::optional<std::filesystem::path> main_checkout(const std::filesystem::path& folder);
// The checked-out branch; none with HEAD detached. git's answer is kept per folder while
// what git reads to give it stays the same (store::checkout_stamp); a detached HEAD is asked
// every time.
std::optional<std::string> current_branch(const std::filesystem::path& folder);

// The page reads it as project_checkout's answer record.
using Checkout = studio::commands::catalog::Checkout;
std::optional<Checkout> checkout_of(const std::filesystem::path& folder);

namespace commands {
// project_in_git: whether the folder lies in a git repository.
bool project_in_git(const std::string& repo_dir);
// project_checkout {repoDir}: the Checkout of the folder's canonical form or none, computed on
// the runtime's pool for blocking work; a failed blocking task fails with the runtime's text.
rt::Task<Result<std::optional<Checkout>>> project_checkout(std::string repo_dir);
} // namespace commands

} // namespace tavix::studio::checkout
