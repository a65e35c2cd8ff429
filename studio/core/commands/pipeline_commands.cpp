/*
 * Serves the page's pipeline requests for a component: reading its state, starting and stopping
 * work, and fetching what was produced. Each command first checks the project folder, then hands
 * over to the controller, the set-up pipeline or the loops view. The starting commands write the
 * user's action to the run log before they ask for the start.
 */
#include "studio/core/commands/pipeline_commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/artifacts.hpp"
#include "studio/core/runlog/runlog.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

Result<catalog::PipelineState> pipeline_get(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The state below is read after this refresh; if the refresh fails, the command returns that
    // error instead of an older state.
    TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    (void)lock_watch::check_workspace_change(ctx, folder);
    return ctx->pipeline_controller().pipeline_get(ctx, folder, key);
}

Result<catalog::Nothing> pipeline_stop(const Ctx& ctx, const std::string& repo_dir, const std::string& key, bool) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The key decides who owns the run. Keys that the controller routes go to the set-up pipeline,
    // whose refusal is passed on; other keys are stopped in the pipeline controller, which gives
    // no error to report here.
    if (controller::routes(key)) {
        TAVIX_TRY_VOID(ctx->setup_pipeline().stop(ctx, folder, key));
    } else {
        ctx->pipeline_controller().pipeline_stop(ctx, controller::ScopedKey{folder, key});
    }
    return catalog::Nothing{};
}

Result<std::uint64_t> pipeline_generate(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                        const std::optional<Json>&) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Recorded before the start, so a refused start leaves the user's action in the log.
    const auto attempt = ctx->pipeline_controller().attempt_of(controller::ScopedKey{folder, key});
    runlog::record_user_action(folder, key, attempt, runlog::UserAction::Generate);
    return ctx->setup_pipeline().generate(ctx, folder, key);
}

Result<std::uint64_t> pipeline_survey(const Ctx& ctx, const std::string& repo_dir) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // A survey covers the project, so the log entry carries neither a component key nor an
    // attempt.
    runlog::record_user_action(folder, std::nullopt, std::nullopt, runlog::UserAction::Survey);
    return ctx->pipeline_controller().start_survey(ctx, folder);
}

Result<catalog::PipelineArtifact> pipeline_artifact(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                                    const std::string& artifact) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The match is exact: "spec" reads the model and "step" the step, while "Spec" falls through
    // to the error. The folder check comes first, so a bad folder is reported ahead of a bad
    // artifact name.
    if (artifact == "spec") return rt::block_on(loops_view::model_artifact(ctx, folder, key));
    if (artifact == "step") return rt::block_on(loops_view::step_artifact(ctx, folder, key));
    return fail(fmt::format("unknown artifact '{}'", artifact));
}

} // namespace tavix::studio::commands
