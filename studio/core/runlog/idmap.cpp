/*
 * Gives each component a stable "component-<n>" name and keeps the table in a JSON file that
 * several processes may write. Callers hold a map in memory; before a new name is given out or the
 * map is saved, the file is read again and merged under the folder's lock, so that names given by
 * others are seen first.
 */
#include "studio/core/runlog/idmap.hpp"

#include "common/file_lock.hpp"
#include "studio/core/store/studio_state.hpp"

#include <optional>
#include <set>

namespace tavix::studio::runlog::idmap {

namespace fs = std::filesystem;
using json::Json;

namespace {

Json& components(Json& map) {
    return map["components"];
}

std::set<std::string> used_names(const Json& comps) {
    std::set<std::string> out;
    for (const auto& [key, value] : comps.items())
        if (value.is_string()) out.insert(value.get<std::string>());
    return out;
}

// Starts one past the number of entries: with two entries it tries component-3 first, then counts
// on past names in use.
std::string next_free(const Json& comps) {
    const auto used = used_names(comps);
    for (std::size_t n = comps.size() + 1;; ++n) {
        std::string name = "component-" + std::to_string(n);
        if (!used.contains(name)) return name;
    }
}

void merge_and_write(const fs::path& logs, Json& map) {
    merge_from(map, read(logs));
    (void)store::write_json_atomic(logs / kFile, map);
}

} // namespace

Json read(const fs::path& logs) {
    auto value = store::read_json(logs / kFile);
    Json map = value ? std::move(*value) : Json::object();
    repair(map);
    return map;
}

bool repair(Json& map) {
    bool changed = false;
    if (!map.is_object()) {
        map = Json::object();
        changed = true;
    }
    if (!map.contains("components") || !map["components"].is_object()) {
        map["components"] = Json::object();
        changed = true;
    }
    return changed;
}

void merge_from(Json& map, const Json& on_disk) {
    repair(map);
    Json merged = on_disk.is_object() && on_disk.contains("components") && on_disk["components"].is_object()
                      ? on_disk["components"]
                      : Json::object();
    std::vector<std::string> renamed;
    // Holds the file's names only, as they stood before entries of the map are added.
    const auto used = used_names(merged);
    for (const auto& [key, value] : components(map).items()) {
        if (merged.contains(key) && merged[key].is_string()) continue;
        if (value.is_string() && !used.contains(value.get<std::string>())) {
            merged[key] = value;
        } else {
            renamed.push_back(key);
        }
    }
    // New names are given only after all kept entries are in, so none can take a kept one. File
    // {a: 1} and map {b: 1, c: 2} give c its 2, then b component-3.
    for (const auto& key : renamed) merged[key] = next_free(merged);
    components(map) = std::move(merged);
}

std::string pseudonym(const fs::path& logs, Json& map, const std::string& subject) {
    repair(map);
    if (auto it = components(map).find(subject); it != components(map).end() && it->is_string())
        return it->get<std::string>();
    // The folder's lock stands between every process that names this project's components.
    std::optional<FileLock> held = FileLock::hold(logs);
    merge_from(map, read(logs));
    Json& comps = components(map);
    // Another process may have named the subject before the lock was gained.
    if (auto it = comps.find(subject); it != comps.end() && it->is_string()) return it->get<std::string>();
    std::string name = next_free(comps);
    comps[subject] = name;
    (void)store::write_json_atomic(logs / kFile, map);
    return name;
}

void save(const fs::path& logs, Json& map) {
    std::optional<FileLock> held = FileLock::hold(logs);
    merge_and_write(logs, map);
}

} // namespace tavix::studio::runlog::idmap
