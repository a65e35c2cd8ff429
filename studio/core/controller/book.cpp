// Registration, the read-only queries, and the changes of a running task with their paced
// events.
#include "studio/core/controller/controller.hpp"

#include "common/json/codec.hpp"
#include "common/time.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/runlog/runlog.hpp"

namespace tavix::studio::controller {

namespace fs = std::filesystem;
using json::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Replaces each "{ID}" in one pass, copying all other characters as they are: "run/{ID}" with id 7
// gives "run/7". Inserted digits are not scanned again, and a template without the marker comes
// back unchanged.
std::string fill_id(std::string_view tmpl, std::uint64_t id) {
    const std::string number = std::to_string(id);
    std::string out;
    for (std::size_t i = 0; i < tmpl.size();) {
        if (tmpl.substr(i).starts_with("{ID}")) {
            out += number;
            i += 4;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

bool running(const Task& task) {
    return task.status == TaskStatus::Running;
}

// The delayed half of the pacing: sends the task's state as it is when the delay ends.
void emit_due(const PipelineController::SharedBook& book, const Ctx& ctx, std::uint64_t id) {
    std::optional<records::TaskRecord> event;
    {
        auto b = book->lock();
        auto task = b->tasks.find(id);
        if (task == b->tasks.end() || !running(task->second)) {
            // The task ended or was dismissed while the delay ran, so no further paced update is
            // due and its pacing record can go.
            b->paces.erase(id);
            return;
        }
        auto pace = b->paces.find(id);
        if (pace == b->paces.end()) return;
        // An update sent at once has already carried the waiting change, so sending again would
        // only repeat it.
        if (!pace->second.pending) return;
        // A delay that ran late can meet an update sent at once since it was planned; the
        // waiting change then belongs to the newer delay, which keeps the pace.
        const auto now = Clock::now();
        // For example, a delay due at 250 ms runs at 300. Meanwhile an update went out at 290 and
        // another change at 295 planned a delay for 540. Since 300 is before 540, this job leaves
        // the change to the newer one.
        if (pace->second.last_emit && now < *pace->second.last_emit + kEmitPace) return;
        pace->second.pending = false;
        pace->second.last_emit = now;
        event = task->second.record();
    }
    // The record was copied under the lock, so the emit happens after the lock is released.
    ctx->emit(events::kTaskUpdate, *event);
}

// The parameters are taken by value because the coroutine goes on after its caller has returned;
// references could dangle across the wait.
rt::Task<void> delayed_emit(PipelineController::SharedBook book, Ctx ctx, std::uint64_t id, Clock::duration wait) {
    co_await rt::sleep_for(wait);
    emit_due(book, ctx, id);
}

} // namespace

PipelineController::PipelineController() : book_(std::make_shared<Guarded<Book>>("controller", PoisonPolicy::Ignore)) {}

// Works in short locked sections: the task is stored, then its attempt settled, then its ownership
// taken. Between them the lock is free, so the run log is written and the previous owner stopped
// without holding it. Each later section looks the task up again, since it may have been removed
// in between.
void PipelineController::register_loop_task(const Ctx& ctx, std::uint64_t id, const fs::path& dir,
                                            const std::optional<std::string>& component, std::optional<TaskKind> kind,
                                            std::string title, std::string_view return_hash_template,
                                            json::Json result) {
    Task task;
    task.id = id;
    task.result = std::move(result);
    task.title = std::move(title);
    task.return_hash = fill_id(return_hash_template, id);
    task.repo_dir = dir;
    task.component = component;
    task.kind = kind;
    task.started_at = now_ms();
    {
        auto b = book_->lock();
        // The page learns of the task before anything else happens to it.
        ctx->emit(events::kTaskUpdate, task.record());
        // The record for the event is taken before this move empties the local task.
        b->tasks.insert_or_assign(id, std::move(task));
    }
    struct Start {
        std::optional<std::string> component;
        std::optional<std::uint64_t> attempt;
        std::uint64_t secs = 0;
        std::optional<TaskKind> kind;
        TaskTool tool = TaskTool::Loops;
    };
    std::optional<Start> start;
    {
        auto b = book_->lock();
        if (auto it = b->tasks.find(id); it != b->tasks.end()) {
            Task& task = it->second;
            // A component's set-up is one attempt until it completes or is stopped: a retry
            // after a failed run carries on the attempt its first run opened.
            if (task.kind == TaskKind::Generate)
                if (auto subject = effective_subject(task))
                    task.attempt = b->attempts.try_emplace(ScopedKey{task.repo_dir, *subject}, id).first->second;
            // Copies what the run log needs, so that it can be written outside the lock. The start
            // time goes from milliseconds to seconds: 12500 becomes 12.
            start = Start{effective_subject(task), task.attempt, task.started_at / 1000, task.kind, task.tool};
        }
    }
    if (start) {
        std::optional<std::string> stage;
        if (start->kind) stage = std::string(kind_name(*start->kind));
        runlog::record_task_start(dir, start->component, start->attempt, id, stage,
                                  static_cast<std::size_t>(start->tool), start->secs);
    }
    // A task without a component owns nothing, so there is no earlier owner to stop and no
    // pipeline to advance.
    if (!component) return;
    const ScopedKey key{dir, *component};
    std::optional<std::uint64_t> previous;
    {
        // Reading the old owner and storing the new one under the same lock means that, of two
        // registrations for one component, the later sees the earlier as its previous owner.
        auto b = book_->lock();
        if (auto it = b->owners.find(key); it != b->owners.end()) previous = it->second;
        b->owners.insert_or_assign(key, id);
        if (auto it = b->tasks.find(id); it != b->tasks.end()) it->second.owned = true;
    }
    // The new owner is already recorded when the old run is stopped. The id comparison keeps a
    // task registered twice under one id from stopping itself.
    if (previous && *previous != id && task_active(*previous))
        stop_task_with_intent(ctx, *previous, loops_wire::cancel::CancelReason::Person);
    if (kind) set_owner_stage(ctx, id, *kind);
    (void)advance(ctx, key);
}

std::optional<std::uint64_t> PipelineController::attempt_of(const ScopedKey& key) {
    auto b = book_->lock();
    auto it = b->attempts.find(key);
    if (it == b->attempts.end()) return std::nullopt;
    return it->second;
}

// Names the recorded owner even when its task has ended; live_owner also requires it to be
// running.
std::optional<std::uint64_t> PipelineController::owner_of(const ScopedKey& key) {
    auto b = book_->lock();
    auto it = b->owners.find(key);
    if (it == b->owners.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> PipelineController::live_owner(const ScopedKey& key) {
    // Owner and task status are read under one lock, so the answer describes a single state of the
    // book.
    auto b = book_->lock();
    auto it = b->owners.find(key);
    if (it == b->owners.end()) return std::nullopt;
    auto task = b->tasks.find(it->second);
    if (task == b->tasks.end() || !running(task->second)) return std::nullopt;
    return it->second;
}

bool PipelineController::task_active(std::uint64_t id) {
    auto b = book_->lock();
    auto it = b->tasks.find(id);
    return it != b->tasks.end() && running(it->second);
}

// The order follows the unordered task map, so callers can't rely on it being by id or start time.
std::vector<records::TaskRecord> PipelineController::tasks_snapshot() {
    auto b = book_->lock();
    std::vector<records::TaskRecord> out;
    out.reserve(b->tasks.size());
    for (const auto& [id, task] : b->tasks) out.push_back(task.record());
    return out;
}

std::vector<std::uint64_t> PipelineController::live_tasks_in(const fs::path& dir) {
    auto b = book_->lock();
    std::vector<std::uint64_t> out;
    for (const auto& [id, task] : b->tasks)
        if (running(task) && paths::same_path(task.repo_dir, dir)) out.push_back(id);
    return out;
}

std::set<std::uint64_t> PipelineController::owned_live_ids() {
    auto b = book_->lock();
    std::set<std::uint64_t> out;
    // Runs of the Loops tool are left out even when they own a component.
    for (const auto& [id, task] : b->tasks)
        if (running(task) && task.owned && task.tool != TaskTool::Loops) out.insert(id);
    return out;
}

// The copy can be read without the lock, but later changes to the task don't reach it.
std::optional<Task> PipelineController::task_copy(std::uint64_t id) {
    auto b = book_->lock();
    auto it = b->tasks.find(id);
    if (it == b->tasks.end()) return std::nullopt;
    return it->second;
}

std::optional<Json> PipelineController::task(std::uint64_t id) {
    auto b = book_->lock();
    auto it = b->tasks.find(id);
    if (it == b->tasks.end()) return std::nullopt;
    return it->second.to_event();
}

std::optional<EmitPace> PipelineController::pace_of(std::uint64_t id) {
    auto b = book_->lock();
    auto it = b->paces.find(id);
    if (it == b->paces.end()) return std::nullopt;
    return it->second;
}

// Applies the change under the lock, then sends the task's record at once or leaves it to a
// delayed emit. The callback runs with the lock held, so it has to be short and must not suspend.
void PipelineController::update_active_task(const Ctx& ctx, std::uint64_t id,
                                            const std::function<void(Task&)>& change) {
    records::TaskRecord event;
    {
        auto b = book_->lock();
        auto it = b->tasks.find(id);
        if (it == b->tasks.end() || !running(it->second)) return;
        change(it->second);
        // Creates the pacing record on first use. With no last emit in it, the first change is
        // sent at once.
        EmitPace& pace = b->paces[id];
        const auto now = Clock::now();
        if (pace.last_emit && now < *pace.last_emit + kEmitPace) {
            const bool was_pending = pace.pending;
            pace.pending = true;
            // One delayed job serves all changes in the window. With an emit at 0 ms, a change at
            // 100 starts a job that waits 150; a change at 200 starts none, and the job sends both
            // at 250.
            if (!was_pending) rt::spawn(delayed_emit(book_, ctx, id, *pace.last_emit + kEmitPace - now));
            return;
        }
        pace.last_emit = now;
        // This update includes any waiting change, so a delayed job still on its way finds nothing
        // pending.
        pace.pending = false;
        event = it->second.record();
    }
    ctx->emit(events::kTaskUpdate, event);
}

void PipelineController::set_task_todos(const Ctx& ctx, std::uint64_t id, std::vector<records::TaskTodo> todos) {
    update_active_task(ctx, id, [&](Task& task) { task.todos = std::move(todos); });
}

void PipelineController::merge_task_result(const Ctx& ctx, std::uint64_t id, Json object) {
    update_active_task(ctx, id, [&](Task& task) {
        if (!task.result.is_object()) task.result = Json::object();
        if (!object.is_object()) return;
        // Merges top-level members only: a member already there is replaced whole, so
        // {"a":{"x":1}} merged with {"a":{"y":2}} leaves {"a":{"y":2}}.
        for (auto& [name, value] : object.items()) task.result[name] = std::move(value);
    });
}

void PipelineController::add_task_activity_from(const Ctx& ctx, std::uint64_t id, const std::string& note,
                                                const ActivityOrigin& origin) {
    update_active_task(ctx, id, [&](Task& task) {
        task.activity.push_back(records::TaskActivity{now_ms(), note, origin.attempt, origin.of, origin.by});
        if (task.activity.size() > kActivityCap) {
            // The oldest entries are at the front, so the excess is cut there; at 1001 entries one
            // goes.
            const auto excess = static_cast<std::ptrdiff_t>(task.activity.size() - kActivityCap);
            task.activity.erase(task.activity.begin(), task.activity.begin() + excess);
        }
    });
}

void PipelineController::drop_task_result(std::uint64_t id, std::string_view member) {
    auto b = book_->lock();
    auto it = b->tasks.find(id);
    // Works on ended tasks too; a result that is not an object has no member to drop.
    if (it == b->tasks.end() || !it->second.result.is_object()) return;
    it->second.result.erase(std::string(member));
}

void PipelineController::change_task_result(std::uint64_t id, const std::function<void(Json& result)>& change) {
    auto b = book_->lock();
    auto it = b->tasks.find(id);
    // There is no running check, so a result can still be changed after its run has ended.
    if (it == b->tasks.end()) return;
    if (!it->second.result.is_object()) it->second.result = Json::object();
    change(it->second.result);
}

// Merges the new reports into the list already stored under "unanswered". The result must be an
// object or null, since a member is assigned by name.
void merge_unanswered_into(Json& result, std::vector<loops_wire::Unanswered> reported) {
    std::vector<loops_wire::Unanswered> kept;
    if (auto it = result.find("unanswered"); it != result.end()) {
        auto read = json::from_json<std::vector<loops_wire::Unanswered>>(*it);
        // A stored list that can't be read counts as empty, and the merge goes on with the new
        // reports alone.
        if (read) kept = std::move(*read);
    }
    loops_wire::merge_unanswered(kept, std::move(reported));
    auto written = json::to_json(kept);
    // If the merged list can't be written, the member becomes an empty array, so it is present
    // either way.
    result["unanswered"] = written ? std::move(*written) : Json::array();
}

void keep_spec(Json& result, const std::string& described_step) {
    // A later call overwrites the step kept before.
    result["keptSpec"] = described_step;
}

void keep_scan(Json& result) {
    result["keptScan"] = true;
}

} // namespace tavix::studio::controller
