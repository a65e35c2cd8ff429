/*
 * Looks files up in the compiled-in lists by exact path and hands each folder out as one shared
 * object per process.
 */
#include "studio/assets/embedded.hpp"

#include <algorithm>

namespace tavix::studio::assets {

std::optional<FileContent> EmbeddedFolder::get(std::string_view path) const {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (const auto& file : files_) {
        // The bytes are a view of the embedded data, not a copy; the digest is computed anew at
        // each hit.
        if (file.path == wanted) return FileContent{file.bytes, crypto::sha256(file.bytes)};
    }
    return std::nullopt;
}

const EmbeddedFolder& ClaudePlugin() {
    // Built on the first call and shared by later ones; C++ makes this initialisation thread-safe.
    static const EmbeddedFolder folder(detail::ClaudePlugin_files);
    return folder;
}
const EmbeddedFolder& PiExtension() {
    static const EmbeddedFolder folder(detail::PiExtension_files);
    return folder;
}
const EmbeddedFolder& OpenCodePlugin() {
    static const EmbeddedFolder folder(detail::OpenCodePlugin_files);
    return folder;
}
const EmbeddedFolder& OperatorSkills() {
    static const EmbeddedFolder folder(detail::OperatorSkills_files);
    return folder;
}

} // namespace tavix::studio::assets
