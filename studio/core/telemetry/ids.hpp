#pragma once
// The identifiers analytics events and crash reports carry: the per-process distinct and
// session ids, random UUIDs, the per-installation salt, salted short hashes of project and
// component keys, and UTC time stamps.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::telemetry {

struct Ids {
    std::string distinct_id;
    std::string session_id;
};

void init_ids();
Ids ids();
// A version-4 UUID, 36 lowercase characters.
std::string random_uuid();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_timestamp();

inline constexpr std::string_view kSaltFileName = "salt";
// Reads `folder`/salt, or makes and writes a new one; the salt holds from then on.
void load_salt(const std::filesystem::path& folder);
// The loaded salt, or "" while none is loaded.
std::string salt();
// SHA-256 of the pieces, each followed by a zero byte: the first 6 bytes as 12 hex digits.
std::string short_hash(const std::vector<std::string_view>& pieces);
// The folder's project key, computed once per folder for the life of the process.
std::string project_key_for(const std::filesystem::path& project);

} // namespace tavix::studio::telemetry
