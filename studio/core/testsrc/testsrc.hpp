#pragma once
// Where a named test is declared in the project's own sources, and its text cut out, for the
// component pages; plus the helpers that cut a test out of an agent's diff. The repository
// search runs git ("grep"); everything else works on text in memory or on files read whole.
//
// `locate_test` blocks while git runs, with no time limit of its own: callers on the runtime
// use `locate_test_pooled` (pooled.hpp), which runs it on the blocking pool.
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::testsrc {

// Output lines of one git search that are read; more only cost time.
inline constexpr std::size_t kMatchLines = 200;
// A test's block is sought this far; a block that long is not a test a page can show.
inline constexpr std::size_t kBlockLines = 400;
// Lines shown when no block closes.
inline constexpr std::size_t kWindowLines = 24;

struct Match {
    std::string path;       // relative to the project folder, one leading "./" removed
    std::uint64_t line = 0; // 1-based
    bool operator==(const Match&) const = default;
};

struct Located {
    std::string code;
    std::uint64_t line = 0; // 1-based
    bool window = false;    // the fixed window, not a brace-balanced block
    bool operator==(const Located&) const = default;
};

using commands::catalog::TestLocation;
using commands::catalog::TestState;

// "found" (with the line, the code, whether it is a window and where it moved from),
// "outside", "unsearchable", "file-gone", "removed" or "not-found". Never fails.
TestLocation locate_test(const std::filesystem::path& project, std::string_view name,
                         const std::optional<std::string>& recorded);

// The matches of the first needle that has any, test and spec files first; none when git
// could not search.
std::optional<std::vector<Match>> search_repo(const std::filesystem::path& project, std::string_view name);
std::vector<Match> parse_matches(std::string_view output);
std::vector<std::string> needles(std::string_view name);
// 0-based line indexes.
std::optional<std::size_t> declaration_line(std::string_view text, std::string_view name);
std::optional<std::string> slice_test(std::string_view text, std::size_t index);
std::optional<std::string> window_from(std::string_view text, std::size_t index);
std::optional<Located> read_at(const std::filesystem::path& project, std::string_view path, std::string_view name,
                               std::uint64_t line);
// The added lines of a unified diff, of `file` only when one is given.
std::string code_from_test_diff(std::string_view diff, const std::optional<std::string>& file);

} // namespace tavix::studio::testsrc
