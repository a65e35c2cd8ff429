#pragma once
// The scan scope: which folders and files of a project the model server reads when it
// surveys it, and how far that reading has come. The model server holds it and numbers each
// version with a revision, which callers quote back unchanged; nothing is kept here. Every
// command answers the whole scope, all its pages read, or starts the survey of it.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// An existing folder that the user trusted, checked before any model server is reached.
[[nodiscard]] Result<std::filesystem::path> trusted_dir(const Ctx& ctx, const std::string& repo_dir);

// The scope as the model server answers it, after the change for the two that make one.
[[nodiscard]] Result<loops_wire::ScanScopeSnapshot> scan_scope_get(const Ctx& ctx, const std::string& repo_dir);
[[nodiscard]] Result<loops_wire::ScanScopeSnapshot>
scan_scope_set_many(const Ctx& ctx, const std::string& repo_dir, std::uint64_t revision,
                    std::vector<loops_wire::ScanScopeChange> changes);
[[nodiscard]] Result<loops_wire::ScanScopeSnapshot>
scan_scope_set(const Ctx& ctx, const std::string& repo_dir, std::uint64_t revision, std::string path, bool selected);
// Has the model server start at the revision, then starts the project survey of the scope;
// the survey's task id.
[[nodiscard]] Result<std::uint64_t> scan_scope_start(const Ctx& ctx, const std::string& repo_dir,
                                                     std::uint64_t revision);

} // namespace tavix::studio::commands
