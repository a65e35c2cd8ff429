#pragma once
// The parse cache: compiler outputs kept in the build tree under a key made of everything
// that decides them (the source text and where it lies, the compiler's arguments and its
// installation), so an unchanged source is not compiled twice.
#include "common/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavix::engine::source {

// The environment variable naming the build tree; the cache lives beside it, in
// <parent>/target/tavix-parse-cache.
inline constexpr const char* kBuildTreeVariable = "TAVIX_ENGINE_BUILD_DIR";

// The 64-bit Fx hash: each word w turns the state s into (rotl(s, 5) ^ w) * 0x517cc1b727220a95.
class FxHasher {
public:
    void add(std::uint64_t word);
    // Bytes as little-endian 8-byte words, then one 4-byte word, then one word per byte.
    void write_bytes(std::string_view bytes);
    // The bytes, then the word 0xff.
    void write_text(std::string_view text);
    std::uint64_t finish() const { return state_; }

private:
    std::uint64_t state_ = 0;
};

// What describes the installed compiler: the latest modification time (nanoseconds since
// the epoch) of the files under the folder of its program, and how many there are.
struct CompilerFingerprint {
    std::uint64_t latest_mtime_ns = 0;
    std::uint64_t file_count = 0;
    friend bool operator==(const CompilerFingerprint&, const CompilerFingerprint&) = default;
};

// Walks `folder` (symbolic links not followed); none when it is empty or anything in it
// cannot be read, or a time lies before the epoch. A folder without files gives (0, 0).
std::optional<CompilerFingerprint> folder_fingerprint(const std::filesystem::path& folder);

// The fingerprint of the folder holding `program`, walked once per process and program
// (a bare program name has no folder, so none).
std::optional<CompilerFingerprint> compiler_fingerprint(const std::string& program);

// The cache folder: only for a compiler named by a path, with the build-tree variable set
// to a folder that has a parent.
std::optional<std::filesystem::path> cache_directory(const std::string& program,
                                                     const std::optional<std::string>& build_tree);

// Whether the source brings in other files ("import ... from "path"" or export ... from):
// their text is not part of the key, so such sources are never cached.
bool imports_files(std::string_view source_text);

// The key of one compilation: source text, the source's canonical path, the number of
// arguments and each argument, then the fingerprint.
std::uint64_t cache_key(std::string_view source_text, const std::filesystem::path& canonical_source,
                        std::span<const std::string> arguments, const CompilerFingerprint& fingerprint);

// "<16 lowercase hex digits>.json"
std::string entry_name(std::uint64_t key);

// Writes `text` to a fresh exclusive temporary file in the entry's folder (made with its
// parents) and renames it over the entry; the temporary file never outlives a failure.
[[nodiscard]] Status store_entry(const std::filesystem::path& entry, std::string_view text);

} // namespace tavix::engine::source
