/*
 * Joins fixed path parts to the project folder; a relative folder gives a relative result.
 */
#include "studio/wire/lock/lock.hpp"

namespace tavix::studio::lock {

std::filesystem::path path(const std::filesystem::path& project) {
    return project / "tavix-specs" / "tavix.lock";
}

} // namespace tavix::studio::lock
