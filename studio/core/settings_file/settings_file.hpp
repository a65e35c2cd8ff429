#pragma once
// settings.json: the user's settings, one top-level member per setting. Every change
// rewrites the whole object under the data-directory lock, so members this version does not
// know survive every change, and a file that is not a readable JSON object is never
// overwritten.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::settings_file {

using json::Json;

inline constexpr std::string_view kFileName = "settings.json";

// Every key the program reads or writes. Each key's reader and writer live with the service that
// uses it, over the calls below (the file knows no setting's meaning), and each key names where:
// a new setting is a key here and its reader and writer beside its user (studio/README.md,
// "Adding a setting").
namespace keys {
inline constexpr std::string_view telemetry_opt_out = "telemetryOptOut"; // telemetry/consent.cpp
inline constexpr std::string_view usage_limit = "usageLimit";            // telemetry/usage.cpp
inline constexpr std::string_view loop_models = "loopModels";            // loop_runner/models.cpp, commands/models.cpp
inline constexpr std::string_view provider_credential_store = "providerCredentialStore"; // commands/providers.cpp
inline constexpr std::string_view device_id = "deviceId";                                // loop_runner/helpers.cpp
inline constexpr std::string_view allowed_folders = "allowedFolders";                    // commands/project_folders.cpp
inline constexpr std::string_view denied_folders = "deniedFolders";                      // commands/project_folders.cpp
inline constexpr std::string_view resource_caps = "resourceCaps";                        // caps/settings.cpp
inline constexpr std::string_view zoom_percent = "zoomPercent";                          // commands/env/env_helpers.cpp
inline constexpr std::string_view recent_workspaces =
    "recentWorkspaces"; // remember_recent_folder below, commands/trust_commands.cpp
inline constexpr std::string_view trusted_workspaces = "trustedWorkspaces"; // workspaces/trust.cpp
// The older single-folder setting, read once when workspaces.json is first built.
inline constexpr std::string_view workspace = "workspace"; // workspaces/open/saved.cpp
} // namespace keys

inline constexpr std::size_t kRecentFolderLimit = 8;

// The parsed content of settings.json, whatever JSON type it is; an empty object when the
// file does not exist.
[[nodiscard]] Result<Json> settings_in(const std::filesystem::path& data_dir);

// As settings_in, with an empty object in place of an error (for display).
Json read_settings_in(const std::filesystem::path& data_dir);

// The settings object for reading single keys: an object without members whenever the file
// cannot be read or is not an object.
Json settings_object_in(const std::filesystem::path& data_dir);

[[nodiscard]] Status write_setting_in(const std::filesystem::path& data_dir, std::string_view key, Json value);
[[nodiscard]] Status remove_setting_in(const std::filesystem::path& data_dir, std::string_view key);

// Edits the settings object in place; an error leaves the file as it was.
using SettingsChange = std::function<Status(Json& settings)>;
[[nodiscard]] Status update_settings_in(const std::filesystem::path& data_dir, const SettingsChange& change);

// The stored list's string elements without `text`, `text` first, cut to `limit`; a stored
// value that is not an array counts as an empty list.
std::vector<std::string> most_recent_first(const Json& stored, std::string_view text, std::size_t limit);

// The change that puts a just-opened single folder at the head of recentWorkspaces.
SettingsChange remember_recent_folder(const std::filesystem::path& folder);

} // namespace tavix::studio::settings_file
