/*
 * Gives run identifiers their display text and a hash that agrees with their equality.
 */
#include "engine/oracle/store/run_id.hpp"

#include <fmt/format.h>

namespace tavix::engine::oracle::store {

std::string to_string(const RunId& id) {
    if (id.run == 1) return id.test_name;
    return fmt::format("{} (run {})", id.test_name, id.run);
}

std::size_t RunIdHash::operator()(const RunId& id) const noexcept {
    const std::size_t h = std::hash<std::string>{}(id.test_name);
    // Shifting the name's hash into the sum makes the result depend on both members unevenly,
    // unlike a plain xor.
    return h ^ (std::hash<std::uint32_t>{}(id.run) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

} // namespace tavix::engine::oracle::store
