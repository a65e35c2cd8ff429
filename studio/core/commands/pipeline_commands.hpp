#pragma once
// The page's view of a component's pipeline: its state read after a fresh view, the set-up
// and project survey started (or the live one answered), what runs stopped, and what the
// pipeline has produced so far.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/commands/catalog/artifact_answers.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/commands/catalog/pipeline_answers.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// pipeline_get {repoDir, key}: the state object (its error form is an answer too).
[[nodiscard]] Result<catalog::PipelineState> pipeline_get(const Ctx& ctx, const std::string& repo_dir,
                                                          const std::string& key);
// pipeline_stop {repoDir, key, pause}: the pause flag changes nothing.
[[nodiscard]] Result<catalog::Nothing> pipeline_stop(const Ctx& ctx, const std::string& repo_dir,
                                                     const std::string& key, bool pause);
// pipeline_generate {repoDir, key, target?}: the id of the task that sets the component up.
[[nodiscard]] Result<std::uint64_t> pipeline_generate(const Ctx& ctx, const std::string& repo_dir,
                                                      const std::string& key, const std::optional<json::Json>& target);
// pipeline_survey {repoDir}: the survey task's id.
[[nodiscard]] Result<std::uint64_t> pipeline_survey(const Ctx& ctx, const std::string& repo_dir);
// pipeline_artifact {repoDir, key, artifact}: "spec" or "step", compared byte for byte.
[[nodiscard]] Result<catalog::PipelineArtifact> pipeline_artifact(const Ctx& ctx, const std::string& repo_dir,
                                                                  const std::string& key, const std::string& artifact);

} // namespace tavix::studio::commands
