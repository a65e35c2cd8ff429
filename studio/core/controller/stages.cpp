// The component pipeline: its stage is read from the loop runner's view every time, the
// owner task follows it, and reaching the last stage completes the pipeline.
#include "studio/core/controller/controller.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/controller/routes.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/wire/pipeline/stages.hpp"

namespace tavix::studio::controller {

namespace fs = std::filesystem;
using json::Json;
using pipeline::StageId;
namespace catalog = commands::catalog;

namespace {

// Only Generate and Ready stand for a stage of the pipeline. Other kinds, such as Triage or
// Survey, give none, which advance reads as an owner that has yet to be moved.
std::optional<StageId> stage_of(TaskKind kind) {
    if (kind == TaskKind::Generate) return StageId::Generate;
    if (kind == TaskKind::Ready) return StageId::Ready;
    return std::nullopt;
}

// Not a full inverse of stage_of: every stage other than Generate maps to Ready.
TaskKind kind_of(StageId stage) {
    return stage == StageId::Generate ? TaskKind::Generate : TaskKind::Ready;
}

} // namespace

Result<catalog::ComponentRecord> PipelineController::read_state(const Ctx& ctx, const fs::path& dir,
                                                                const std::string& key) {
    if (!runner_) return fail("Studio has no component named " + key);
    return runner_->component_pipeline(ctx, dir, key);
}

// Reads the component's stage, moves the owner task along with it and publishes the resulting
// state. Each path publishes once, errors included. It calls the runner and locks the book several
// times for short spans, so callers must not hold the book's lock.
catalog::PipelineState PipelineController::advance(const Ctx& ctx, const ScopedKey& key) {
    auto publish = [&](catalog::PipelineState state) {
        ctx->emit(events::kPipelineUpdate, state);
        return state;
    };
    // The new component has no record yet: it is always generating.
    std::optional<catalog::ComponentRecord> record;
    if (key.key != kNewComponent) {
        auto read = read_state(ctx, key.folder, key.key);
        // A failed read returns before the book is touched, so owner and attempt stay as they
        // were.
        if (!read) return publish(catalog::PipelineError{key.key, read.error()});
        record = std::move(*read);
    }
    const std::string word = record ? record->stage : std::string(pipeline::stage_word(StageId::Generate));
    auto stage = pipeline::stage_from_wire(word);
    if (!stage) return publish(catalog::PipelineError{key.key, "unknown component pipeline stage '" + word + "'"});

    // The decision is made under the lock but carried out after it, because set_owner_stage and
    // complete_pipeline_agent lock the book themselves.
    std::optional<std::uint64_t> to_move;
    {
        auto b = book_->lock();
        if (auto owner = b->owners.find(key); owner != b->owners.end()) {
            auto task = b->tasks.find(owner->second);
            bool moves = false;
            // An owner is never moved back to Generate. An owner of kind Generate moves once the
            // stage is Ready; one of kind Ready then stays put.
            if (*stage != StageId::Generate) {
                if (task == b->tasks.end() || !task->second.kind) {
                    // An owner entry whose task is gone moves too: set_owner_stage then finds no
                    // task and returns, but completing at the last stage still clears the stale
                    // entry.
                    moves = true;
                } else {
                    auto own = stage_of(*task->second.kind);
                    moves = !own || *own != *stage;
                }
            }
            if (moves) to_move = owner->second;
        }
    }
    if (to_move) {
        // The kind is set before completion so that the end written to the run log carries the new
        // stage.
        set_owner_stage(ctx, *to_move, kind_of(*stage));
        if (*stage == pipeline::graph::COMPONENT_STAGES.back()) complete_pipeline_agent(ctx, key);
    }

    catalog::PipelineFacts facts;
    facts.repo_dir = paths::text(key.folder);
    for (StageId s : pipeline::graph::COMPONENT_STAGES) facts.steps.emplace_back(pipeline::stage_word(s));
    // Looked up again because completion above may have removed the owner; a pipeline that just
    // completed is published without one.
    facts.owner_task_id = owner_of(key);
    if (facts.owner_task_id) {
        auto b = book_->lock();
        // The error is shown only while the failed task still owns the pipeline. on_exit leaves
        // the owner entry in place after a failed run, so the failure stays visible until the
        // entry goes.
        if (auto task = b->tasks.find(*facts.owner_task_id);
            task != b->tasks.end() && task->second.status == TaskStatus::Error)
            facts.agent_error = catalog::PipelineAgentError{*facts.owner_task_id, task->second.code};
    }
    if (*stage == StageId::Ready) facts.navigate = "#component/" + urlenc(key.key);
    if (!record) return publish(catalog::NewComponentPipeline{key.key, word, std::move(facts)});
    // The published key is the one asked for, whatever the view put in its record.
    record->key = key.key;
    return publish(catalog::ComponentPipeline{std::move(*record), std::move(facts)});
}

// Gives the task a new kind. The task update is emitted even if the kind was already the same, but
// a stage change goes to the run log only when it differs. The values for the log are copied under
// the lock, as the task may be gone once it is released.
void PipelineController::set_owner_stage(const Ctx& ctx, std::uint64_t id, TaskKind kind) {
    struct Change {
        fs::path project;
        std::optional<std::string> component;
        std::optional<std::uint64_t> attempt;
        std::optional<std::string> from;
    };
    std::optional<Change> change;
    records::TaskRecord event;
    {
        auto b = book_->lock();
        auto it = b->tasks.find(id);
        if (it == b->tasks.end()) return;
        Task& task = it->second;
        if (task.kind != kind) {
            std::optional<std::string> from;
            // A task without a kind leaves this empty, so the log shows a change from no earlier
            // stage.
            if (task.kind) from = std::string(kind_name(*task.kind));
            change = Change{task.repo_dir, effective_subject(task), task.attempt, std::move(from)};
        }
        task.kind = kind;
        event = task.record();
    }
    ctx->emit(events::kTaskUpdate, event);
    if (change)
        runlog::record_stage_change(change->project, change->component, change->attempt, id, change->from,
                                    std::string(kind_name(kind)));
}

// Ends the ownership of a pipeline at its last stage. The book is locked twice because live_run
// must be asked in between without the lock: the runner takes the controller's lock inside its
// own, and the reverse order could deadlock.
void PipelineController::complete_pipeline_agent(const Ctx& ctx, const ScopedKey& key) {
    std::optional<std::uint64_t> owner;
    {
        auto b = book_->lock();
        auto it = b->owners.find(key);
        if (it != b->owners.end()) owner = it->second;
    }
    // A run that still goes on ends by its own exit: marking its task done now would hide it
    // from stops.
    const bool run_goes_on = owner && runner_ && runner_->live_run(*owner);
    std::optional<records::TaskRecord> event;
    std::optional<RunlogEnd> end;
    std::optional<std::uint64_t> attempt;
    {
        auto b = book_->lock();
        b->owners.erase(key);
        if (owner) {
            if (auto it = b->tasks.find(*owner); it != b->tasks.end()) {
                if (!run_goes_on) it->second.status = TaskStatus::Done;
                // Ownership ends even if the run goes on; its status and its end in the run log
                // are then left to on_exit.
                it->second.owned = false;
                event = it->second.record();
                // When on_exit led here, it has already logged the end and set the flag, so no
                // second entry is written.
                if (!run_goes_on && !it->second.end_logged) {
                    it->second.end_logged = true;
                    const Task& t = it->second;
                    end = RunlogEnd{t.attempt, t.repo_dir, effective_subject(t), t.code, t.id, t.started_at / 1000,
                                    t.status,  t.kind};
                }
            }
        }
        // Erasing the attempt with its read means it is closed once; a later stop finds none.
        if (auto a = b->attempts.find(key); a != b->attempts.end()) {
            attempt = a->second;
            b->attempts.erase(a);
        }
    }
    if (event) ctx->emit(events::kTaskUpdate, *event);
    if (end) end->write();
    if (attempt) runlog::record_attempt_end(key.folder, key.key, *attempt, false);
}

// Stops the owner, clears what is left for the key and publishes the state. It works without an
// owner too, in which case only a leftover attempt is closed.
void PipelineController::pipeline_stop(const Ctx& ctx, const ScopedKey& key) {
    if (auto owner = owner_of(key)) stop_task_with_intent(ctx, *owner, loops_wire::cancel::CancelReason::Person);
    std::optional<std::pair<std::string, std::uint64_t>> attempt;
    {
        // stop_task_with_intent has normally removed the owner entry and the attempt by now. This
        // second pass catches what it leaves, such as an attempt under kNewComponent, which it
        // skips.
        auto b = book_->lock();
        std::optional<std::uint64_t> owner;
        if (auto it = b->owners.find(key); it != b->owners.end()) {
            owner = it->second;
            b->owners.erase(it);
        }
        std::string component = key.key;
        if (owner)
            if (auto t = b->tasks.find(*owner); t != b->tasks.end())
                if (auto subject = effective_subject(t->second)) component = *subject;
        // Attempts are filed under the component's key, so the subject of an owner still present
        // is used for the lookup, and otherwise the key passed in.
        if (auto a = b->attempts.find(ScopedKey{key.folder, component}); a != b->attempts.end()) {
            attempt.emplace(component, a->second);
            b->attempts.erase(a);
        }
    }
    if (attempt) runlog::record_attempt_end(key.folder, attempt->first, attempt->second, true);
    (void)advance(ctx, key);
}

Result<std::uint64_t> PipelineController::start_survey_at(const Ctx& ctx, const fs::path& dir,
                                                          std::optional<std::uint64_t> revision) {
    // A project has one survey at a time, owned under kNewComponent. While it is live its id is
    // returned, and the revision passed in has no effect on it.
    if (auto live = live_owner(ScopedKey{dir, std::string(kNewComponent)})) return *live;
    if (!runner_) return fail("the loop runner is not available");
    auto command = loops_wire::RunCommand::make("scan", std::nullopt, {});
    command.models.reset(); // the run's driver settles them
    command.scan_scope_revision = revision;
    return runner_->start(ctx, dir, {std::move(command)},
                          LoopTask{"Scan project components", "#scan", std::string(kNewComponent), TaskKind::Survey});
}

Result<std::uint64_t> PipelineController::start_scoped_survey(const Ctx& ctx, const fs::path& dir,
                                                              std::uint64_t revision) {
    // Refuses instead of returning the live id, because the running survey was not started for
    // this revision.
    if (live_owner(ScopedKey{dir, std::string(kNewComponent)})) return fail("A project survey is already running");
    return start_survey_at(ctx, dir, revision);
}

} // namespace tavix::studio::controller
