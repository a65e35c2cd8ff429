#include "studio/core/controller/task.hpp"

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

namespace {
template <typename T> Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
} // namespace

Json Task::to_event() const {
    Json out = Json::object();
    out["id"] = id;
    out["status"] = status_name(status);
    out["repoDir"] = paths::text(repo_dir);
    out["component"] = or_null(component);
    out["stage"] = kind ? Json(kind_name(*kind)) : Json(nullptr);
    out["parentId"] = or_null(parent_id);
    out["title"] = title;
    out["tool"] = tool_name(tool);
    out["kind"] = kind ? kind_name(*kind) : std::string_view("task");
    out["contextHash"] = context_hash;
    out["returnHash"] = return_hash;
    out["owned"] = owned;
    out["code"] = or_null(code);
    out["startedAt"] = started_at;
    out["result"] = result;
    out["command"] = command;
    out["todos"] = todos;
    out["activity"] = activity;
    return out;
}

std::optional<std::string> effective_subject(const Task& task) {
    if (!task.component || *task.component == kNewComponent) return std::nullopt;
    return task.component;
}

} // namespace tavix::studio::controller
