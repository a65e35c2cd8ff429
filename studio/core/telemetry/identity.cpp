/*
 * Holds at most one signed-in user id for the process behind a mutex, and hashes project folders
 * and component keys into scope ids. Both identify and send_as replace the held id, but only
 * identify announces it with an event. Scope ids mix in the salt, so load_salt has to run first
 * for them to match between runs.
 */
#include "studio/core/telemetry/identity.hpp"

#include "common/json/codec.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <mutex>

namespace tavix::studio::telemetry {
namespace {

std::mutex g_uid_mutex;
std::optional<std::string> g_uid;

} // namespace

namespace identity {

bool valid_user_id(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    for (char c : uid) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-') return false;
    }
    return true;
}

bool identify(const std::string& uid) {
    if (!valid_user_id(uid)) return false;
    {
        // This block releases the lock before capture, so an event path that reads uid() cannot
        // deadlock on the non-recursive mutex.
        std::lock_guard lock(g_uid_mutex);
        // Repeating the held id sends nothing; a different valid id replaces it and is announced
        // again.
        if (g_uid == uid) return false;
        g_uid = uid;
    }
    capture("$identify", json::Json{{"$anon_distinct_id", ids().distinct_id}});
    return true;
}

void send_as(const std::string& uid) {
    if (!valid_user_id(uid)) return;
    std::lock_guard lock(g_uid_mutex);
    g_uid = uid;
}

std::optional<std::string> uid() {
    std::lock_guard lock(g_uid_mutex);
    return g_uid;
}

void stamp(json::Json& properties, const std::string& anonymous_id) {
    auto held = uid();
    properties["distinct_id"] = held ? *held : anonymous_id;
    properties["$process_person_profile"] = held.has_value();
}

bool identify_at_boot(const std::optional<std::string>& uid) {
    return uid ? identify(*uid) : false;
}

} // namespace identity

commands::catalog::TelemetryScope scope_of(const std::filesystem::path& repo,
                                           const std::optional<std::string>& component) {
    const std::string key = project_key_for(repo);
    const std::string salted = salt();
    commands::catalog::TelemetryScope out{short_hash({salted, key}), std::nullopt};
    // The project key is hashed in too, so one component key used in two projects gives two
    // different ids.
    if (component && !component->empty()) out.component_id = short_hash({salted, key, *component});
    return out;
}

json::Json scope_ids(const std::filesystem::path& repo, const std::optional<std::string>& component) {
    auto written = json::to_json(scope_of(repo, component));
    return written ? std::move(*written) : json::Json::object();
}

} // namespace tavix::studio::telemetry
