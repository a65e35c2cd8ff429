#pragma once
// The update check: at most about once a day, which release the update service offers,
// kept in update-check-<channel>.json in the data folder so that the command line and the
// MCP server can tell the user once that a newer release exists. It never installs anything.
#include "common/expected.hpp"
#include "studio/core/rt/task.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::update {

struct Record {
    std::uint64_t checked_at = 0;   // last successful check, seconds since the epoch
    std::uint64_t attempted_at = 0; // last attempt not yet succeeded; 0 after a success
    std::optional<std::string> latest;
    bool shown_cli = false;
    bool shown_mcp = false;

    friend bool operator==(const Record&, const Record&) = default;
};

enum class Audience { Cli, Mcp };

inline constexpr std::chrono::milliseconds kRequestLimit{15'000};
inline constexpr std::uint64_t kFreshSeconds = 86'400; // a successful check lasts a day
inline constexpr std::uint64_t kRetrySeconds = 3'600;  // failing checks wait an hour
inline constexpr std::chrono::seconds kLoopPause{3'600};

std::string endpoint_url();
std::filesystem::path record_path(const std::filesystem::path& data_dir);
// The default record when the file is missing or not a valid record.
Record read(const std::filesystem::path& data_dir);
[[nodiscard]] Status write(const std::filesystem::path& data_dir, const Record& record);
bool is_newer(std::string_view candidate, std::string_view own);

// One check now: the newer version, none when the service names no newer release, or the error.
rt::Task<Result<std::optional<std::string>>> check_now(std::filesystem::path data_dir);
// One check when the record is a day old and no attempt was made in the last hour.
rt::Task<void> refresh_if_stale(std::filesystem::path data_dir);
// Spawns the hourly loop on RT.
void start_refresh_loop(std::filesystem::path data_dir);
// The one-time notice for the audience, marked as shown.
std::optional<std::string> take_notice(const std::filesystem::path& data_dir, Audience audience);

} // namespace tavix::studio::update
