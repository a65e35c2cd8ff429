#pragma once
// A component's properties (invariants) and observations: added from a name, a description
// and a definition, removed by name, and checked by a run of the "checker" loop that every
// change ends with. Each answers the task of the check (or the component's live task).
// The kept trace of an observation is explained by the Tavix compiler.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

namespace loops_component {

enum class ConditionKind { Property, Observation };

// Checks the name and the definition (before any connection is made), sends the declaration
// block, refreshes the view and asks for the check.
[[nodiscard]] Result<catalog::CheckStarted> add_property(const Ctx& ctx, const std::filesystem::path& project,
                                                         const std::string& key, const std::string& name,
                                                         const std::string& description, const std::string& definition,
                                                         ConditionKind kind);
// The task of the component's check.
[[nodiscard]] Result<catalog::CheckStarted> check(const Ctx& ctx, const std::filesystem::path& project,
                                                  const std::string& key);

} // namespace loops_component

[[nodiscard]] Result<catalog::CheckStarted> property_add(const Ctx& ctx, const std::string& repo_dir,
                                                         const std::string& key, const std::string& name,
                                                         const std::string& description, const std::string& definition);
[[nodiscard]] Result<catalog::CheckStarted> observation_add(const Ctx& ctx, const std::string& repo_dir,
                                                            const std::string& key, const std::string& name,
                                                            const std::string& description,
                                                            const std::string& definition);
[[nodiscard]] Result<catalog::CheckStarted> property_remove(const Ctx& ctx, const std::string& repo_dir,
                                                            const std::string& key, const std::string& name);
[[nodiscard]] Result<catalog::CheckStarted> run_invariants(const Ctx& ctx, const std::string& repo_dir,
                                                           const std::string& key);

// explain_observation_trace {repoDir, key, name}: the explanation, or null without a kept
// trace. Asks nothing of the model server.
[[nodiscard]] Result<json::Json> explain_observation_trace(const Ctx& ctx, const std::string& repo_dir,
                                                           const std::string& key, const std::string& name);

} // namespace tavix::studio::commands
