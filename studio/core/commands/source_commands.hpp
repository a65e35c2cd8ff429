#pragma once
// Reading the project's own code for the page: one file named relative to the project (never
// one outside it, and never more than the read limit of it), and where a named test is
// declared.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// A page shows no more of one file.
inline constexpr std::size_t kSourceReadLimit = 512 * 1024;

// The file at `path` inside the project.
[[nodiscard]] Result<catalog::SourceText> read_source(const std::filesystem::path& project, const std::string& path);

// source_file {repoDir, path}.
[[nodiscard]] Result<catalog::SourceText> source_file(const Ctx& ctx, const std::string& repo_dir,
                                                      const std::string& path);
// locate_test_source {repoDir, name, path?}: never fails past the folder check.
[[nodiscard]] Result<catalog::TestLocation> locate_test_source(const Ctx& ctx, const std::string& repo_dir,
                                                               const std::string& name,
                                                               const std::optional<std::string>& path);

} // namespace tavix::studio::commands
