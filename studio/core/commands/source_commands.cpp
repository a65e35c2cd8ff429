/*
 * Reads a project's source file for display and finds where a test is written. A read narrows down
 * in steps: the path's text is checked, links are resolved and the result compared with the
 * project root, then the file is opened and checked again through its descriptor. At most
 * kSourceReadLimit bytes are read, and the answer says whether the content is binary or cut short.
 */
#include "studio/core/commands/source_commands.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/testsrc/testsrc.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace {

std::string os_error(const std::error_code& ec) {
    return sys::error_text(ec.value());
}

// Closes the descriptor however the read ends.
struct Descriptor {
    int fd = -1;
    // A failed open leaves -1, which is not closed. The struct must not be copied, or both copies
    // would close the same descriptor.
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

Result<catalog::SourceText> read_source(const fs::path& project, const std::string& path) {
    const fs::path relative(path);
    bool climbs = false;
    // Compares whole path parts, so "a..b" is accepted while "src/../x" is refused, even though it
    // would stay inside the project.
    for (const auto& part : relative)
        if (part == "..") climbs = true;
    if (relative.is_absolute() || climbs)
        return fail(fmt::format("{}: must be repository-relative with no '..'", path));
    std::error_code ec;
    // The root is resolved as well: if the project is reached through a link, the resolved file
    // would otherwise not begin with it.
    const fs::path root = fs::canonical(project, ec);
    if (ec) return fail(fmt::format("{}: {}", paths::text(project), os_error(ec)));
    const fs::path file = fs::canonical(root / relative, ec);
    if (ec) return fail(fmt::format("{}: {}", path, os_error(ec)));
    // Catches what the text check cannot see, such as a link inside the project that points out of
    // it.
    if (!paths::starts_with(file, root)) return fail(fmt::format("{} resolves outside the project", path));

    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail(fmt::format("{}: {}", path, sys::error_text(errno)));
    // Folders and pipes are refused before being opened. An empty path ends here too, since it
    // resolves to the project folder itself.
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a file", path));
    // Not blocking: a pipe put in the file's place meanwhile is refused below, not waited on.
    Descriptor d{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (d.fd < 0) return fail(fmt::format("{}: {}", path, sys::error_text(errno)));
    // Asks the open descriptor, not the path, so type and size belong to the file that is actually
    // read.
    if (::fstat(d.fd, &st) != 0) return fail(fmt::format("{}: {}", path, sys::error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a file", path));
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);

    std::string bytes(kSourceReadLimit, '\0');
    std::size_t got = 0;
    // A read may return less than asked for, so it repeats until the buffer is full or the file
    // ends; an interrupted read is tried again.
    while (got < bytes.size()) {
        const ssize_t n = ::read(d.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("{}: {}", path, sys::error_text(errno)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);

    // One zero byte in the part that was read marks the file as binary; a zero byte beyond the
    // limit goes unnoticed. The size given is still that of the whole file.
    if (bytes.find('\0') != std::string::npos)
        return catalog::SourceText{.binary = true, .bytes = length, .path = path, .text = "", .truncated = false};
    // The cut can fall inside a multi-byte character, so the bytes go through lossy_utf8. A file
    // of exactly the limit is not truncated; one byte more is.
    return catalog::SourceText{.binary = false,
                               .bytes = length,
                               .path = path,
                               .text = lossy_utf8(bytes),
                               .truncated = length > kSourceReadLimit};
}

Result<catalog::SourceText> source_file(const Ctx&, const std::string& repo_dir, const std::string& path) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return read_source(folder, path);
}

Result<catalog::TestLocation> locate_test_source(const Ctx&, const std::string& repo_dir, const std::string& name,
                                                 const std::optional<std::string>& path) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The optional path is handed on as it came; read_source's path checks are not applied here.
    return testsrc::locate_test(folder, name, path);
}

} // namespace tavix::studio::commands
