#pragma once
// The lock file an earlier Studio kept inside a project: where it lies and the hash that tells
// a changed file from an unchanged one. Names derived from the hash (workspace keys) are
// stored on disk, so it must never change.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavix::studio::lock {

// tavix-specs/tavix.lock inside the project folder; touches no file.
std::filesystem::path path(const std::filesystem::path& project);

// 64-bit FNV-1a.
constexpr std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace tavix::studio::lock
