#pragma once
// A fresh directory in the system's temporary folder (".tmp" and six random characters),
// removed with everything in it when the owner goes.
#include "common/expected.hpp"

#include <filesystem>

namespace tavix::engine::oracle::validate {

class TempDir {
public:
    // Error: the system's text.
    [[nodiscard]] static Result<TempDir> create();

    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

} // namespace tavix::engine::oracle::validate
