#pragma once
// 64-bit FNV-1a: names derived from it (worktree keys) are stored on disk, so it must never change.
#include <cstdint>
#include <string_view>

namespace tavix::studio {

constexpr std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace tavix::studio
