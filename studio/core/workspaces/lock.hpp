#pragma once
// Project locks: one instance at a time works on a project. The lock of the project's store
// is taken when the project opens as a workspace member and given back when it closes.
#include "common/expected.hpp"
#include "studio/core/host/data_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tavix::studio::workspaces::lock {

struct HeldBy {
    std::uint32_t pid; // another live instance
};
struct Failed {
    std::string text;
};
struct LockError {
    std::variant<HeldBy, Failed> kind;

    // "this project is already open in another Studio instance (pid {})", or the text.
    std::string message() const;
};

[[nodiscard]] std::expected<void, LockError> acquire_project_lock(const DataDir& data_dir,
                                                                  const std::filesystem::path& folder);

// Removes the lock of each of the project's stores that names this process; never fails.
void release_project_lock(const DataDir& data_dir, const std::filesystem::path& folder);

} // namespace tavix::studio::workspaces::lock
