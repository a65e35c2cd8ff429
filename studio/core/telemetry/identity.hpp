#pragma once
// Who sends an event: the anonymous distinct id of the process until a signed-in user's id
// is held, that id afterwards. Scope ids stand for project folders and component keys.
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::telemetry {

namespace identity {
// 1 to 64 ASCII letters, digits or "-".
bool valid_user_id(std::string_view uid);
// Holds the id and sends "$identify"; false when invalid or already held.
bool identify(const std::string& uid);
void send_as(const std::string& uid);
std::optional<std::string> uid();
void stamp(json::Json& properties, const std::string& anonymous_id);
bool identify_at_boot(const std::optional<std::string>& uid);
} // namespace identity

// The project's id and, for a non-empty key, the component's.
commands::catalog::TelemetryScope scope_of(const std::filesystem::path& repo,
                                           const std::optional<std::string>& component);
// The scope as the events carry it: {"project_id"} and, for a non-empty key, "component_id".
json::Json scope_ids(const std::filesystem::path& repo, const std::optional<std::string>& component);

} // namespace tavix::studio::telemetry
