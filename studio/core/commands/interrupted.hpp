#pragma once
// Interrupted work: component setups recorded as paused (a workspace switch, a quit, a crash,
// the computer's sleep, the usage limit) across the open workspace, resuming or giving them
// up, and the runs outside agents keep going through the MCP operator.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The open projects in the workspace's order, each by key.
[[nodiscard]] Result<std::vector<catalog::PausedSetup>> setups_paused(const Ctx& ctx);
// Starts the generation of the project's paused setups (only `key`'s when given) one after
// the other in key order, as `pipeline_generate` starts one; stops at the first start that
// fails, the ones started before it left running. (key, task id) in the order started.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::uint64_t>>>
resume_paused_setups(const Ctx& ctx, const std::string& repo_dir, const std::optional<std::string>& key);
[[nodiscard]] Result<std::vector<std::uint64_t>> setups_resume_paused(const Ctx& ctx, const std::string& repo_dir);
// Records a paused setup as stopped; "lock-changed" names the component either way.
[[nodiscard]] Result<catalog::Nothing> setup_pause_discard(const Ctx& ctx, const std::string& repo_dir,
                                                           const std::string& key);
// The agents' live runs.
[[nodiscard]] Result<std::vector<catalog::LiveAgentRunRow>> agent_runs_live(const Ctx& ctx);

} // namespace tavix::studio::commands
