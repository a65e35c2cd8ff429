#pragma once
// What a component's pipeline has produced so far, for the pipeline view: its specification
// (the draft a running loop writes, else the landed file) and the draft of the running step.
// Every answer is asked of the model server afresh.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/artifact_answers.hpp"
#include "studio/core/rt/task.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

// The specification: the draft, else the landed file; not existing without either.
rt::Task<Result<commands::catalog::PipelineArtifact>> model_artifact(Ctx ctx, std::filesystem::path project,
                                                                     std::string key);
// The running step's draft: its loop, what it made and its specification; not existing without one.
rt::Task<Result<commands::catalog::PipelineArtifact>> step_artifact(Ctx ctx, std::filesystem::path project,
                                                                    std::string key);

} // namespace tavix::studio::loops_view
