#pragma once
// Replacing a file so that every reader, in this process or another, sees either the whole
// old content or the whole new one.
#include "common/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

// The temporary name beside `target`: "." + final component + "." + pid + "." + n + ".tmp",
// n drawn from one process-wide counter so no two writers ever share a temporary file.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// How the temporary file is filled; returns nothing or an error text that is passed on as is.
using TempWriter = std::function<Status(const std::filesystem::path& temp)>;

// Fills a fresh temporary file beside `target` with `write`, then renames it over the
// target. Errors: the writer's text; "replace {target}: {error}"; when a retried rename also
// fails, "replace {target}: {error}; fallback: {error}". The target is never removed first:
// a failure always leaves the old file whole.
[[nodiscard]] Status replace_atomically(const std::filesystem::path& target, const TempWriter& write);

// Creates or truncates `path` and writes `bytes`, flushing them to disk before returning.
// Error: "write {path}: {system error}".
[[nodiscard]] Status write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// write_file_synced to a temporary file, then replace_atomically.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Which step of a replacement failed, with the system's error, for callers that word their
// own failure texts.
struct ReplaceError {
    enum class Step { Write, Mode, Replace };
    Step step = Step::Write;
    int error = 0; // of the retried rename when the first one failed too
};

// Writes `bytes` to `temp` (created or truncated, flushed to disk), sets its permission bits
// to `mode` when given, then renames it over `target` as replace_atomically does. A failure
// removes `temp` and leaves the target whole.
[[nodiscard]] std::expected<void, ReplaceError> replace_through(const std::filesystem::path& target,
                                                                const std::filesystem::path& temp,
                                                                std::string_view bytes,
                                                                std::optional<mode_t> mode = std::nullopt);

} // namespace tavix
