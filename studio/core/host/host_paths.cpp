/*
 * Answers where things are from environment variables, the path of the running executable and
 * checks on the file system. The executable's path feeds three answers: the launch folder, the
 * packaged resources and the path for starting the program again. The functions in detail take
 * that path as an argument, and the public ones pass in the real one.
 */
#include "studio/core/host/host_paths.hpp"

#include "common/sys.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/paths/compare.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::host_paths {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty comes back as an empty string, not as none; callers that care
// must test for it.
std::optional<std::string> env(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool regular_file_at(const fs::path& p) {
    // The error_code overload keeps a missing or unreadable path from throwing; it simply counts
    // as no.
    std::error_code ec;
    return fs::is_regular_file(p, ec); // follows links
}

bool directory_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Components as a reader of the path counts them: empty pieces from doubled or trailing
// separators and "." other than a leading one do not count.
std::size_t component_count(const fs::path& p) {
    // "tavix" and "tavix/" count 1, "bin/tavix" and "./tavix" count 2. tavix_program relies on the
    // leading "." counting.
    std::size_t n = 0;
    bool first = true;
    for (const auto& part : p) {
        const auto& s = part.native();
        if (s.empty() || (s == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        ++n;
    }
    return n;
}

} // namespace

namespace detail {

Result<fs::path> current_exe() {
    std::string buf(4096, '\0');
    for (;;) {
        // readlink cuts a long target short without an error and adds no terminator. A result that
        // fills the buffer may be cut, so it is read again into one twice the size.
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(sys::error_text(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

Result<fs::path> launch_dir_for(const Result<fs::path>& exe) {
    auto owd = env("OWD");
    auto appdir = env("APPDIR");
    // OWD and APPDIR may be inherited from some other image that started this process, so they
    // count only if this executable lies under APPDIR. An unknown executable path also leads to
    // the current folder.
    if (owd && exe && appdir && paths::starts_with(*exe, *appdir) && directory_at(*owd)) return fs::path(*owd);
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return fail(sys::error_text(ec.value()));
    return cwd;
}

std::optional<fs::path> bundled_resource_dir_for(const fs::path& exe) {
    if (!exe.has_parent_path()) return std::nullopt;
    const fs::path dir = exe.parent_path();
    const fs::path candidates[] = {
        dir / ".." / "lib" / std::string(build_info::product_name()) / "resources",
        dir / ".." / "Resources" / "resources",
        dir / ".." / "Resources",
    };
    // The first match wins, and it is returned with its ".." still in it.
    for (const auto& c : candidates) {
        if (is_packaged_resource_dir(c)) return c;
    }
    return std::nullopt;
}

} // namespace detail

Result<fs::path> default_data_dir() {
    if (auto dir = env("TAVIX_STUDIO_DATA_DIR")) return fs::path(*dir);
    const std::string id(build_info::app_identifier());
    if (auto xdg = env("XDG_DATA_HOME")) return fs::path(*xdg) / id;
    if (auto home = env("HOME")) return fs::path(*home) / ".local" / "share" / id;
    return fail("no app data dir: set TAVIX_STUDIO_DATA_DIR or HOME");
}

Result<fs::path> launch_dir() {
    return detail::launch_dir_for(detail::current_exe());
}

fs::path tavix_program() {
    auto value = env("TAVIX_BIN");
    if (!value) return "tavix";
    fs::path v(*value);
    // With no launch folder to join, the value is used as it was given.
    auto base = launch_dir();
    if (!base) return v;
    if (v.is_relative() && component_count(v) >= 2) return *base / v;
    return v;
}

std::optional<fs::path> bundled_resource_dir() {
    auto exe = detail::current_exe();
    if (!exe) return std::nullopt;
    return detail::bundled_resource_dir_for(*exe);
}

bool has_bundled_resources(const fs::path& folder) {
    return regular_file_at(folder / "tavix-engine") || regular_file_at(folder / "tavix");
}

bool is_packaged_resource_dir(const fs::path& folder) {
    if (!has_bundled_resources(folder)) return false;
    std::error_code ec;
    // The walk below goes up by text, so links and ".." must be resolved first: the parent of
    // "bin/../Resources" would otherwise be "bin/..", not the real folder above.
    fs::path at = fs::canonical(folder, ec);
    if (ec) at = folder;
    for (;;) {
        std::error_code exists_ec;
        if (fs::exists(at / kBuildTreeMarker, exists_ec)) return false;
        // The parent of "/" is "/" itself, so without this test the loop would never end.
        if (!at.has_parent_path() || at.parent_path() == at) break;
        at = at.parent_path();
    }
    return true;
}

Result<fs::path> own_exe() {
    auto exe = detail::current_exe();
    if (!exe) return fail(fmt::format("resolve own binary: {}", exe.error()));
    auto appimage = env("APPIMAGE");
    auto appdir = env("APPDIR");
    // Inside an image the executable sits on a mount that goes away with the process; the image
    // file is what can be started later.
    if (appimage && !appimage->empty() && appdir && paths::starts_with(*exe, *appdir)) return fs::path(*appimage);
    return *exe;
}

} // namespace tavix::studio::host_paths
