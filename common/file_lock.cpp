/*
 * Both path variants open a descriptor and pass it to one flock loop, which either keeps it in a
 * FileLock or yields none.
 */
#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tavix {

std::optional<FileLock> FileLock::hold_fd(sys::Fd fd, bool wait) {
    if (!fd.valid()) return std::nullopt;
    int op = LOCK_EX | (wait ? 0 : LOCK_NB);
    for (;;) {
        if (::flock(fd.get(), op) == 0) return FileLock(std::move(fd));
        // A signal can interrupt a waiting flock, so EINTR retries; other errors, such as
        // EWOULDBLOCK under LOCK_NB, end in none.
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<FileLock> FileLock::hold(const std::filesystem::path& path) {
    auto fd = sys::open(path.string(), O_RDONLY);
    if (!fd) return std::nullopt;
    return hold_fd(std::move(*fd), true);
}

std::optional<FileLock> FileLock::try_hold(const std::filesystem::path& path) {
    auto fd = sys::open(path.string(), O_RDONLY);
    if (!fd) return std::nullopt;
    return hold_fd(std::move(*fd), false);
}

} // namespace tavix
