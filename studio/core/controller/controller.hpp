#pragma once
// The pipeline controller: the one book of work of an instance. It holds every task (a run of
// an agent loop, started by the loop runner), which task owns which component of which
// project, and the pacing of the tasks' "task-update" events.
//
// One lock guards the book. It is held only for short, non-suspending work, never while the
// run log is written or another subsystem (the loop runner, the task registry) is called; the
// one emit made while holding it is a task's first event at registration. The lock ignores a
// holder that failed: the next holder works on the book as it stands.
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/pipeline_answers.hpp"
#include "studio/core/controller/runner_port.hpp"
#include "studio/core/controller/scoped_key.hpp"
#include "studio/core/controller/task.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavix::studio {
class Ctx;
class WeakCtx;
} // namespace tavix::studio

namespace tavix::studio::controller {

// Paced "task-update" events of a running task come at most this often.
inline constexpr std::chrono::milliseconds kEmitPace{250};
// A task keeps its newest activity entries; the page shows no more.
inline constexpr std::size_t kActivityCap = 1000;

// Where an activity note came from ("attempt N of M", by whom); absent members are left out.
struct ActivityOrigin {
    std::optional<std::uint32_t> attempt;
    std::optional<std::uint32_t> of;
    std::optional<std::string> by;
    bool operator==(const ActivityOrigin&) const = default;
};

class TaskRegistry;

// A run's end as "agent-exit" or "agent-task" tells it.
struct Exit {
    std::uint64_t id = 0;
    std::optional<std::int32_t> code;
    bool successful = false;
    bool operator==(const Exit&) const = default;
};
// None for other events and for payloads without a usable "id".
std::optional<Exit> read_exit(std::string_view name, const json::Json& payload);

// The run log's end record of a task, taken under the lock and written after it.
struct RunlogEnd {
    std::optional<std::uint64_t> attempt;
    std::filesystem::path project;
    std::optional<std::string> component;
    std::optional<std::int32_t> code;
    std::uint64_t task = 0;
    std::uint64_t start = 0; // seconds
    TaskStatus status = TaskStatus::Running;
    std::optional<TaskKind> kind;
    void write() const;
};

struct EmitPace {
    std::optional<std::chrono::steady_clock::time_point> last_emit;
    bool pending = false; // a delayed emit is waiting
};

class PipelineController {
public:
    PipelineController();
    ~PipelineController();
    PipelineController(const PipelineController&) = delete;
    PipelineController& operator=(const PipelineController&) = delete;

    // The neighbours it calls: set once, before init.
    void set_runner(std::shared_ptr<RunnerPort> runner) { runner_ = std::move(runner); }
    void set_task_registry(TaskRegistry* registry) { registry_ = registry; }
    RunnerPort* runner() const { return runner_.get(); }

    // Starts the event thread, which ends tasks as their exits arrive. Exits reach it through
    // `observe` on a queue of their own that never drops one (the broadcast channel drops
    // events for a reader that lags). The thread holds the context only while it handles an
    // exit, so a context that holds this controller can still end; a second call does nothing.
    void init(const Ctx& ctx);
    // Every emitted event passes here; only exits are kept (for the event thread).
    void observe(std::string_view name, const json::Json& payload);
    // Exits queued and not yet handled.
    std::size_t exits_waiting();
    // Handles the exits already queued, then stops the event thread taking new ones, waiting at
    // most `limit` for each: the thread uses process-wide state (the run log, the project keys)
    // that is gone once the process exits, so it must be idle before the process ends.
    void close_exits(std::chrono::milliseconds limit);

    // Ids grow by one from 1 and are never reused in the process.
    std::uint64_t next_task_id() { return next_task_id_.fetch_add(1); }

    // Registers a run's task and emits its first "task-update"; with a component, the task
    // takes the component's ownership. "{ID}" in the template becomes the id. `result` is what
    // the task's result holds from that first update on (null: nothing yet).
    void register_loop_task(const Ctx& ctx, std::uint64_t id, const std::filesystem::path& dir,
                            const std::optional<std::string>& component, std::optional<TaskKind> kind,
                            std::string title, std::string_view return_hash_template, json::Json result = json::Json());

    std::optional<std::uint64_t> attempt_of(const ScopedKey& key);
    std::optional<std::uint64_t> owner_of(const ScopedKey& key);
    std::optional<std::uint64_t> live_owner(const ScopedKey& key);
    std::optional<std::uint64_t> live_owner(const std::filesystem::path& dir, const std::string& component) {
        return live_owner(ScopedKey{dir, component});
    }
    bool task_active(std::uint64_t id);
    std::vector<records::TaskRecord> tasks_snapshot();
    std::vector<std::uint64_t> live_tasks_in(const std::filesystem::path& dir);
    std::set<std::uint64_t> owned_live_ids();
    // A copy of the task; none once it is dismissed.
    std::optional<Task> task_copy(std::uint64_t id);
    // The task's event object; none once it is dismissed.
    std::optional<json::Json> task(std::uint64_t id);

    // Changes of a running task, shown by paced "task-update" events; a task that is missing
    // or no longer running is left alone.
    void set_task_todos(const Ctx& ctx, std::uint64_t id, std::vector<records::TaskTodo> todos);
    void merge_task_result(const Ctx& ctx, std::uint64_t id, json::Json object);
    void add_task_activity_from(const Ctx& ctx, std::uint64_t id, const std::string& note,
                                const ActivityOrigin& origin);
    // Changes of any task's result (made an object first); no event, the next one shows them.
    void drop_task_result(std::uint64_t id, std::string_view member);
    void change_task_result(std::uint64_t id, const std::function<void(json::Json& result)>& change);

    // Ends of tasks.
    void on_exit(const Ctx& ctx, std::uint64_t id, std::optional<std::int32_t> code, bool successful);
    void stop_task(const Ctx& ctx, std::uint64_t id) {
        stop_task_with_intent(ctx, id, loops_wire::cancel::CancelReason::Person);
    }
    void stop_task_with_intent(const Ctx& ctx, std::uint64_t id, loops_wire::cancel::CancelReason intent);
    void suspend_workspace(const Ctx& ctx, const std::filesystem::path& dir);
    void shutdown_owned_tasks(const Ctx& ctx);
    void dismiss_task(const Ctx& ctx, std::uint64_t id);

    // The component pipeline: its state read from the view, published as "pipeline-update".
    commands::catalog::PipelineState advance(const Ctx& ctx, const ScopedKey& key);
    commands::catalog::PipelineState pipeline_get(const Ctx& ctx, const std::filesystem::path& dir,
                                                  const std::string& key) {
        return advance(ctx, ScopedKey{dir, key});
    }
    void pipeline_stop(const Ctx& ctx, const ScopedKey& key);
    [[nodiscard]] Result<std::uint64_t> start_survey(const Ctx& ctx, const std::filesystem::path& dir) {
        return start_survey_at(ctx, dir, std::nullopt);
    }
    [[nodiscard]] Result<std::uint64_t> start_scoped_survey(const Ctx& ctx, const std::filesystem::path& dir,
                                                            std::uint64_t revision);
    [[nodiscard]] Result<std::uint64_t> start_survey_at(const Ctx& ctx, const std::filesystem::path& dir,
                                                        std::optional<std::uint64_t> revision);
    void set_owner_stage(const Ctx& ctx, std::uint64_t id, TaskKind kind);
    void complete_pipeline_agent(const Ctx& ctx, const ScopedKey& key);
    [[nodiscard]] Result<commands::catalog::ComponentRecord>
    read_state(const Ctx& ctx, const std::filesystem::path& dir, const std::string& key);

    // The task's pacing record; dropped once a delayed emit finds the task ended.
    std::optional<EmitPace> pace_of(std::uint64_t id);

    struct Book {
        std::unordered_map<std::uint64_t, Task> tasks;
        std::map<ScopedKey, std::uint64_t, ScopedKeyLess> owners;
        std::map<ScopedKey, std::uint64_t, ScopedKeyLess> attempts;
        std::unordered_map<std::uint64_t, EmitPace> paces;
    };
    using SharedBook = std::shared_ptr<Guarded<Book>>;

private:
    void update_active_task(const Ctx& ctx, std::uint64_t id, const std::function<void(Task&)>& change);

    struct Exits {
        std::mutex mutex;
        std::condition_variable arrived;
        std::condition_variable drained; // an exit was handled
        std::deque<Exit> queue;
        bool closed = false;
        std::size_t handling = 0;
    };
    // Touches `self` only while it holds the context: when the controller belongs to the
    // context, dropping that hold may destroy both, and the loop then reads only `exits`.
    static void event_loop(PipelineController* self, std::shared_ptr<Exits> exits, const WeakCtx& ctx);

    // Shared with the event thread, which may outlive the controller by a few instructions.
    std::shared_ptr<Exits> exits_ = std::make_shared<Exits>();
    std::thread thread_;
    std::shared_ptr<RunnerPort> runner_;
    TaskRegistry* registry_ = nullptr;

    // Delayed emits share the book, so a job that outlives a call still finds it.
    SharedBook book_;
    std::atomic<std::uint64_t> next_task_id_{1};
};

// The result changes the loop runner makes when a run ends.
void merge_unanswered_into(json::Json& result, std::vector<loops_wire::Unanswered> reported);
void keep_spec(json::Json& result, const std::string& described_step);
void keep_scan(json::Json& result);

} // namespace tavix::studio::controller
