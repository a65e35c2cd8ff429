#pragma once
// Stand-in for the pipeline controller, the task registry, the run log and the setup
// pipeline. It keeps the least the loop runner needs of the controller: the live loop tasks
// with their to-do list, result and activity, "task-update" for each change, the owners of
// (folder, component), and the end of a task on "agent-exit". No pipelines, no run log.
//
// Lock order: the loop runner may call in here while it holds its run lock; nothing in here
// calls into the runner, and events are emitted after the controller's lock is released.
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/loop_runner/task_kind.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {

class Ctx;

// A user's decision on a finding; the session record reads only `decision`.
struct FindingVerdict {
    std::string subject;
    std::string decision;
};

class TaskRegistry {
public:
    void shutdown() {}
};

// Where an activity entry came from; absent members are left out of the JSON.
struct ActivityOrigin {
    std::optional<std::uint32_t> attempt;
    std::optional<std::uint32_t> of;
    std::optional<std::string> by;
    bool operator==(const ActivityOrigin&) const = default;
};

class PipelineController {
public:
    static void init(const Ctx& ctx);
    static void shutdown_owned_tasks(const Ctx& ctx);
    static void suspend_workspace(const Ctx& ctx, const std::filesystem::path& folder);

    void register_loop_task(const Ctx& ctx, std::uint64_t id, const std::filesystem::path& dir,
                            const std::optional<std::string>& key, TaskKind kind, const std::string& title,
                            const std::string& link);
    void set_task_todos(const Ctx& ctx, std::uint64_t id, json::Json todos);
    void merge_task_result(const Ctx& ctx, std::uint64_t id, const json::Json& object);
    void add_task_activity_from(const Ctx& ctx, std::uint64_t id, const std::string& text,
                                const ActivityOrigin& origin);
    void drop_task_result(std::uint64_t id, std::string_view member);
    // Applies the change to the task's result (made an object first); emits nothing.
    void change_task_result(std::uint64_t id, const std::function<void(json::Json& result)>& change);
    std::optional<std::uint64_t> live_owner(const std::filesystem::path& dir, const std::string& key);

    // Stands in for the controller's event thread: "agent-exit" ends the task.
    void observe(std::string_view event, const json::Json& payload);

    // The task as "task-update" carries it; none for a task it does not hold.
    std::optional<json::Json> task(std::uint64_t id);

private:
    struct Task {
        std::filesystem::path dir;
        std::optional<std::string> key;
        TaskKind kind = TaskKind::Survey;
        std::string title;
        std::string link;
        json::Json todos = json::Json::array();
        json::Json result = json::Json::object();
        json::Json activity = json::Json::array();
        std::optional<int> code; // set when the task ended
    };
    static json::Json task_json(std::uint64_t id, const Task& task);
    std::optional<json::Json> change(std::uint64_t id, const std::function<bool(Task&)>& edit);

    Guarded<std::map<std::uint64_t, Task>> tasks_{"controller", PoisonPolicy::Abort};
};

namespace setup_pipeline {
void pause_interrupted(const Ctx& ctx, const std::filesystem::path& folder);
}

} // namespace tavix::studio
