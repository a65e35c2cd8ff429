/*
 * Creates a uniquely named temporary directory and deletes it when its owning object is destroyed.
 */
#include "engine/oracle/validate/temp_dir.hpp"

#include "common/sys.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavix::engine::oracle::validate {

Result<TempDir> TempDir::create() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(sys::error_text(ec.value()));
    std::string pattern = (base / ".tmpXXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so `pattern` must be a
    // writable string and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(sys::error_text(errno));
    return TempDir(std::filesystem::path(pattern));
}

TempDir::~TempDir() {
    // A moved-from object has an empty path and must leave the directory to its new owner.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec); // best effort: a leftover temporary folder harms nothing
}

} // namespace tavix::engine::oracle::validate
