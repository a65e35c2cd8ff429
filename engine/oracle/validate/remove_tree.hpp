#pragma once
// Removing one entry of a folder with everything below it, never following a symbolic link:
// a link is removed as a link, whatever it points to, and every folder is entered through a
// descriptor opened relative to its parent, so a link swapped in during the removal is not
// followed either. Used for the trace folder inside a client-named report directory.
#include "common/expected.hpp"

#include <filesystem>
#include <string_view>

namespace tavix::engine::oracle::validate {

// Folders nest at most this deep below the removed entry: each level holds one descriptor
// open. Deeper content is left in place and the removal reports it.
inline constexpr int kRemoveDepthLimit = 64;

// Removes `parent`/`name`. A missing entry is success. Errors: the system's text of the first
// failure; what could be removed before it is gone.
[[nodiscard]] Status remove_entry_nofollow(const std::filesystem::path& parent, std::string_view name);

} // namespace tavix::engine::oracle::validate
