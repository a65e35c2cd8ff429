#pragma once
// The workspace open in this instance, as the shared context holds it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio {

struct OpenWorkspace {
    std::string id;                                                    // the saved workspace's id
    std::vector<std::filesystem::path> projects;                       // opened here, locks held
    std::vector<std::pair<std::filesystem::path, std::uint32_t>> held; // held by another instance (its pid)
    std::optional<std::filesystem::path> focus;                        // one of `projects`; none when empty
};

} // namespace tavix::studio
