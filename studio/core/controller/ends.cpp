// How tasks end: their runs exit (the event thread), somebody stops them, a workspace is
// left or the program ends, or the user dismisses them.
#include "studio/core/controller/controller.hpp"

#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/controller/task_registry.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/runlog/runlog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace tavix::studio::controller {

namespace fs = std::filesystem;
using json::Json;
using loops_wire::cancel::CancelReason;

namespace {

// The parser may hold a non-negative number as signed or as unsigned, so both forms are tried. A
// negative number, a fraction or a quoted number gives no id, and read_exit then drops the whole
// event.
std::optional<std::uint64_t> read_id(const Json& payload) {
    auto it = payload.find("id");
    if (it == payload.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// A JSON integer that fits in 64 signed bits; its low 32 bits are the code.
std::optional<std::int32_t> read_code(const Json& payload) {
    auto it = payload.find("code");
    if (it == payload.end()) return std::nullopt;
    std::int64_t wide = 0;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // A value above the signed 64-bit maximum is refused here, so it gives no code instead of
        // a truncated one.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        wide = static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
        wide = it->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // Going through unsigned types keeps just the low 32 bits: 4294967295 becomes -1, 4294967296
    // becomes 0, and -1 stays -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu));
}

// Takes what the run log needs while the caller holds the book's lock, so that write() can run
// after the lock is released. Setting end_logged in the same step means a task's end is handed out
// once: a second exit for the same id gets nothing.
std::optional<RunlogEnd> end_snapshot(PipelineController::Book& book, std::uint64_t id) {
    auto it = book.tasks.find(id);
    if (it == book.tasks.end() || it->second.end_logged) return std::nullopt;
    Task& task = it->second;
    task.end_logged = true;
    return RunlogEnd{task.attempt, task.repo_dir, effective_subject(task), task.code, task.id, task.started_at / 1000,
                     task.status,  task.kind};
}

} // namespace

std::optional<Exit> read_exit(std::string_view name, const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto id = read_id(payload);
    if (!id) return std::nullopt;
    auto code = read_code(payload);
    // A missing code counts as success for "agent-exit" but as failure for an "agent-task" of kind
    // "exit". With code 0 both succeed, with code 1 both fail, and kind "error" fails even with
    // code 0.
    if (name == "agent-exit") return Exit{*id, code, !code || *code == 0};
    if (name == "agent-task") {
        auto kind = payload.find("kind");
        if (kind == payload.end() || !kind->is_string()) return std::nullopt;
        if (*kind == "exit") return Exit{*id, code, code && *code == 0};
        if (*kind == "error") return Exit{*id, code, false};
    }
    return std::nullopt;
}

void RunlogEnd::write() const {
    std::optional<std::string> stage;
    if (kind) stage = std::string(kind_name(*kind));
    runlog::record_task_end(project, component, attempt, task, stage, status_name(status), code, start);
}

// Only queues the exit and wakes the event thread, so the caller never runs on_exit itself.
// Payloads that read_exit cannot read are dropped without a trace.
void PipelineController::observe(std::string_view name, const Json& payload) {
    if (name != "agent-exit" && name != "agent-task") return;
    auto exit = read_exit(name, payload);
    if (!exit) return;
    std::lock_guard lock(exits_->mutex);
    exits_->queue.push_back(*exit);
    exits_->arrived.notify_one();
}

std::size_t PipelineController::exits_waiting() {
    std::lock_guard lock(exits_->mutex);
    // An exit already taken from the queue but still being worked on counts too; otherwise the
    // result could be 0 while on_exit is still running.
    return exits_->queue.size() + exits_->handling;
}

// Lets queued exits finish, then closes the queue. The limit applies to each of the two waits, so
// with a limit of 2 seconds the call can take up to about 4. Exits still queued when closed is set
// are not handled, because the loop looks at closed before it takes the next one.
void PipelineController::close_exits(std::chrono::milliseconds limit) {
    // The event thread itself cannot wait for its own exit to end.
    const bool on_event_thread = thread_.get_id() == std::this_thread::get_id();
    std::unique_lock lock(exits_->mutex);
    if (!on_event_thread)
        exits_->drained.wait_for(lock, limit, [&] { return exits_->queue.empty() && exits_->handling == 0; });
    exits_->closed = true;
    exits_->arrived.notify_all();
    if (!on_event_thread) exits_->drained.wait_for(lock, limit, [&] { return exits_->handling == 0; });
}

void PipelineController::init(const Ctx& ctx) {
    // A second call finds the thread already there and does nothing, so there is one event thread
    // per controller.
    if (thread_.joinable()) return;
    try {
        // The thread shares ownership of the exit queue but holds the context only weakly. It
        // therefore does not keep the context alive, and the queue stays valid even when the
        // controller is destroyed on this same thread.
        thread_ = std::thread([this, exits = exits_, weak = WeakCtx(ctx)] { event_loop(this, exits, weak); });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

PipelineController::~PipelineController() {
    {
        // closed must be set before the join below, or an idle event thread would wait forever.
        // The lock is released first, since the thread needs the mutex to wake up.
        std::lock_guard lock(exits_->mutex);
        exits_->closed = true;
        exits_->arrived.notify_all();
    }
    if (!thread_.joinable()) return;
    // The event thread dropped the last hold of the context that owns this controller.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void PipelineController::event_loop(PipelineController* self, std::shared_ptr<Exits> exits, const WeakCtx& weak) {
    while (true) {
        Exit exit;
        {
            std::unique_lock lock(exits->mutex);
            exits->arrived.wait(lock, [&] { return exits->closed || !exits->queue.empty(); });
            if (exits->closed) return;
            exit = exits->queue.front();
            exits->queue.pop_front();
            // Raised under the same lock as the pop, so an exit is at each moment either in the
            // queue or counted as being handled.
            ++exits->handling;
        }
        // Holding the context keeps the controller behind self alive during on_exit. If this is
        // the last hold, the controller's destructor runs here as ctx goes out of scope, so after
        // this block only exits may be touched, not self.
        if (auto ctx = weak.lock()) {
            self->on_exit(*ctx, exit.id, exit.code, exit.successful);
        } // a context that is gone has nobody left to tell of the exit
        std::lock_guard lock(exits->mutex);
        --exits->handling;
        exits->drained.notify_all();
    }
}

// Records an exit in the book under the lock, then emits, logs and advances with the lock
// released, because advance locks the book again and asks the runner. An unknown id, such as a
// dismissed task, is ignored.
void PipelineController::on_exit(const Ctx& ctx, std::uint64_t id, std::optional<std::int32_t> code, bool successful) {
    records::TaskRecord event;
    std::optional<RunlogEnd> end;
    std::optional<ScopedKey> key;
    {
        auto b = book_->lock();
        auto it = b->tasks.find(id);
        if (it == b->tasks.end()) return;
        Task& task = it->second;
        task.code = code;
        bool advance_it = false;
        // A successful exit also turns Error into Done. A task already Done keeps that status even
        // if the exit failed, but then does not advance. Stopped stays Stopped, whatever the run
        // reports afterwards.
        switch (task.status) {
        case TaskStatus::Running:
        case TaskStatus::Error:
            task.status = successful ? TaskStatus::Done : TaskStatus::Error;
            advance_it = successful;
            break;
        case TaskStatus::Done:
            advance_it = successful;
            break;
        case TaskStatus::Stopped:
            break;
        }
        if (advance_it && task.component) key = ScopedKey{task.repo_dir, *task.component};
        event = task.record();
        end = end_snapshot(*b, id);
    }
    ctx->emit(events::kTaskUpdate, event);
    if (end) end->write();
    if (key) (void)advance(ctx, *key);
}

// Stops a task and its running children. Ownership and status change in the book first, then the
// run itself is told, so an exit that arrives in between already finds the task Stopped. Must be
// called without the book's lock.
void PipelineController::stop_task_with_intent(const Ctx& ctx, std::uint64_t id, CancelReason intent) {
    std::optional<ScopedKey> owned_key;
    std::optional<records::TaskRecord> event;
    bool loops = true;
    std::vector<std::uint64_t> children;
    {
        auto b = book_->lock();
        for (auto it = b->owners.begin(); it != b->owners.end(); ++it) {
            if (it->second != id) continue;
            owned_key = it->first;
            b->owners.erase(it);
            break;
        }
        if (auto it = b->tasks.find(id); it != b->tasks.end() && it->second.status == TaskStatus::Running) {
            it->second.status = TaskStatus::Stopped;
            it->second.owned = false;
            event = it->second.record();
            loops = it->second.tool == TaskTool::Loops;
        }
        // The task itself was marked Stopped above and only running children are gathered, so
        // parent ids that form a ring do not make the recursion endless.
        for (const auto& [child, task] : b->tasks)
            if (task.parent_id == id && task.status == TaskStatus::Running) children.push_back(child);
    }
    std::sort(children.begin(), children.end());
    for (std::uint64_t child : children) stop_task_with_intent(ctx, child, intent);

    if (owned_key) {
        std::optional<std::pair<ScopedKey, std::uint64_t>> attempt;
        {
            auto b = book_->lock();
            auto it = b->tasks.find(id);
            // Only a task that owned its pipeline closes an attempt here. One registered under
            // kNewComponent is left alone; pipeline_stop looks for that under its own key.
            if (it != b->tasks.end() && it->second.component && *it->second.component != kNewComponent) {
                ScopedKey k{it->second.repo_dir, *it->second.component};
                if (auto a = b->attempts.find(k); a != b->attempts.end()) {
                    attempt.emplace(k, a->second);
                    b->attempts.erase(a);
                }
            }
        }
        if (attempt) runlog::record_attempt_end(attempt->first.folder, attempt->first.key, attempt->second, true);
    }
    if (event) {
        if (loops) {
            if (runner_) runner_->stop(ctx, id, intent);
        } else if (registry_) {
            (void)registry_->cancel(id);
        }
        ctx->emit(events::kTaskUpdate, *event);
    } else if (loops && runner_ && runner_->live_run(id)) {
        // The task was marked ended while its run still goes on: the stop must reach the run.
        runner_->stop(ctx, id, intent);
    }
    // Publishes the pipeline again now that the owner entry is gone.
    if (owned_key) (void)advance(ctx, *owned_key);
}

void PipelineController::suspend_workspace(const Ctx& ctx, const fs::path& dir) {
    auto ids = live_tasks_in(dir);
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t id : ids) stop_task_with_intent(ctx, id, CancelReason::Suspended);
    if (!ids.empty()) log("workspace", "left {} \u2014 stopped {} running task(s)", paths::text(dir), ids.size());
}

void PipelineController::shutdown_owned_tasks(const Ctx& ctx) {
    // Widens the set generation by generation until nothing is added: if 1 is owned, 2 is a child
    // of 1 and 3 a child of 2, then 2 and 3 end up in the set. This must happen before any stop,
    // because stopped tasks are no longer Running and would not be found.
    std::set<std::uint64_t> ids = owned_live_ids();
    while (true) {
        std::vector<std::uint64_t> found;
        {
            auto b = book_->lock();
            for (const auto& [id, task] : b->tasks)
                if (task.status == TaskStatus::Running && task.parent_id && ids.contains(*task.parent_id) &&
                    !ids.contains(id))
                    found.push_back(id);
        }
        if (found.empty()) break;
        ids.insert(found.begin(), found.end());
    }
    for (std::uint64_t id : ids) {
        stop_task_with_intent(ctx, id, CancelReason::Suspended);
        // Ends the task at once instead of waiting for the run's own exit. The status remains
        // Stopped, the code is stored and the end is logged; a later real exit finds end_logged
        // set and writes no second end.
        on_exit(ctx, id, 130, false);
    }
}

void PipelineController::dismiss_task(const Ctx& ctx, std::uint64_t id) {
    // The lock lasts only for this statement, so the event goes out without it.
    book_->lock()->tasks.erase(id);
    ctx->emit(events::kTaskDismissed, {id});
}

} // namespace tavix::studio::controller
