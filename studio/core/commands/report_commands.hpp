#pragma once
// A component's report written out as a findings envelope, and the envelopes a project keeps
// in its imports folder (".studio/imports" in the project folder): listed afresh from the
// folder's files on every call, added as byte-for-byte copies, opened by entry name.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The imports folder of a project.
std::filesystem::path imports_folder(const std::filesystem::path& project);

// Every ".json" entry: its summary, or why it is refused; sorted by name.
[[nodiscard]] Result<std::vector<catalog::ImportEntry>> imports_manifest(const std::filesystem::path& project);
// Checks the file, then keeps a copy under "{stem}.json"; the copy's summary. A file that
// already is that entry is left as it is.
[[nodiscard]] Result<catalog::ImportSummary> copy_into_imports(const std::filesystem::path& project,
                                                               const std::filesystem::path& file);
// The entry's path, or "\"{name}\" is not a valid imports entry".
[[nodiscard]] Result<std::filesystem::path> imports_entry_path(const std::filesystem::path& project,
                                                               const std::string& name);

// component_export {repoDir, key, dest}: `dest`, or the default name inside it when it is a folder.
[[nodiscard]] Result<std::string> component_export(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                                   const std::string& dest);
// component_export_dialog {repoDir, key}: the path, none when cancelled, or the delegate answer.
[[nodiscard]] Result<std::optional<catalog::DialogPath>>
component_export_dialog(const Ctx& ctx, const std::string& repo_dir, const std::string& key);

// imports_list {repoDir}, imports_add {repoDir, path}, imports_add_dialog {repoDir},
// imports_open {repoDir, name} (the envelope as the file holds it).
[[nodiscard]] Result<std::vector<catalog::ImportEntry>> imports_list(const Ctx& ctx, const std::string& repo_dir);
[[nodiscard]] Result<catalog::ImportSummary> imports_add(const Ctx& ctx, const std::string& repo_dir,
                                                         const std::string& path);
[[nodiscard]] Result<std::optional<catalog::ImportDialog>> imports_add_dialog(const Ctx& ctx,
                                                                              const std::string& repo_dir);
[[nodiscard]] Result<json::Json> imports_open(const Ctx& ctx, const std::string& repo_dir, const std::string& name);

} // namespace tavix::studio::commands
