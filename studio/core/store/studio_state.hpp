#pragma once
// File operations for the data directory and the project stores inside it. Several
// processes of the program (desktop instances, served mode, command-line runs) share these
// files, so every replacement is atomic and every read-modify-write holds the directory lock.
#include "common/expected.hpp"
#include "common/file_lock.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::store {

using json::Json;

// The parsed file, or none when it is missing, unreadable, not UTF-8 or not valid JSON.
std::optional<Json> read_json(const std::filesystem::path& path);

// The file decoded as T, or T's default on any failure of read_json or of `decode`.
// `decode` maps a JSON value to something that converts to bool and dereferences to T
// (an expected or an optional).
template <typename T, typename Decode> T read_json_or_default(const std::filesystem::path& path, Decode&& decode) {
    auto value = read_json(path);
    if (!value) return T{};
    auto decoded = decode(*value);
    if (!decoded) return T{};
    return T(std::move(*decoded));
}

// Writes the value pretty-printed, creating the parent's missing folders; an existing file
// is truncated and rewritten in place. Errors: the system's text for a folder that cannot
// be made, "write {path}: {error}" otherwise.
[[nodiscard]] Status write_json(const std::filesystem::path& path, const Json& value);

// Replaces the file through a temporary file beside it, so readers see either the whole old
// or the whole new content. A failure leaves the old file as it was: a failed rename is retried
// once and the target is deliberately never deleted to make room (doc/known-limits.md).
[[nodiscard]] Status write_json_atomic(const std::filesystem::path& path, const Json& value);

// Creates the file with permissions 0600 or truncates it (keeping its permissions) and
// writes all bytes. Creates no folder. The error is the system's text.
[[nodiscard]] Status write_private(const std::filesystem::path& path, std::string_view bytes);

// The exclusive lock on the data directory, or none when it cannot be taken (callers then
// go on without it).
std::optional<FileLock> hold_data_dir_lock(const std::filesystem::path& data_dir);

std::uint64_t now_ms();

// Absolute path with links, "." and ".." resolved; the path unchanged when that fails.
std::filesystem::path canonical(const std::filesystem::path& path);

// The pretty text that every JSON file of the data directory holds.
std::string pretty_text(const Json& value);

} // namespace tavix::studio::store
