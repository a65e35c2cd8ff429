#pragma once
// The agent plug-ins and operator skills that the program installs, compiled in: each folder
// is a fixed list of files in byte order of their '/'-separated paths.
#include "common/crypto/crypto.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavix::studio::assets {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

struct FileContent {
    std::string_view bytes;
    crypto::Sha256Digest sha256;
};

namespace detail {
extern const std::span<const EmbeddedFile> ClaudePlugin_files;
extern const std::span<const EmbeddedFile> PiExtension_files;
extern const std::span<const EmbeddedFile> OpenCodePlugin_files;
extern const std::span<const EmbeddedFile> OperatorSkills_files;
} // namespace detail

class EmbeddedFolder {
public:
    explicit EmbeddedFolder(std::span<const EmbeddedFile> files) : files_(files) {}
    // The file at the relative path ("\" counts as "/"), or none.
    std::optional<FileContent> get(std::string_view path) const;
    std::span<const EmbeddedFile> files() const { return files_; }

private:
    std::span<const EmbeddedFile> files_;
};

const EmbeddedFolder& ClaudePlugin();
const EmbeddedFolder& PiExtension();
const EmbeddedFolder& OpenCodePlugin();
const EmbeddedFolder& OperatorSkills();

} // namespace tavix::studio::assets
