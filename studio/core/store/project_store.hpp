#pragma once
// The store folder of a checkout in the data directory, projects/KEY/worktrees/WKEY, and the
// "lock" file with which one process at a time claims it.
//
// Processes exclude each other by file operations alone: a hard link fails when its target
// exists, a rename is atomic, and a claim file names its process, which must be dead before
// the claim is taken over and still hold what was read when it is moved aside. Threads of one
// process are serialised by ADOPTION and LOCKING.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/host/data_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::store {

// Serialises layout's move of an older store and its worktree record, and record_seed.
extern std::mutex ADOPTION;
// Serialises take_lock.
extern std::mutex LOCKING;

inline constexpr std::string_view kProjects = "projects";
inline constexpr std::string_view kWorktrees = "worktrees";
inline constexpr std::string_view kLockFile = "lock";
inline constexpr std::string_view kWorktreeFile = "worktree.json";

} // namespace tavix::studio::store

namespace tavix::studio::lock {
struct FindingVerdict;
}

namespace tavix::studio::store {

// A user's verdict on a finding as studio.json keeps it ("by" is "user" for the page's).
using Verdict = lock::FindingVerdict;

struct ProjectStore {
    std::filesystem::path dir; // projects/KEY/worktrees/WKEY in the data directory
    std::string worktree_key;

    // The store's document "studio.json" and its report folders (project_document.hpp).
    json::Json load() const;
    [[nodiscard]] Status save(const json::Json& document) const;
    [[nodiscard]] Status update(std::string_view component, std::string_view subject, const Verdict& verdict) const;
    std::filesystem::path component_reports_dir(std::string_view component) const;
};

// Finds or creates the store of `folder`, first moving a store of the older per-folder layout
// into place (finishing a move another process left half done).
[[nodiscard]] Result<ProjectStore> layout(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// The existing stores of `folder`, creating nothing: its store when the folder exists, else
// every store whose worktree record names it.
std::vector<std::filesystem::path> locate(const std::filesystem::path& data_dir, const std::filesystem::path& folder);
// The same with the folder's project key already at hand, so that the caller's git questions
// are not asked again.
std::vector<std::filesystem::path> locate(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                          const std::string& project_key);

// Takes the store's lock for this process: none when held now (or already), some pid when
// another live process holds it. A lock of a dead process is moved aside and taken.
[[nodiscard]] Result<std::optional<std::uint32_t>> take_lock(const std::filesystem::path& store);

// The process id the store's "lock" names, whether or not it lives.
std::optional<std::uint32_t> holder(const std::filesystem::path& store);

// Creates `target` with `content` only when it does not exist, through `temp` and a hard
// link, so no reader sees it half written: true when created, false when it existed.
[[nodiscard]] Result<bool> link_new(const std::filesystem::path& target, const std::filesystem::path& temp,
                                    std::string_view content);

// Renames, creating the destination's missing parents first.
[[nodiscard]] Status move_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a stale file aside and removes it, but only when it still holds `expected`: true when
// removed; false when it vanished or was replaced meanwhile (a replacement is put back).
[[nodiscard]] Result<bool> rename_away(const std::filesystem::path& path, const std::filesystem::path& target,
                                       std::string_view expected);

// A process id written in decimal (a leading "+" allowed), as lock and claim files hold it.
std::optional<std::uint32_t> parse_pid(std::string_view text);

} // namespace tavix::studio::store

namespace tavix::studio::store {

// The store of `folder` in the host's data directory (its error text passes through).
[[nodiscard]] Result<store::ProjectStore> store_for(const DataDir& data_dir, const std::filesystem::path& folder);

} // namespace tavix::studio::store
