/*
 * Keeps loop tasks in one map guarded by tasks_ and reports their state as JSON. Edits to an
 * existing task go through change, which applies them and takes a snapshot under the lock; callers
 * that report the edit emit that snapshot as "task-update" once the lock is released. Registration
 * does the same with its own block. A task counts as running until observe stores an exit code,
 * and ended tasks stay in the map, so task can still return them.
 */
#include "studio/core/stand_in/controller.hpp"

#include "studio/core/ctx.hpp"
#include "studio/core/path_compare.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace tavix::studio {

using json::Json;

void PipelineController::init(const Ctx&) {}
void PipelineController::shutdown_owned_tasks(const Ctx&) {}
void PipelineController::suspend_workspace(const Ctx&, const std::filesystem::path&) {}

// Builds the snapshot from a task the caller has locked. "key" is always present, null when the
// task has none, while "code" appears only once the task has ended, together with status "ended".
Json PipelineController::task_json(std::uint64_t id, const Task& task) {
    Json out{{"id", id},
             {"repoDir", paths::text(task.dir)},
             {"stage", std::string(kind_name(task.kind))},
             {"title", task.title},
             {"link", task.link},
             {"todos", task.todos},
             {"result", task.result},
             {"activity", task.activity},
             {"status", task.code ? "ended" : "running"}};
    out["key"] = task.key ? Json(*task.key) : Json(nullptr);
    if (task.code) out["code"] = *task.code;
    return out;
}

// Returns the snapshot taken right after the edit, or nothing when the id is unknown or the edit
// answers false. The edit runs with tasks_ locked, so it must not call a method here that takes
// that lock again.
std::optional<Json> PipelineController::change(std::uint64_t id, const std::function<bool(Task&)>& edit) {
    auto tasks = tasks_.lock();
    auto it = tasks->find(id);
    if (it == tasks->end() || !edit(it->second)) return std::nullopt;
    return task_json(id, it->second);
}

void PipelineController::register_loop_task(const Ctx& ctx, std::uint64_t id, const std::filesystem::path& dir,
                                            const std::optional<std::string>& key, TaskKind kind,
                                            const std::string& title, const std::string& link) {
    // Declared outside the block so that the snapshot outlives the lock and the event is emitted
    // with tasks_ free.
    Json shown;
    {
        auto tasks = tasks_.lock();
        Task& task = (*tasks)[id];
        // Resets an entry that already exists under this id: its to-dos, result, activity and exit
        // code are gone, so an ended id is running again.
        task = Task{};
        task.dir = dir;
        task.key = key;
        task.kind = kind;
        task.title = title;
        task.link = link;
        shown = task_json(id, task);
    }
    ctx->emit("task-update", std::move(shown));
}

void PipelineController::set_task_todos(const Ctx& ctx, std::uint64_t id, Json todos) {
    auto shown = change(id, [&](Task& task) {
        // The new list replaces the old one whole. Moving is fine because change calls the edit at
        // most once.
        task.todos = std::move(todos);
        return true;
    });
    if (shown) ctx->emit("task-update", std::move(*shown));
}

void PipelineController::merge_task_result(const Ctx& ctx, std::uint64_t id, const Json& object) {
    auto shown = change(id, [&](Task& task) {
        // A result is frozen for merging once the task has ended: change then returns nothing and
        // no event goes out.
        if (task.code) return false;
        // Members can be assigned only to an object, so any other kind of result is discarded
        // first. The merge is shallow: {"a":{"x":1}} merged with {"a":{"y":2}} leaves
        // {"a":{"y":2}}.
        if (!task.result.is_object()) task.result = Json::object();
        if (object.is_object())
            for (const auto& [member, value] : object.items()) task.result[member] = value;
        return true;
    });
    if (shown) ctx->emit("task-update", std::move(*shown));
}

void PipelineController::add_task_activity_from(const Ctx& ctx, std::uint64_t id, const std::string& text,
                                                const ActivityOrigin& origin) {
    Json entry{{"note", text}};
    if (origin.attempt) entry["attempt"] = *origin.attempt;
    if (origin.of) entry["of"] = *origin.of;
    if (origin.by) entry["by"] = *origin.by;
    auto shown = change(id, [&](Task& task) {
        task.activity.push_back(entry);
        return true;
    });
    if (shown) ctx->emit("task-update", std::move(*shown));
}

// Emits nothing; the removal shows up in the next snapshot that is taken. An unknown id or a
// result that is not an object is left as it is.
void PipelineController::drop_task_result(std::uint64_t id, std::string_view member) {
    (void)change(id, [&](Task& task) {
        if (task.result.is_object()) task.result.erase(std::string(member));
        return true;
    });
}

void PipelineController::change_task_result(std::uint64_t id, const std::function<void(Json&)>& edit) {
    (void)change(id, [&](Task& task) {
        if (!task.result.is_object()) task.result = Json::object();
        edit(task.result);
        return true;
    });
}

std::optional<std::uint64_t> PipelineController::live_owner(const std::filesystem::path& dir, const std::string& key) {
    auto tasks = tasks_.lock();
    std::optional<std::uint64_t> owner;
    for (const auto& [id, task] : *tasks) {
        // Ended tasks and tasks without a key own nothing. Folders are compared through same_path
        // rather than as plain paths.
        if (task.code || !task.key || *task.key != key || !paths::same_path(task.dir, dir)) continue;
        // No break here: the map runs in ascending id order, so the last match wins. With live
        // owners 3 and 7 the answer is 7.
        owner = id; // the newest registered owner
    }
    return owner;
}

void PipelineController::observe(std::string_view event, const Json& payload) {
    if (event != "agent-exit" || !payload.is_object()) return;
    auto id = payload.find("id");
    auto code = payload.find("code");
    // Both types are checked before get converts them, so a payload with a missing, negative or
    // textual id is ignored instead of raising an error.
    if (id == payload.end() || !id->is_number_unsigned() || code == payload.end() || !code->is_number_integer()) return;
    (void)change(id->get<std::uint64_t>(), [&](Task& task) {
        // Any code ends the task, 0 included, because the test elsewhere is whether code is set
        // and not its value. No "task-update" is emitted for this.
        task.code = code->get<int>();
        return true;
    });
}

std::optional<Json> PipelineController::task(std::uint64_t id) {
    // An edit that changes nothing but answers true makes change act as a locked read.
    return change(id, [](Task&) { return true; });
}

namespace setup_pipeline {
void pause_interrupted(const Ctx&, const std::filesystem::path&) {}
} // namespace setup_pipeline

} // namespace tavix::studio
