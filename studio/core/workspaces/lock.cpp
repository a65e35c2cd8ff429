/*
 * Takes and gives back the lock in a project's store, and words the refusal when another process
 * holds it. Taking it works on the one store that layout names, while release goes through all the
 * stores that locate finds.
 */
#include "studio/core/workspaces/lock.hpp"

#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_store.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::workspaces::lock {

std::string LockError::message() const {
    if (auto* held = std::get_if<HeldBy>(&kind))
        return fmt::format("this project is already open in another Studio instance (pid {})", held->pid);
    return std::get<Failed>(kind).text;
}

std::expected<void, LockError> acquire_project_lock(const DataDir& data_dir, const std::filesystem::path& folder) {
    auto failed = [](std::string text) { return std::unexpected(LockError{Failed{std::move(text)}}); };
    if (!data_dir) return failed(data_dir.error());
    auto store = store::layout(*data_dir, folder);
    if (!store) return failed(store.error());
    auto taken = store::take_lock(store->dir);
    if (!taken) return failed(taken.error());
    // The call can succeed and still carry a pid: that is the holder, and only an empty inner
    // value means that the lock is now ours.
    if (*taken) return std::unexpected(LockError{HeldBy{**taken}});
    return {};
}

void release_project_lock(const DataDir& data_dir, const std::filesystem::path& folder) {
    if (!data_dir) return;
    for (const auto& store : store::locate(*data_dir, folder)) {
        // The holder is compared first so that another instance's lock stays. The result of unlink
        // is ignored, so a file already gone is no error.
        if (store::holder(store) == proc::self_pid()) ::unlink((store / store::kLockFile).c_str());
    }
}

} // namespace tavix::studio::workspaces::lock
