#pragma once
// Exclusive advisory locks (BSD flock). The lock belongs to the open handle, so two threads
// of one process exclude each other just as two processes do.
#include "common/sys.hpp"

#include <filesystem>
#include <optional>

namespace tavix {

class FileLock {
public:
    // Opens `path` (a file or a folder) read-only and blocks until the exclusive lock is
    // held. None when the path cannot be opened or the lock call fails.
    static std::optional<FileLock> hold(const std::filesystem::path& path);

    // Like hold, but never waits: none when another handle holds the lock.
    static std::optional<FileLock> try_hold(const std::filesystem::path& path);

    // Locks an already open handle, taking ownership of it.
    static std::optional<FileLock> hold_fd(sys::Fd fd, bool wait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() = default; // closing the handle releases the lock

    int fd() const { return fd_.get(); }

private:
    explicit FileLock(sys::Fd fd) : fd_(std::move(fd)) {}
    sys::Fd fd_;
};

} // namespace tavix
