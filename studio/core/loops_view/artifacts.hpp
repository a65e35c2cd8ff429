#pragma once
// What a component's pipeline has produced so far, for the pipeline view: its specification
// (the draft a running loop writes, else the landed file) and the draft of the running step.
// Every answer is asked of the model server afresh.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/rt/task.hpp"

#include <filesystem>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

// {"artifact": "spec", "exists", "path", "text", "draft"?}.
rt::Task<Result<json::Json>> model_artifact(Ctx ctx, std::filesystem::path project, std::string key);
// {"artifact": "step", "exists", "loop", "spec", "made"}.
rt::Task<Result<json::Json>> step_artifact(Ctx ctx, std::filesystem::path project, std::string key);

} // namespace tavix::studio::loops_view
