/*
 * Replaces files by filling a temporary file, renaming it over the target and then syncing the
 * target's directory. The helpers pass errors as plain errno values, 0 for success, and the public
 * functions turn them into a text or a ReplaceError. Content must reach the disk before the
 * rename, or a crash could leave the target's name on incomplete data; write_synced does that
 * flush, while replace_atomically leaves it to the writer it is given.
 */
#include "common/atomic_file.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

namespace tavix {
namespace {

std::atomic<std::uint64_t> WRITES{0};

int rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Looks at the entry itself, so a dangling symlink counts as existing. A lookup that fails for
// another reason, such as denied access, counts as absent.
bool exists_nofollow(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void remove_quietly(const std::filesystem::path& p) {
    ::unlink(p.c_str());
}

// Makes the rename itself durable; a failure here cannot be acted on and is ignored.
void sync_parent(const std::filesystem::path& target) {
    auto parent = target.parent_path();
    // A bare name such as "a.txt" has an empty parent, which stands for the current directory.
    if (parent.empty()) parent = ".";
    if (auto fd = sys::open(parent.string(), O_RDONLY | O_DIRECTORY)) ::fsync(fd->get());
}

// 0, or the errno of the step that failed.
int write_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto fd = sys::open(path.string(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!fd) return fd.error();
    if (auto w = sys::write_all(fd->get(), bytes); !w) return w.error();
    if (::fsync(fd->get()) != 0) return errno;
    // Closed by hand so that an error can be returned; releasing first keeps the descriptor from
    // being closed twice. EINTR counts as success: the data is already flushed and Linux has freed
    // the descriptor.
    int fdnum = fd->release();
    if (::close(fdnum) != 0 && errno != EINTR) return errno;
    return 0;
}

// Renames `temp` over `target`: 0, or the first rename's errno, with the retry's in `retry`
// (0 when no retry was made). Retries once for a transient failure; unlike platforms without
// an atomic rename over an existing file, the target is never deleted here: doing so would
// lose it whenever the retry failed too.
int rename_over(const std::filesystem::path& temp, const std::filesystem::path& target, int& retry) {
    retry = 0;
    int first = rename_errno(temp, target);
    if (first == 0) {
        sync_parent(target);
        return 0;
    }
    // A retry is made only while both names still exist; otherwise the first error is final and
    // retry stays 0.
    if (!exists_nofollow(target) || !exists_nofollow(temp)) {
        remove_quietly(temp);
        return first;
    }
    retry = rename_errno(temp, target);
    if (retry == 0) {
        sync_parent(target);
        return 0;
    }
    remove_quietly(temp);
    return first;
}

} // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    std::uint64_t n = WRITES.fetch_add(1, std::memory_order_relaxed);
    // For "dir/a.txt", process 42 and n = 0 this gives "dir/.a.txt.42.0.tmp". The file stays in
    // the target's directory because a rename cannot cross file systems.
    std::string name = fmt::format(".{}.{}.{}.tmp", lossy_utf8(target.filename().native()), ::getpid(), n);
    return target.parent_path() / name;
}

Status replace_atomically(const std::filesystem::path& target, const TempWriter& write) {
    auto temp = atomic_temp_path(target);
    if (auto written = write(temp); !written) {
        remove_quietly(temp);
        return written;
    }
    int retry = 0;
    int first = rename_over(temp, target, retry);
    if (first == 0) return {};
    // Zero here means that no second rename was tried, since a successful one would have made
    // rename_over return 0.
    if (retry == 0) return fail(fmt::format("replace {}: {}", lossy_utf8(target.native()), sys::error_text(first)));
    return fail(fmt::format("replace {}: {}; fallback: {}", lossy_utf8(target.native()), sys::error_text(first),
                            sys::error_text(retry)));
}

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    if (int e = write_synced(path, bytes, mode); e != 0)
        return fail(fmt::format("write {}: {}", lossy_utf8(path.native()), sys::error_text(e)));
    return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    return replace_atomically(target,
                              [&](const std::filesystem::path& temp) { return write_file_synced(temp, bytes); });
}

std::expected<void, ReplaceError> replace_through(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp, std::string_view bytes,
                                                  std::optional<mode_t> mode) {
    if (int e = write_synced(temp, bytes, mode.value_or(0666)); e != 0) {
        remove_quietly(temp);
        return std::unexpected(ReplaceError{ReplaceError::Step::Write, e});
    }
    // The creation mode is reduced by the umask and ignored for an existing file, so chmod sets
    // the exact bits, before the rename shows them under the target's name.
    if (mode && ::chmod(temp.c_str(), *mode) != 0) {
        // Saved before the unlink, which may overwrite errno.
        int e = errno;
        remove_quietly(temp);
        return std::unexpected(ReplaceError{ReplaceError::Step::Mode, e});
    }
    int retry = 0;
    if (int first = rename_over(temp, target, retry); first != 0)
        return std::unexpected(ReplaceError{ReplaceError::Step::Replace, retry != 0 ? retry : first});
    return {};
}

} // namespace tavix
