#pragma once
// Thin wrappers of the POSIX calls we use, each returning a value instead of setting errno.
#include "common/expected.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

namespace tavix::sys {

// The system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string error_text(int err);

// An owned file descriptor, always opened with O_CLOEXEC.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the error is errno.
[[nodiscard]] std::expected<Fd, int> open(const std::string& path, int flags, mode_t mode = 0666);

// Writes every byte, retrying short writes and EINTR; the error is errno.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

// Reads the whole file; the error is errno.
[[nodiscard]] std::expected<std::string, int> read_file(const std::string& path);

// Whether `path` is a folder (following links); one that cannot be read counts as none.
bool is_dir(const std::string& path);

} // namespace tavix::sys
