#pragma once
// The component page: the component bundle of a freshly read view with what the bundle
// cannot know by itself: which active fixes are already in the code, whether the loop runner
// is proposing fixes, the component's failed runs, the model server's report on how far the
// model has drifted, the person's verdicts on the cards, and the checkout's branch with its
// pull request on the fixed findings. Built anew on every call.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/loops_view/page_records.hpp"
#include "studio/core/rt/task.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

rt::Task<Result<ComponentPage>> component_page_record(Ctx ctx, std::filesystem::path project, std::string key);
// The same, as written.
rt::Task<Result<json::Json>> component_page(Ctx ctx, std::filesystem::path project, std::string key);

// The checked-out branch and its pull request; blocks while git and gh run.
std::pair<std::optional<std::string>, std::optional<json::Json>> with_fix_branch(const Ctx& ctx,
                                                                                 const std::filesystem::path& project);

} // namespace tavix::studio::loops_view
