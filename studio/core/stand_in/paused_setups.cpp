/*
 * Restarts the paused setups recorded for a folder by passing them one after another to the setup
 * pipeline, and returns the task ids.
 */
#include "studio/core/stand_in/paused_setups.hpp"

#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/scoped_key.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/core/setup_record.hpp"

#include <fmt/format.h>

namespace tavix::studio {

Result<std::vector<std::pair<std::string, std::uint64_t>>>
resume_paused_setups(const Ctx& ctx, const std::string& folder, const std::optional<std::string>& component) {
    const std::filesystem::path dir(folder);
    std::error_code ec;
    // The error_code overload does not throw, so a missing or unreadable path ends up in this
    // message too.
    if (!std::filesystem::is_directory(dir, ec)) return fail(fmt::format("{} is not a directory", folder));
    std::vector<std::pair<std::string, std::uint64_t>> started;
    for (const auto& [name, state] : setup_record::read(ctx->host(), dir)) {
        if (state.kind != setup_record::Unfinished::Kind::paused) continue;
        if (component && name != *component) continue;
        // Logged before generate(), so the entry carries the attempt as it stood then and remains
        // even if the start fails.
        runlog::record_user_action(dir, name, ctx->pipeline_controller().attempt_of(controller::ScopedKey{dir, name}),
                                   runlog::UserAction::Generate);
        auto task = ctx->setup_pipeline().generate(ctx, dir, name);
        // Setups started in earlier rounds keep running; only their ids are dropped from the
        // answer.
        if (!task) return fail(std::move(task.error()));
        started.emplace_back(name, *task);
    }
    return started;
}

} // namespace tavix::studio
