#pragma once
// The pseudonyms of a project's components ("component-<n>"), shared through idmap.json by
// every process that writes the project's logs.
#include "common/json/json.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio::runlog::idmap {

inline constexpr std::string_view kFile = "idmap.json";

// {"components": {}} when the file is missing, unreadable or not an object.
json::Json read(const std::filesystem::path& logs);

// Makes `map` an object whose "components" is an object; true when it had to change it.
bool repair(json::Json& map);

// Folds the file's entries into `map` (the file's win); an entry only `map` holds keeps its
// pseudonym unless the file gave that pseudonym to another key.
void merge_from(json::Json& map, const json::Json& on_disk);

// The pseudonym of `subject`. A name `map` does not hold yet is only given out under the
// lock on the logs folder, after merging the file again, and the map is saved before the lock
// is let go.
std::string pseudonym(const std::filesystem::path& logs, json::Json& map, const std::string& subject);

// Merges the file under the lock and replaces it with the result; failures are swallowed.
void save(const std::filesystem::path& logs, json::Json& map);

} // namespace tavix::studio::runlog::idmap
