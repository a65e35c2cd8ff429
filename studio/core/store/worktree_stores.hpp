#pragma once
// The stores of one project's checkouts side by side: their worktree records and seeds, the
// siblings the model server fills a new store from, scans over every store, the scratch
// stores of our own temporary checkouts, and deleting a store without losing unshared
// decisions or touching a store in use.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::studio::store {

// A store folder being deleted is first renamed to ".deleting-NAME-PID"; every listing skips it.
inline constexpr std::string_view kDeletingPrefix = ".deleting-";
inline constexpr std::string_view kScratchRoot = "state-at";
// The MCP operator's scratch checkouts are swept once this old.
inline constexpr std::chrono::seconds kScratchMinAge{360};

struct Seed {
    std::filesystem::path path; // the checkout of the store that served as seed
    double score = 0;           // the model server's rating of the seed, a fraction
};

// "worktree.json" of a store.
struct WorktreeDoc {
    std::filesystem::path path; // the checkout, canonical
    std::optional<Seed> seeded_from;
};

// An object {"path", "score"} or the array [path, score]; other members are ignored.
std::optional<Seed> seed_from_json(const json::Json& value);
// An object {"path", "seededFrom"?} or the array [path] / [path, seed-or-null].
std::optional<WorktreeDoc> worktree_doc_from_json(const json::Json& value);
// Fails with "path contains invalid UTF-8 characters" for a path that JSON cannot carry.
[[nodiscard]] Result<json::Json> to_json(const WorktreeDoc& doc);

// Another checkout's store, handed to the model server with "project.open".
struct Sibling {
    std::filesystem::path out;
};
[[nodiscard]] Result<json::Json> to_json(const Sibling& sibling);

enum class Decisions { Outbox, Local };

// Every store folder under "projects" of the data directory, produced on demand, skipping
// folders being deleted. Folders that cannot be listed contribute nothing.
class StoreRoots {
public:
    explicit StoreRoots(const std::filesystem::path& data_dir);
    std::optional<std::filesystem::path> next();

private:
    std::filesystem::directory_iterator projects_;
    std::filesystem::directory_iterator worktrees_;
};

std::vector<std::filesystem::path> store_roots(const std::filesystem::path& data_dir);

std::optional<WorktreeDoc> read_doc(const std::filesystem::path& store);

// Records the store the model server filled `store` from; the first seed stays. Copies the
// seed's project document unless the store already has one.
[[nodiscard]] Status record_seed(const std::filesystem::path& store, const std::filesystem::path& seed_store,
                                 double score);

// The other stores of the project that the model server has used, sorted by path.
std::vector<Sibling> siblings(const std::filesystem::path& store);

// The stores whose worktree record names `folder` (which may no longer exist).
std::vector<std::filesystem::path> stores_naming(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& folder);

// The number of ".json" entries in decisions/outbox (not shared yet) or decisions/local.
std::uint64_t pending(const std::filesystem::path& store, Decisions which);

std::filesystem::path scratch_root(const std::filesystem::path& data_dir);

// Deletes the stores of vanished scratch checkouts that are at least `min_age` old and hold
// no unshared decisions.
[[nodiscard]] Status sweep_scratch(const std::filesystem::path& data_dir, std::chrono::nanoseconds min_age);

// Deletes a store unless this or another live process uses it (success, nothing done) or it
// holds unshared decisions (an error).
[[nodiscard]] Status delete_store(const std::filesystem::path& store);

// Removes the ".deleting-" entries of `folder` whose deleting process is gone.
void sweep_deleting(const std::filesystem::path& folder);

} // namespace tavix::studio::store
