/*
 * Each command hands straight over to an object reached through the context: listing, stopping and
 * dismissing go to the pipeline controller, a restart goes to the loop runner.
 */
#include "studio/core/commands/task_commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"

namespace tavix::studio::commands {

std::vector<records::TaskRecord> tasks_get(const Ctx& ctx) {
    return ctx->pipeline_controller().tasks_snapshot();
}

void task_stop(const Ctx& ctx, std::uint64_t id) {
    ctx->pipeline_controller().stop_task(ctx, id);
}

void task_dismiss(const Ctx& ctx, std::uint64_t id) {
    ctx->pipeline_controller().dismiss_task(ctx, id);
}

Result<std::uint64_t> loops_task_restart(const Ctx& ctx, std::uint64_t id,
                                         const std::optional<std::vector<json::PathText>>& folders) {
    // Absent folders stay absent rather than becoming an empty list, so the runner still sees the
    // difference.
    std::optional<std::vector<std::string>> texts;
    if (folders) texts = json::texts_of(*folders);
    return ctx->loop_runner().restart(ctx, id, std::move(texts));
}

} // namespace tavix::studio::commands
