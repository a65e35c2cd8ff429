/*
 * Creates and removes the tests' scratch folders, reads and writes whole files, and finds the
 * build and source folders from the environment or from compiled-in defaults.
 */
#include "testing/temp_dir.hpp"

#include "common/check.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavix::testing {

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp writes the unique name over the six X's in place, so it needs a writable string. The
    // pointer it returns points into `tmpl`, and path_ takes its copy before that goes away.
    auto tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char* made = ::mkdtemp(tmpl.data());
    TAVIX_CHECK(made != nullptr);
    path_ = made;
}

TempDir::~TempDir() {
    // Errors are collected here and dropped, since an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    // Tests may leave folders without write permission behind; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder is visited before the iterator descends into it, so the permissions given here
        // let the next increment open it.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    TAVIX_CHECK(out.good());
}

static std::filesystem::path env_path(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::filesystem::path build_dir() {
    return env_path("TAVIX_BUILD_DIR", TAVIX_DEFAULT_BUILD_DIR);
}
std::filesystem::path source_dir() {
    return env_path("TAVIX_SOURCE_DIR", TAVIX_DEFAULT_SOURCE_DIR);
}

} // namespace tavix::testing
