/*
 * Derives the paths that tie a state directory to its server, and reads and writes the files kept
 * there. server_paths resolves the directory first, hashes the result into an id, names the socket
 * after that id and secures the socket's folder before it returns any path. Descriptors are
 * replaced by a rename, so a reader meets the old file or the new one, not a half-written one. The
 * start marker relies on exclusive creation to let one starter through.
 */
#include "studio/wire/loops_wire/server_location.hpp"

#include "common/check.hpp"
#include "common/crypto/crypto.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/wire/loops_wire/message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::loops_wire {
namespace fs = std::filesystem;

namespace {

// Path bytes need not be valid UTF-8, so messages get a converted copy while file calls keep the
// original bytes.
std::string shown(const fs::path& p) {
    return lossy_utf8(p.native());
}

std::string failure(std::string_view what, const fs::path& p, int err) {
    return fmt::format("{} {}: {}", what, shown(p), sys::error_text(err));
}

std::string not_private(const fs::path& dir) {
    return fmt::format("{} is not a private runtime directory owned by this user", shown(dir));
}

// Creates the folder and its missing parents with `mode`; an existing folder (or a link to
// one, which the runtime directory's ownership check refuses later) is fine. Returns 0 or
// errno; a file in the folder's place gives EEXIST.
int make_dirs(const fs::path& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0) return 0;
    int err = errno;
    // ENOENT means a parent is missing, so the parents are made first and this folder is tried
    // once more. A path that is its own parent, such as "/", ends the recursion.
    if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        if (int e = make_dirs(dir.parent_path(), mode); e != 0) return e;
        if (::mkdir(dir.c_str(), mode) == 0) return 0;
        err = errno;
    }
    // Looking only after mkdir has failed also accepts a folder that another process created in
    // the meantime.
    if (sys::is_dir(dir)) return 0;
    return err;
}

fs::path runtime_dir_for(std::string_view socket_name) {
    const fs::path fallback = fmt::format("/tmp/{}-{}", kRuntimeDirName, ::getuid());
    fs::path candidate = fallback;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
        candidate = fs::path(xdg) / kRuntimeDirName;
    // The name is 32 digits plus ".sock", 37 bytes. Under "/run/user/1000" the full path takes 14
    // + 1 + 12 + 1 + 37 = 65 bytes and fits; a base longer than 52 bytes goes over 103 and gives
    // way to the folder in /tmp.
    if ((candidate / socket_name).native().size() <= kMaxSocketPathBytes) return candidate;
    return fallback;
}

// Checks and secures the folder through one descriptor, so a link swapped in after the
// check cannot redirect the change of permissions.
[[nodiscard]] Status secure_runtime_dir(const fs::path& dir) {
    struct stat link_st {};
    // lstat does not follow a link, so a link to a folder fails the directory test below, even if
    // its target belongs to this user.
    if (::lstat(dir.c_str(), &link_st) != 0) return fail(failure("inspect", dir, errno));
    if (!S_ISDIR(link_st.st_mode) || link_st.st_uid != ::getuid()) return fail(not_private(dir));

    auto fd = sys::open(dir.native(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) {
        // Either error means the path stopped being a real folder after lstat looked at it.
        if (fd.error() == ELOOP || fd.error() == ENOTDIR) return fail(not_private(dir));
        if (fd.error() != EACCES) return fail(failure("inspect", dir, fd.error()));
        // A folder of ours that we may not read: its permissions can still be set by name.
        if (::chmod(dir.c_str(), 0700) != 0) return fail(failure("secure", dir, errno));
        return {};
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(failure("inspect", dir, errno));
    // An equal device and inode prove that the opened folder is the one lstat examined; a folder
    // swapped in between is refused.
    if (st.st_dev != link_st.st_dev || st.st_ino != link_st.st_ino || st.st_uid != ::getuid())
        return fail(not_private(dir));
    if (::fchmod(fd->get(), 0700) != 0) return fail(failure("secure", dir, errno));
    return {};
}

// Members in the order the record declares them, each value in the pretty form.
template <json::Described T> std::string pretty_in_declaration_order(const json::Json& object) {
    std::string text = "{";
    bool first = true;
    json::for_each_field<std::decay_t<decltype(json::Record<T>::fields)>>([&](auto i) {
        const auto& f = json::entry_at<i.value>(json::Record<T>::fields);
        auto it = object.find(std::string(f.key));
        // Members the encoder left out are skipped, so the separator depends on what was written
        // so far, not on the field's index.
        if (it == object.end()) return;
        text += first ? "\n  " : ",\n  ";
        first = false;
        json::append_quoted(text, f.key);
        text += ": ";
        std::string value = json::to_pretty(*it);
        for (char c : value) {
            text.push_back(c);
            // Nested values come indented from column zero, so each of their line breaks gets two
            // more spaces. Line breaks inside strings are escaped in JSON and stay untouched.
            if (c == '\n') text += "  ";
        }
    });
    text += first ? "}" : "\n}";
    return text;
}

} // namespace

std::string path_id(const fs::path& canonical) {
    return crypto::sha256_hex(lossy_utf8(canonical.native()));
}

Result<ServerPaths> server_paths(const fs::path& state_dir) {
    // The folder must exist before fs::canonical can resolve it. The process's umask narrows the
    // 0777.
    if (int err = make_dirs(state_dir, 0777); err != 0) return fail(failure("create", state_dir, err));
    std::error_code ec;
    // Different spellings of one folder, through links or "..", resolve to one path and so to the
    // same id and socket.
    const fs::path canonical = fs::canonical(state_dir, ec);
    if (ec) return fail(failure("resolve", state_dir, ec.value()));

    ServerPaths paths;
    paths.id = path_id(canonical);
    const std::string socket_name = paths.id.substr(0, 32) + ".sock";
    const fs::path runtime_dir = runtime_dir_for(socket_name);
    if (int err = make_dirs(runtime_dir, 0700); err != 0) return fail(failure("create", runtime_dir, err));
    TAVIX_TRY_VOID(secure_runtime_dir(runtime_dir));

    paths.socket = runtime_dir / socket_name;
    paths.descriptor = canonical / kDescriptorFileName;
    paths.starting = canonical / kStartMarkerFileName;
    return paths;
}

Result<std::optional<ServerDescriptor>> read_descriptor(const fs::path& path) {
    auto bytes = sys::read_file(path.native());
    if (!bytes) {
        if (bytes.error() == ENOENT) return std::optional<ServerDescriptor>{};
        return fail(failure("read", path, bytes.error()));
    }
    auto descriptor = json::from_text<ServerDescriptor>(*bytes);
    // Text that does not parse as a descriptor counts as none published, so callers get an error
    // only for a failed read.
    if (!descriptor) return std::optional<ServerDescriptor>{};
    return std::optional<ServerDescriptor>(std::move(*descriptor));
}

Result<std::string> descriptor_text(const ServerDescriptor& descriptor) {
    auto value = TAVIX_TRY(json::to_json(descriptor));
    return pretty_in_declaration_order<ServerDescriptor>(value) + "\n";
}

Status write_descriptor(const fs::path& path, const ServerDescriptor& descriptor) {
    const std::string text = TAVIX_TRY(descriptor_text(descriptor));
    fs::path temp = path;
    // For "loops-server.json" and instance "a1" this gives "loops-server.a1.tmp" beside the
    // target, which keeps the rename within one folder.
    temp.replace_extension(descriptor.instance_id + ".tmp");
    // An id with a separator would place the temporary file outside the folder.
    if (descriptor.instance_id.find('/') != std::string::npos)
        return fail(fmt::format("create {}: the instance id is not a plain name", shown(temp)));

    auto fd = sys::open(temp.native(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) return fail(failure("create", temp, fd.error()));
    if (auto written = sys::write_all(fd->get(), text); !written) return fail(failure("write", temp, written.error()));
    // The content is flushed before the rename, so that the published name does not come to stand
    // for data still missing on disk after a crash.
    if (::fsync(fd->get()) != 0) return fail(failure("write", temp, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(failure("publish", path, errno));
    return {};
}

Result<bool> create_start_marker(const fs::path& path, std::uint32_t pid) {
    // O_EXCL makes the existence test and the creation one step: of two starters racing for the
    // marker, only one gets true.
    auto fd = sys::open(path.native(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) {
        if (fd.error() == EEXIST) return false;
        return fail(failure("create", path, fd.error()));
    }
    if (auto written = sys::write_all(fd->get(), fmt::format("{}\n", pid)); !written)
        return fail(failure("write", path, written.error()));
    return true;
}

bool start_marker_stale(const fs::path& path, fs::file_time_type now) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    // A marker whose time cannot be read counts as not stale.
    if (ec) return false;
    // The limit itself is not stale: at exactly 30 seconds the marker still holds. A modification
    // time later than `now` gives a negative age and holds too.
    return now - modified > kStartMarkerStaleAfter;
}

bool identity_matches(const ServerDescriptor& descriptor, const HelloResult& hello) {
    // Each version is compared with this side's constant; comparing the two with each other would
    // accept a pair that agrees on a different version.
    return descriptor.protocol_version == kProtocolVersion && hello.protocol_version == kProtocolVersion &&
           descriptor.instance_id == hello.instance_id && descriptor.pid == hello.pid;
}

fs::path tavix_dir(const fs::path& base) {
    return base / "tavix";
}

} // namespace tavix::studio::loops_wire
