#pragma once
// Small routines the commands lean on: the project-folder check, the home folder, the process
// environment prepared at start for the processes started later, and the remembered zoom.
#include "common/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavix::studio {
class Host;
}

namespace tavix::studio::commands {

// The folder, or "{} is not a directory" with the text as received.
[[nodiscard]] Result<std::filesystem::path> require_dir(std::string_view folder);

// HOME (even when empty), else USERPROFILE, else none.
std::optional<std::filesystem::path> home_dir();

// PATH extended with the resource folder first and the usual tool folders last; left as it
// was when an entry holds ":".
void augment_path(const std::optional<std::filesystem::path>& resource_dir);

// TAVIX_ENGINE_BIN, TAVIX_STACK_BUMPED and CBM_MCP_BIN from the host's resource folder (each
// only when unset), then augment_path.
void bootstrap_env(const Host& host);

inline constexpr std::uint32_t kZoomPercentMin = 25;
inline constexpr std::uint32_t kZoomPercentMax = 400;
inline constexpr std::uint32_t kZoomPercentDefault = 100;

std::uint32_t zoom_percent_in(const std::filesystem::path& data_dir);
// 0 fails with "zoom percent must be positive"; other values are clamped to 25..400.
[[nodiscard]] Status write_zoom_percent_in(const std::filesystem::path& data_dir, std::uint32_t percent);

} // namespace tavix::studio::commands
