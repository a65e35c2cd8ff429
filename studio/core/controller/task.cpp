/*
 * Turns a task into its wire record and then into the JSON object of its event. to_event goes
 * through record, so a member that record does not copy, such as attempt or end_logged, stays out
 * of the event. The name lookups index by enum value, so their order must match the declarations.
 */
#include "studio/core/controller/task.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/paths/compare.hpp"

namespace tavix::studio::controller {

using json::Json;

std::string_view status_name(TaskStatus status) {
    constexpr std::array<std::string_view, 4> names{"running", "done", "error", "stopped"};
    return names[static_cast<std::size_t>(status)];
}

std::string_view tool_name(TaskTool tool) {
    constexpr std::array<std::string_view, 3> names{"agent", "tavix", "loops"};
    return names[static_cast<std::size_t>(tool)];
}

records::TaskRecord Task::record() const {
    records::TaskRecord out;
    out.activity = activity;
    out.code = code;
    out.command = command;
    out.component = component;
    out.context_hash = context_hash;
    out.id = id;
    // Without a kind this reads "task", while stage below stays none and is written as null.
    out.kind = kind ? kind_name(*kind) : std::string_view("task");
    out.owned = owned;
    out.parent_id = parent_id;
    // Bytes that are not UTF-8 are replaced here, so the writer in to_event gets valid text.
    out.repo_dir = paths::text(repo_dir);
    out.result = result;
    out.return_hash = return_hash;
    out.stage = kind;
    out.started_at = started_at;
    out.status = status;
    out.title = title;
    out.todos = todos;
    out.tool = tool;
    return out;
}

Json Task::to_event() const {
    auto written = json::to_json(record());
    // The record holds no path, the only member the writer can refuse.
    TAVIX_CHECK(written.has_value());
    return std::move(*written);
}

std::optional<std::string> effective_subject(const Task& task) {
    if (!task.component || *task.component == kNewComponent) return std::nullopt;
    return task.component;
}

} // namespace tavix::studio::controller
