/*
 * Answers true only when the project's lock file can be read, is valid UTF-8 and is classified as
 * the Components shape; a missing or unrecognised file answers false.
 */
#include "studio/core/commands/legacy/legacy_lock.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/wire/lock/lock.hpp"
#include "studio/wire/lock/lock_shape.hpp"

namespace tavix::studio::commands::legacy_project {

bool legacy_lock(const std::filesystem::path& folder) {
    auto text = sys::read_file(lock::path(folder).string());
    if (!text || !is_valid_utf8(*text)) return false;
    auto shape = lock_shape::lock_shape(*text);
    return shape && *shape == lock_shape::LockShape::Components;
}

} // namespace tavix::studio::commands::legacy_project
