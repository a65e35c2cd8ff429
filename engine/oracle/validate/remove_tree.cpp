/*
 * Deletes a file, link or whole folder by walking it through open descriptors, depth first. The
 * public function opens the parent, removes a plain entry directly, and hands a folder to the
 * recursive helper before removing the emptied folder itself. Entries that vanish meanwhile count
 * as removed; any other failure stops the walk at once.
 */
#include "engine/oracle/validate/remove_tree.hpp"

#include "common/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tavix::engine::oracle::validate {

namespace {

[[nodiscard]] Status failure(int err) {
    return fail(sys::error_text(err));
}

// Empties the folder open at `fd` (owned by the caller).
[[nodiscard]] Status empty_folder(int fd, int depth) {
    // The removed folder itself has depth 0, so a folder at depth 64 is still emptied and one at
    // 65 is refused.
    if (depth > kRemoveDepthLimit) return fail("folders nest too deeply to remove");
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and `fd`
    // stays usable for the removals below.
    const int listing = ::dup(fd);
    if (listing < 0) return failure(errno);
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        const int err = errno;
        ::close(listing);
        return failure(err);
    }
    // Names are gathered before anything is deleted, so removals cannot disturb the listing, and
    // its descriptor is closed before the recursion starts.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return failure(read_error);

    for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return failure(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: should a link have replaced the folder since fstatat, opening fails
            // instead of entering the link's target.
            const int child = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return failure(errno);
            // Closes the child on every way out, including the early return of the macro below.
            sys::Fd owned(child);
            TAVIX_TRY_VOID(empty_folder(child, depth + 1));
            if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failure(errno);
        } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
            return failure(errno);
        }
    }
    return {};
}

} // namespace

// `parent` itself is resolved as an ordinary path, links included; the refusal to follow links
// starts at `name`.
Status remove_entry_nofollow(const std::filesystem::path& parent, std::string_view name) {
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return errno == ENOENT ? Status{} : failure(errno);
    sys::Fd owned_parent(pfd);
    const std::string n(name);
    struct stat st {};
    if (::fstatat(pfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Status{} : failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(pfd, n.c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
        return {};
    }
    const int fd = ::openat(pfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    sys::Fd owned(fd);
    TAVIX_TRY_VOID(empty_folder(fd, 0));
    if (::unlinkat(pfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failure(errno);
    return {};
}

} // namespace tavix::engine::oracle::validate
