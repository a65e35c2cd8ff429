// Starting a loop task: the refusals, the live run, the setup record, the registration with
// the pipeline controller, the task body on the runtime and what is kept to run it again.
#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/commands/legacy/legacy_lock.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/activity.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/setup_record.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

namespace {

// std::unique removes only neighbouring duplicates, so the sort has to come first: b, a, b becomes
// a, b, b and then a, b.
std::vector<std::string> sorted_unique(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

Json strings(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

} // namespace

// Refusals come first and leave nothing behind. Then the live run is entered, the task registered
// with the controller, the body launched and the commands kept for restart(). The returned id
// names the task in all of these.
Result<std::uint64_t> LoopRunner::start(const Ctx& ctx, const fs::path& dir, std::vector<lw::RunCommand> commands,
                                        LoopTask task) {
    if (!workspaces::trust::workspace_is_trusted(ctx->app_data_dir(), dir))
        return fail(fmt::format("trust this project before Studio can open or run anything in '{}'", paths::text(dir)));
    // The lock file refuses the start only while the view shows no components; once some are known
    // it is not looked at.
    if (view(dir).components.empty() && commands::legacy_project::legacy_lock(dir))
        return fail("this project still holds an earlier Studio's tavix.lock; open it in Tavix Studio to move it");

    const std::string kind = std::string(kind_name(task.kind));
    const std::vector<std::string> transitions = loop_runner::asked_transitions(commands);
    auto todos = activity::checklist(commands, 0, std::nullopt, std::nullopt, kind);
    std::vector<std::string> synced, follow_up;
    for (const auto& command : commands) {
        // A command without a scope names no component, so it adds to neither list.
        if (!command.scope) continue;
        synced.push_back(*command.scope);
        if (command.name == "proof" || command.name == "testing") continue;
        // A component that this task maps itself needs no coverage run afterwards. With fixing on
        // A, coverage on A and fixing on B, synced becomes A, B and follow_up only B. A lone
        // coverage command matches itself, so a coverage task never asks for another.
        const bool mapped = std::any_of(commands.begin(), commands.end(), [&](const lw::RunCommand& other) {
            return other.name == "coverage" && other.scope == command.scope;
        });
        if (!mapped) follow_up.push_back(*command.scope);
    }
    synced = sorted_unique(std::move(synced));
    follow_up = sorted_unique(std::move(follow_up));
    std::vector<std::optional<KeptAs>> kept;
    // One entry per command, in the same order, with nullopt for a command without a scope. A task
    // with a key leaves the list empty.
    if (!task.key)
        for (const auto& command : commands)
            kept.push_back(command.scope ? std::optional(KeptAs{command.name, *command.scope}) : std::nullopt);
    std::optional<std::string> setup_key;
    // An empty key or kNewComponentKey names no component yet, so no setup record can be written
    // under it.
    if (task.key && !task.key->empty() && *task.key != kNewComponentKey) setup_key = task.key;
    const bool coverage_follow_up = task.kind != TaskKind::Discovery && task.kind != TaskKind::Remodel && !setup_key;
    const bool notify = task.kind != TaskKind::Coverage;

    const std::uint64_t id = ctx->next_task_id();
    {
        // Both locks are held over the check and the insertion, so no component can be marked as
        // being deleted between the two. The run lock is taken before the removing lock; other
        // code needing both must keep that order.
        auto runs = runs_.lock();
        auto removing = removing_.lock();
        // One component being deleted refuses the whole task, even when its other commands concern
        // different components.
        for (const auto& key : synced)
            if (removing->contains({dir, key})) return fail(fmt::format("{} is being deleted", key));
        LiveRun run;
        run.dir = dir;
        run.components = synced;
        run.kept = std::move(kept);
        run.setup_key = setup_key;
        run.kind = task.kind;
        (*runs)[id] = std::move(run);
    }
    // Written only after the deletion check has passed, so a refused start does not leave a setup
    // step marked as running.
    if (setup_key) store::setup_record::set(ctx->host(), dir, *setup_key, store::setup_record::Unfinished::running());
    auto& controller = ctx->pipeline_controller();
    controller.register_loop_task(ctx, id, dir, task.key, task.kind, task.title, task.link, task.result);
    controller.set_task_todos(ctx, id, std::move(todos));

    // Takes copies of the commands and title, because the originals are moved into reruns_ below.
    // This local hides the method of the same name, hence the this-> in the spawn call.
    Launch launch{id, dir, task.title, commands, kind, coverage_follow_up, follow_up, synced, setup_key, notify};
    // When launcher_ is set it receives the launch, and nothing is spawned on the runtime here.
    if (launcher_)
        launcher_(launch);
    else
        (void)rt::spawn(this->launch(ctx, std::move(launch)));
    if (!transitions.empty()) controller.merge_task_result(ctx, id, Json{{"transitions", strings(transitions)}});
    {
        auto reruns = reruns_.lock();
        (*reruns)[id] = Rerun{dir, std::move(commands), std::move(task)};
    }
    return id;
}

Result<std::uint64_t> LoopRunner::restart(const Ctx& ctx, std::uint64_t old,
                                          std::optional<std::vector<std::string>> folders) {
    {
        auto runs = runs_.lock();
        auto it = runs->find(old);
        // A run still in the live table blocks a restart unless its stop is set; one no longer in
        // the table passes.
        if (it != runs->end() && !it->second.stop) return fail("this run has not ended yet");
    }
    Rerun kept;
    {
        auto reruns = reruns_.lock();
        auto it = reruns->find(old);
        if (it == reruns->end()) return fail("Studio did not start this run, so it cannot run it again");
        // Copied so that the lock is released before start(), which takes the same lock to store
        // the new run.
        kept = it->second;
    }
    auto& controller = ctx->pipeline_controller();
    if (kept.task.key) {
        if (auto owner = controller.live_owner(kept.dir, *kept.task.key)) {
            // The step already has a live task. A plain restart returns that task's id, but one
            // carrying folder answers is refused, since the running task would not receive them.
            if (folders) return fail("this step is running again already: try again once it ends");
            return *owner;
        }
    }
    std::vector<lw::Reconsider> reconsider;
    std::optional<lw::FolderAnswers> answered;
    if (folders) {
        auto retry = TAVIX_TRY(lw::retry_of(unanswered_of(ctx, old), *folders));
        reconsider = std::move(retry.reconsider);
        answered = std::move(retry.answered);
    }
    // Read from the kept commands and held separately, because the loop below clears the
    // transitions on the copies that are started.
    const std::vector<std::string> transitions = loop_runner::asked_transitions(kept.commands);
    std::vector<lw::RunCommand> commands = kept.commands;
    for (auto& command : commands) {
        // The folder answers go to every command. The requests cleared after them belonged to the
        // old run, so a fixing run first started for chosen issues is restarted without that list.
        command.reconsider = reconsider;
        command.answered = answered;
        command.transitions.reset();
        command.retriage.reset();
        command.refix.reset();
        command.apply_tests.reset();
    }
    const std::uint64_t id = TAVIX_TRY(start(ctx, kept.dir, std::move(commands), kept.task));
    // Without new answers the folder questions are still open, so they carry over to the new run
    // and can be answered on a later retry.
    if (!folders) note_unanswered(id, unanswered_of(ctx, old));
    {
        auto reruns = reruns_.lock();
        if (auto it = reruns->find(id); it != reruns->end()) {
            // start() kept the commands as launched. This changes only the kept copy: testing gets
            // its transitions back for a later restart, and the folder answers are removed so that
            // they apply to this run alone.
            for (auto& command : it->second.commands) {
                if (command.name == "testing") command.transitions = transitions;
                command.reconsider.clear();
                command.answered.reset();
            }
        }
    }
    if (!transitions.empty()) controller.merge_task_result(ctx, id, Json{{"transitions", strings(transitions)}});
    return id;
}

// Reads the task's shown result and not the live run, so it does not depend on the run still being
// in the live table. A missing task, a missing list or one that does not parse gives an empty
// list.
std::vector<lw::Unanswered> LoopRunner::unanswered_of(const Ctx& ctx, std::uint64_t task) {
    auto shown = ctx->pipeline_controller().task(task);
    if (!shown) return {};
    auto result = shown->find("result");
    if (result == shown->end() || !result->is_object()) return {};
    auto list = result->find("unanswered");
    if (list == result->end()) return {};
    auto read = json::from_json<std::vector<lw::Unanswered>>(*list);
    return read ? std::move(*read) : std::vector<lw::Unanswered>{};
}

} // namespace tavix::studio::loop_runner
