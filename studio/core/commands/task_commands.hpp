#pragma once
// The task list of the pipeline controller as the page starts from it, stopping and
// dismissing one task, and running an ended loop task again.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "common/json/path_text.hpp"
#include "studio/wire/records/task.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// Every task the controller holds, finished ones included, in no meaningful order.
std::vector<records::TaskRecord> tasks_get(const Ctx& ctx);
// Asks the task to stop and answers at once; an id that names nothing is no failure.
void task_stop(const Ctx& ctx, std::uint64_t id);
// "task-dismissed" {id} follows even for an id that names nothing.
void task_dismiss(const Ctx& ctx, std::uint64_t id);
// The id of the new task; with folders, the retry of a run that left folder questions
// unanswered, those folders allowed.
[[nodiscard]] Result<std::uint64_t> loops_task_restart(const Ctx& ctx, std::uint64_t id,
                                                       const std::optional<std::vector<json::PathText>>& folders);

} // namespace tavix::studio::commands
