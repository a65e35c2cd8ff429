/*
 * Keeps track of running instances and of who may start a server, using nothing but directories,
 * pids and marker files. A folder's name gives the instance's pid and the descriptor inside gives
 * its server's pid; both the sweep and the search for another host walk the base directory and
 * combine these two with a liveness check. The start marker is created exclusively, judged by its
 * modification time, and removed only through a rename that proves which file was taken. Within
 * the process the only shared state is the counter behind the aside names.
 */
#include "studio/core/loops/host_folders.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tavix::studio::loops {
namespace fs = std::filesystem;
namespace lw = loops_wire;

namespace {

constexpr auto kStaleAfter = lw::kStartMarkerStaleAfter; // a start that takes longer has died

// Combined with the pid, this makes aside names differ between threads of one process as well as
// between processes.
std::atomic<std::uint64_t> g_aside{0};

// One leading plus is accepted, so "+12" gives 12, while "", "++12", "-1", "12a" and "4294967296"
// (one past the 32-bit range) give none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A name beside `path` that no other flow uses.
fs::path aside(const fs::path& path) {
    // Staying in the same directory keeps the rename on one file system. For a file "start", pid
    // 812 and the first call, the name is ".start.812-1.aside".
    return path.parent_path() / fmt::format(".{}.{}-{}.aside", path.filename().string(), ::getpid(), ++g_aside);
}

// Seconds and nanoseconds are folded into one number: 5 s and 7 ns become 5000000007.
FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Moves the file away and removes it, but only when it is still the file `id`; a file that
// replaced it meanwhile is put back (unless a newer one already stands there).
[[nodiscard]] Status remove_if_same(const fs::path& path, const FileIdentity& id) {
    const fs::path moved = aside(path);
    // Renaming comes before checking: once the file has a private name, no other flow can swap it
    // between the comparison and the unlink. A file already gone counts as removed.
    if (::rename(path.c_str(), moved.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return fail(fmt::format("remove {}: {}", paths::text(path), sys::error_text(errno)));
    }
    struct stat st {};
    bool same = ::lstat(moved.c_str(), &st) == 0 && identity_of(st) == id;
    // link() refuses to overwrite, so a newer marker at the path wins. A file put back keeps its
    // inode and modification time, so its owner's guard still recognises it.
    if (!same) ::link(moved.c_str(), path.c_str());
    ::unlink(moved.c_str());
    return {};
}

} // namespace

fs::path host_dir(const fs::path& base) {
    return base / std::to_string(proc::self_pid());
}

std::optional<std::uint32_t> instance_of(const fs::path& entry) {
    auto name = paths::last_name(entry);
    if (!name || !is_valid_utf8(*name)) return std::nullopt;
    auto pid = parse_u32(*name);
    if (!pid) return std::nullopt;
    // is_directory follows links, so a link to a directory counts as an entry; an error counts as
    // not a directory.
    std::error_code ec;
    if (!fs::is_directory(entry, ec)) return std::nullopt;
    return pid;
}

// An unusable location, an unreadable descriptor and an absent one all give none, so callers
// cannot tell them apart.
std::optional<std::uint32_t> host_pid(const fs::path& folder) {
    auto paths = lw::server_paths(folder);
    if (!paths) return std::nullopt;
    auto descriptor = lw::read_descriptor(paths->descriptor);
    if (!descriptor || !*descriptor) return std::nullopt;
    return (*descriptor)->pid;
}

void sweep_hosts(const fs::path& base) {
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return;
    // Folders are collected first and deleted after the walk, so the directory is not changed
    // while it is being iterated.
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto pid = instance_of(it->path());
        if (!pid || proc::alive(*pid)) continue;
        // A server can outlive the instance that started it; its folder must stay, since the
        // descriptor there is how others find it.
        if (auto server = host_pid(it->path()); server && proc::alive(*server)) continue;
        doomed.push_back(it->path());
    }
    // The entry itself goes: a link is removed as a link, never followed.
    for (const auto& d : doomed) fs::remove_all(d, ec);
}

std::optional<std::uint32_t> hosting_instance(const fs::path& base, std::uint32_t server_pid) {
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto pid = instance_of(it->path());
        if (!pid || *pid == proc::self_pid() || !proc::alive(*pid)) continue;
        // A folder that publishes nothing gives an empty optional, which never equals a pid.
        if (host_pid(it->path()) == server_pid) return pid;
    }
    return std::nullopt;
}

// The source's path is emptied so that its destructor leaves the marker to the new guard.
StartGuard::StartGuard(StartGuard&& other) noexcept : path_(std::exchange(other.path_, fs::path())), id_(other.id_) {}

StartGuard::~StartGuard() {
    // A marker that cannot be removed is left to go stale.
    if (!path_.empty()) (void)remove_if_same(path_, id_);
}

Result<std::optional<StartGuard>> acquire_start(const fs::path& marker) {
    for (;;) {
        // O_EXCL makes creation the lock itself: of several flows racing here, exactly one gets
        // the descriptor.
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            sys::Fd owned(fd);
            auto written = sys::write_all(fd, fmt::format("{}\n", proc::self_pid()));
            struct stat st {};
            // The identity is taken after the write, because writing changes the modification time
            // that the guard later compares.
            if (!written || ::fstat(fd, &st) != 0) {
                // The error is saved before unlink, which may overwrite errno.
                int err = written ? errno : written.error();
                ::unlink(marker.c_str());
                return fail(fmt::format("write {}: {}", paths::text(marker), sys::error_text(err)));
            }
            return std::optional<StartGuard>(std::in_place, marker, identity_of(st));
        }
        if (errno != EEXIST) return fail(fmt::format("create {}: {}", paths::text(marker), sys::error_text(errno)));
        struct stat st {};
        if (::stat(marker.c_str(), &st) != 0) {
            // The marker was released between the open and the stat, so creation is tried again.
            if (errno == ENOENT) continue;
            return fail(fmt::format("inspect {}: {}", paths::text(marker), sys::error_text(errno)));
        }
        const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                    std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        const auto now = std::chrono::system_clock::now();
        if (modified > now) return std::optional<StartGuard>(); // dated in the future: busy until then
        // The limit itself is still busy: a marker exactly 30 s old is respected, one of 31 s is
        // broken.
        if (now - modified <= kStaleAfter) return std::optional<StartGuard>();
        // Stale: take away exactly the marker judged, so two flows breaking it at once cannot
        // both remove a fresh one.
        TAVIX_TRY_VOID(remove_if_same(marker, identity_of(st)));
    }
}

Status remove_file_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(fmt::format("remove {}: {}", paths::text(path), sys::error_text(errno)));
}

// If the descriptor cannot be removed, the socket is left alone, so a descriptor is not left
// naming a socket this call deleted.
Status remove_stale_publication(const lw::ServerPaths& paths) {
    TAVIX_TRY_VOID(remove_file_if_present(paths.descriptor));
    return remove_file_if_present(paths.socket);
}

} // namespace tavix::studio::loops
