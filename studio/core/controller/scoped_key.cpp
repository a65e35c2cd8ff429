/*
 * Compares folders through the path helpers and keys as plain strings, folder first in the order,
 * so maps find entries under differently spelled folders.
 */
#include "studio/core/controller/scoped_key.hpp"

#include "studio/core/paths/compare.hpp"

namespace tavix::studio::controller {

bool ScopedKey::operator==(const ScopedKey& other) const {
    return key == other.key && paths::same_path(folder, other.folder);
}

bool ScopedKeyLess::operator()(const ScopedKey& a, const ScopedKey& b) const {
    if (int c = paths::compare_paths(a.folder, b.folder); c != 0) return c < 0;
    return a.key < b.key;
}

} // namespace tavix::studio::controller
