// The body of one loop task: drive the runs, two checks that only make sense after them,
// then the wind-down (live run out, result tidied, session closed, setup recorded, endings
// kept, view refreshed, "lock-changed", "agent-exit" and the end notification).
#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/store/setup_record.hpp"

#include <fmt/format.h>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

namespace setup_pipeline {

// The failure of a modelling run that left no model, or none.
rt::Task<std::optional<std::string>> unmodeled(Ctx ctx, fs::path dir, std::vector<lw::RunCommand> commands) {
    auto client = co_await ctx->loop_runner().client(ctx, dir);
    // Without a client the question cannot be answered, so no failure is reported.
    if (!client) co_return std::nullopt;
    for (const auto& command : commands) {
        if (command.name != "modeling") continue;
        // A modeling command without a scope names no component to look up, and it ends the whole
        // check, not just its own turn.
        if (!command.scope) co_return std::nullopt;
        auto spec = co_await (*client)->spec(*command.scope);
        // A failed read counts as no evidence, and a spec that exists is the good case; both move
        // on to the next command. A successful read that finds no spec is the failure.
        if (!spec || *spec) continue;
        co_return fmt::format("Modeling {} ended without writing its model, so there was nothing to check",
                              *command.scope);
    }
    co_return std::nullopt;
}

} // namespace setup_pipeline

rt::Task<void> LoopRunner::launch(Ctx ctx, Launch in) {
    auto& controller = ctx->pipeline_controller();
    int code = co_await drive(ctx, in.project, in.commands, in.kind_name, in.task_id, in.coverage_follow_up);
    // Asked just after a clean end, because a failed run already has its reason. The code returned
    // by fail replaces 0, so each later step treats the task as failed.
    if (code == 0) {
        if (auto missing = co_await setup_pipeline::unmodeled(ctx, in.project, in.commands))
            code = run_failures::fail(ctx, in.task_id, *missing);
    }
    // Coverage follows a success or a plain failure (0 or 1), but not a usage limit (2), a
    // provider quota (3), a lack of memory (4) or a cancel (130). It must come before take_run,
    // which removes the marks that covered() reads.
    if (in.coverage_follow_up && code != 2 && code != 3 && code != 4 && code != 130) {
        for (const auto& key : in.follow_up_keys)
            if (!covered(in.task_id, key)) (void)start_coverage(ctx, in.project, key, std::nullopt);
    }

    // From here stop() no longer finds the task, so the stop reason in the taken run is final and
    // can be relied on below.
    std::optional<LiveRun> run = take_run(in.task_id);
    controller.drop_task_result(in.task_id, "asking");
    if (run && !run->unanswered.empty()) {
        controller.change_task_result(in.task_id, [&](Json& result) {
            std::vector<lw::Unanswered> shown;
            // Starts from the questions already in the result and adds the run's own. A missing or
            // unreadable list counts as empty.
            if (auto it = result.find("unanswered"); it != result.end())
                if (auto read = json::from_json<std::vector<lw::Unanswered>>(*it)) shown = std::move(*read);
            lw::merge_unanswered(shown, run->unanswered);
            auto written = json::to_json(shown);
            if (written) result["unanswered"] = std::move(*written);
        });
    }
    co_await close_session(in.project, std::to_string(in.task_id));
    // A stopped run had its record handled by stop(), and quit() records the pause when Studio
    // closes, so neither may be overwritten here. Code 0 passes no unfinished state; any other
    // code passes failed.
    if (in.setup_key && !quitting() && (!run || !run->stop)) {
        store::setup_record::set(ctx->host(), in.project, *in.setup_key,
                                 code == 0 ? std::nullopt : std::optional(store::setup_record::Unfinished::failed()));
    }
    if (run) keep_ending(ctx, in.task_id, in.title, *run);
    auto refreshed = co_await refresh_view(ctx, in.project);
    // A failed refresh is logged and nothing more, so the exit event below is still sent.
    if (!refreshed) log("loops", "could not read what the loops landed: {}", refreshed.error());
    lock_watch::emit_lock_event(ctx, in.project, in.synced_keys);
    // Sent after the ending is kept and the view refreshed, so a listener that reacts to the exit
    // can already read both.
    ctx->emit(events::kAgentExit, {in.task_id, code});
    if (in.notify) {
        auto [outcome, body] = loop_runner::end_texts(code);
        loop_runner::notify_ended(ctx, in.title, code, outcome, body);
    }
}

} // namespace tavix::studio::loop_runner
