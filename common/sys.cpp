/*
 * Wraps POSIX file calls so that a failure comes back as the errno value inside a std::expected.
 * Opening, reading and writing start again when a signal interrupts them.
 */
#include "common/sys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tavix::sys {

std::string error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

void Fd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marking the object empty turns a later reset or the destructor into a no-op. Closing the
        // same number twice could close a descriptor that was opened in between.
        fd_ = -1;
    }
}

std::expected<Fd, int> open(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A short write leaves the rest for the next round: if 4 of 10 bytes were taken, 6 remain.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<std::string, int> read_file(const std::string& path) {
    auto fd = open(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A read of zero bytes is the end of the file.
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace tavix::sys
