/*
 * Lets component commands work with the model server in a blocking style and clears a component
 * for deletion. Requests fetch the project's connection and wait for the answer on the calling
 * thread. For a removal, RemovalMark::take marks the component and hands over its live runs,
 * wind_down_runs stops them and waits, and release() or the destructor lifts the mark.
 */
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>

#include <thread>

namespace tavix::studio::commands::loops_component {

namespace fs = std::filesystem;
using json::Json;

Result<std::string> project_path(const fs::path& project, const fs::path& path) {
    std::error_code ec;
    // An absolute `path` replaces `project` in the join, so both forms work. canonical needs an
    // existing target, so a missing file fails here with the system's error.
    const fs::path file = fs::canonical(project / path, ec);
    if (ec) return fail(fmt::format("{}: {}", paths::text(path), sys::error_text(ec.value())));
    const fs::path folder = fs::canonical(project, ec);
    if (ec) return fail(fmt::format("{}: {}", paths::text(project), sys::error_text(ec.value())));
    auto part = file.begin();
    // Compares part by part, so /work/app2 is not taken to lie inside /work/app. Afterwards `part`
    // stands at the first part below the folder: /work/app/src/a.cpp leaves "src/a.cpp".
    for (auto it = folder.begin(); it != folder.end(); ++it, ++part) {
        if (part == file.end() || *part != *it)
            return fail(fmt::format("{} is outside the project", paths::text(path)));
    }
    std::string relative;
    for (; part != file.end(); ++part) {
        if (!is_valid_utf8(part->native())) return fail(fmt::format("{} is not a UTF-8 path", paths::text(path)));
        if (!relative.empty()) relative += '/';
        relative += part->native();
    }
    return relative;
}

Result<std::shared_ptr<loops::LoopsClient>> client(const Ctx& ctx, const fs::path& project) {
    return rt::block_on(ctx->loop_runner().client(ctx, project));
}

Result<Json> request(const Ctx& ctx, const fs::path& project, const std::string& method, Json params) {
    auto connection = TAVIX_TRY(client(ctx, project));
    auto answered = rt::block_on(connection->call<std::optional<Json>>(method, std::move(params)));
    if (!answered) return fail(std::move(answered.error()));
    // An answer without a value becomes JSON null, not a failure.
    return answered->value_or(Json(nullptr));
}

void refresh_after_change(const Ctx& ctx, const fs::path& project, const std::string& key) {
    (void)rt::block_on(ctx->loop_runner().refreshed_view(ctx, project));
    // Sent after the refresh, since a page that re-reads on this event would otherwise meet the
    // old cached view.
    lock_watch::emit_lock_event(ctx, project, {key});
}

Status wind_down_runs(const Ctx& ctx, const std::vector<std::uint64_t>& runs, std::chrono::milliseconds limit,
                      const fs::path& project, const std::string& key, std::string_view word) {
    auto& controller = ctx->pipeline_controller();
    // Every stop is requested before the waiting begins, so the runs wind down side by side within
    // one shared limit.
    for (std::uint64_t id : runs) controller.stop_task(ctx, id);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto& runner = ctx->loop_runner();
    // Tested before the deadline, so an idle component succeeds even with a limit of 0. It asks
    // about the component, not the listed ids, so a run missing from `runs` also holds it up.
    while (runner.works_on(project, key)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(fmt::format("a run on {} is still stopping; wait for it to end and retry {}", key, word));
        std::this_thread::sleep_for(kWindDownPoll);
    }
    return {};
}

Json component_list(const Ctx& ctx, const fs::path& project) {
    return loops_view::components_list(ctx->loop_runner().view(project), ctx, project);
}

Result<RemovalMark> RemovalMark::take(const Ctx& ctx, const fs::path& project, const std::string& key) {
    // On failure no RemovalMark is created, so a refused second removal cannot lift the first
    // one's mark.
    auto runs = TAVIX_TRY(ctx->loop_runner().begin_removal(project, key));
    return RemovalMark(ctx, project, key, std::move(runs));
}

RemovalMark::RemovalMark(const Ctx& ctx, fs::path project, std::string key, std::vector<std::uint64_t> runs)
    : ctx_(ctx.shared()), project_(std::move(project)), key_(std::move(key)), runs_(std::move(runs)), held_(true) {}

RemovalMark::RemovalMark(RemovalMark&& other) noexcept
    : ctx_(std::move(other.ctx_)), project_(std::move(other.project_)), key_(std::move(other.key_)),
      runs_(std::move(other.runs_)), held_(std::exchange(other.held_, false)) {}

RemovalMark::~RemovalMark() {
    release();
}

void RemovalMark::release() {
    if (!held_) return;
    // Cleared first, so the destructor after an explicit release() does nothing and end_removal
    // runs once per mark.
    held_ = false;
    ctx_->loop_runner().end_removal(project_, key_);
}

} // namespace tavix::studio::commands::loops_component
