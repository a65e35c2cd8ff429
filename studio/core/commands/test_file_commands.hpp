#pragma once
// What the model server keeps about a component's tests: a file of the project named as one
// of its test files (from the page, or picked in a dialog), and the kept work and test
// requests it is told to forget.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

namespace loops_component {
// Sends "component.addTestFile" with the file's path relative to the project; that path.
[[nodiscard]] Result<std::string> add_test_file(const Ctx& ctx, const std::filesystem::path& project,
                                                const std::string& key, const std::filesystem::path& file);
} // namespace loops_component

// component_test_file_add {repoDir, key, path}.
[[nodiscard]] Result<std::string> component_test_file_add(const Ctx& ctx, const std::string& repo_dir,
                                                          const std::string& key, const std::string& path);
// component_test_file_add_dialog {repoDir, key}: the path, none when cancelled, or the delegate
// answer on a host without dialogs.
[[nodiscard]] Result<std::optional<catalog::DialogPath>>
component_test_file_add_dialog(const Ctx& ctx, const std::string& repo_dir, const std::string& key);

// kept_work_forget {repoDir, key?}: the scan's kept work without a key, the component's with.
[[nodiscard]] Result<catalog::Nothing> kept_work_forget(const Ctx& ctx, const std::string& repo_dir,
                                                        const std::optional<std::string>& key);
// test_requests_forget {repoDir, key}.
[[nodiscard]] Result<catalog::Nothing> test_requests_forget(const Ctx& ctx, const std::string& repo_dir,
                                                            const std::string& key);

} // namespace tavix::studio::commands
