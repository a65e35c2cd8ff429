#pragma once
// Trust and recent-folder commands: a project folder must be trusted before anything is
// opened or run in it.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/folder_answers.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// Trusts the folder and, when it is the folder waiting to be opened, opens it.
[[nodiscard]] Status workspace_trust(const Ctx& ctx, const std::string& dir);
// The trust of `dir`, else of the pending project, else of the active project; none when there
// is none.
std::optional<catalog::TrustStatus> workspace_trust_status(const Ctx& ctx, const std::optional<std::string>& dir);
[[nodiscard]] Status workspace_trust_decline(const Ctx& ctx);
// The remembered folders that still exist, as stored (order and duplicates kept).
[[nodiscard]] Result<std::vector<std::string>> workspace_recent(const Ctx& ctx);

} // namespace tavix::studio::commands
