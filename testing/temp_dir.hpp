#pragma once
#include <filesystem>
#include <string>

namespace tavix::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tavix-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Whole content of a file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Folder of the build tree (set by CTest) and of the sources.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

} // namespace tavix::testing
