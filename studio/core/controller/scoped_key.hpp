#pragma once
// A component of a project: folders compare component by component (a doubled or trailing
// separator does not count), component keys byte for byte.
#include <filesystem>
#include <string>

namespace tavix::studio::controller {

struct ScopedKey {
    std::filesystem::path folder;
    std::string key;

    static ScopedKey make(std::filesystem::path folder, std::string key) {
        return ScopedKey{std::move(folder), std::move(key)};
    }
    bool operator==(const ScopedKey& other) const;
};

// A strict order agreeing with ==, for ordered maps.
struct ScopedKeyLess {
    bool operator()(const ScopedKey& a, const ScopedKey& b) const;
};

} // namespace tavix::studio::controller
