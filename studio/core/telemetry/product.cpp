/*
 * Builds the properties of four events about findings and components and passes them to capture
 * for queueing. Each recorder returns first when counting() is false, so no hash is made and no
 * count is remembered while events are off. Projects and components appear only as salted hashes,
 * a description only as its length. The one state kept here is the last count shown per component,
 * which holds back repeats.
 */
#include "studio/core/telemetry/product.hpp"

#include "common/unicode_text.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <map>
#include <mutex>

namespace tavix::studio::telemetry {
namespace {

std::mutex g_shown_mutex;
std::map<std::string, std::uint64_t> g_shown;

json::Json scoped(const std::filesystem::path& project, std::string_view component) {
    const std::string key = project_key_for(project);
    const std::string salted = salt();
    // The project key goes into the component hash as well, so the same component name in two
    // projects gives two ids.
    return json::Json{{"component_id", short_hash({salted, key, component})},
                      {"project_id", short_hash({salted, key})}};
}

} // namespace

void finding_marked(const std::filesystem::path& project, std::string_view component, std::string_view kind,
                    std::string_view disposition) {
    if (!counting()) return;
    json::Json props = scoped(project, component);
    props["kind"] = kind;
    props["disposition"] = disposition;
    capture("finding_marked", std::move(props));
}

void custom_component_started(const std::filesystem::path& project, std::string_view component,
                              std::string_view description, const std::optional<std::string>& via) {
    if (!counting()) return;
    json::Json props = scoped(project, component);
    props["description_chars"] = utf8_length(trim_unicode_space(description));
    if (via) props["via"] = *via;
    capture("custom_component_started", std::move(props));
}

void custom_component_ended(const std::filesystem::path& project, std::string_view component, std::string_view outcome,
                            std::uint64_t seconds, const std::optional<std::string>& via) {
    if (!counting()) return;
    json::Json props = scoped(project, component);
    props["outcome"] = outcome;
    props["seconds"] = seconds;
    if (via) props["via"] = *via;
    capture("custom_component_ended", std::move(props));
}

void findings_shown_to_agent(const std::filesystem::path& project, std::string_view component, std::uint64_t count,
                             const McpCaller& caller) {
    if (!counting()) return;
    std::string key = project_key_for(project);
    // The zero byte keeps the joined parts apart: without it "ab" with "c" and "a" with "bc" would
    // share one entry.
    key.push_back('\0');
    key.append(component);
    std::optional<std::uint64_t> previous;
    {
        std::lock_guard lock(g_shown_mutex);
        auto it = g_shown.find(key);
        if (it != g_shown.end()) previous = it->second;
        g_shown[key] = count;
    }
    // An empty previous differs from every count, so a first non-zero count is sent. Zero was
    // stored above without an event, so the counts 3, 3, 0, 3 send the first and the last 3.
    if (count == 0 || previous == count) return;
    json::Json props{{"count", count}, {"via", "mcp"}};
    caller.stamp(props);
    capture("findings_shown", std::move(props));
}

} // namespace tavix::studio::telemetry
