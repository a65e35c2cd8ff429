/*
 * Changes which components a project has, by asking the model server and then reading its list
 * again. The key ties the steps together: it names the component in the request, in the removal
 * mark, in the runs to wind down and in the lock event that has other pages read again. A step
 * that fails before the server accepted the change returns at once and sends no event; afterwards
 * the event goes out even when the refreshed list is an error.
 */
#include "studio/core/commands/component_lifecycle.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/white_space.hpp"
#include "studio/core/commands/discovery.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/store/setup_record.hpp"
#include "studio/core/telemetry/product.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <algorithm>
#include <thread>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;
namespace lc = loops_component;

namespace {

Json component_params(const std::string& key) {
    Json params = Json::object();
    params["component"] = key;
    return params;
}

bool listed(const loop_runner::LoopsView& view, const std::string& key) {
    return std::any_of(view.components.begin(), view.components.end(),
                       [&](const records::ComponentRow& row) { return row.key == key; });
}

// The list of the view this refresh gives.
[[nodiscard]] Result<catalog::ComponentList> refreshed_list(const Ctx& ctx, const fs::path& folder) {
    auto view = TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    return loops_view::components_list_record(view, ctx, folder);
}

// The model server took the change: every page and window reads the component again, even
// when the refreshed list could not be made.
[[nodiscard]] Result<catalog::ComponentList> changed(const Ctx& ctx, const fs::path& folder, const std::string& key,
                                                     Result<catalog::ComponentList> list) {
    lock_watch::emit_lock_event(ctx, folder, {key});
    return list;
}

} // namespace

Result<std::uint64_t> component_add(const Ctx& ctx, const std::string& repo_dir, const std::string& description) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    auto& runner = ctx->loop_runner();
    loops_wire::RunCommand command;
    // Trimming serves the test alone: a description of blanks counts as none and takes the branch
    // that picks a key with the listed components at hand, while a real description is passed on
    // untrimmed.
    if (!trim_white_space(description).empty()) {
        command = TAVIX_TRY(discovery::discovery_command(description));
    } else {
        // A model server out of reach counts as one that lists no component.
        auto view = rt::block_on(runner.refreshed_view(ctx, folder));
        const auto key =
            TAVIX_TRY(discovery::choosing_key(view ? view->components : std::vector<records::ComponentRow>{}));
        command = discovery::choosing_command(key);
    }
    // Copied before command is moved into start_discovery, as the key is still needed for
    // telemetry, the wait and the event. Both discovery_command and choosing_command must
    // therefore give the command a scope.
    const std::string key = *command.scope;
    const std::uint64_t task = TAVIX_TRY(runner.start_discovery(ctx, folder, std::move(command), key));
    telemetry::custom_component_started(folder, key, description, std::nullopt);

    auto& controller = ctx->pipeline_controller();
    // Blocks the calling thread. With a pause of 100 ms, a component listed at the third look has
    // cost two pauses, about 200 ms, plus three refreshes.
    while (controller.task_active(task)) {
        auto view = rt::block_on(runner.refreshed_view(ctx, folder));
        // A failed refresh ends the wait, not the command: the discovery has been started, so its
        // task id is answered all the same.
        if (!view || listed(*view, key)) break;
        std::this_thread::sleep_for(kDiscoveryPoll);
    }
    // The other pages show the new row, with the definition asked, from their next read.
    lock_watch::emit_lock_event(ctx, folder, {key});
    return task;
}

Result<catalog::ComponentList> component_remove(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    auto mark = TAVIX_TRY(lc::RemovalMark::take(ctx, folder, key));
    TAVIX_TRY_VOID(lc::wind_down_runs(ctx, mark.runs(), lc::kWindDownLimit, folder, key, "deletion"));
    TAVIX_TRY(lc::request(ctx, folder, "component.delete", component_params(key)));
    // The setup record and the remembered endings are touched only once the server has accepted
    // the deletion, so a refused request leaves them in place.
    store::setup_record::set(ctx->host(), folder, key, std::nullopt);
    ctx->loop_runner().forget_endings(ctx, folder, key);
    // Kept as a Result and not unwrapped, so that the mark is released and the event sent even
    // when the refresh fails. The mark is held until the refresh is over.
    auto list = refreshed_list(ctx, folder);
    mark.release();
    return changed(ctx, folder, key, std::move(list));
}

Result<catalog::ComponentList> component_discard(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    TAVIX_TRY_VOID(workspaces::trust::require_trusted_workspace(ctx->app_data_dir(), folder));
    {
        auto mark = TAVIX_TRY(lc::RemovalMark::take(ctx, folder, key));
        TAVIX_TRY_VOID(lc::wind_down_runs(ctx, mark.runs(), lc::kWindDownLimit, folder, key, "discarding"));
        TAVIX_TRY(lc::request(ctx, folder, "component.discard", component_params(key)));
    }
    // The mark's lifetime ended with the block above, before this refresh. The refresh is an
    // argument, so it runs before changed sends the event.
    return changed(ctx, folder, key, refreshed_list(ctx, folder));
}

Result<catalog::ComponentList> component_restore(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    TAVIX_TRY_VOID(workspaces::trust::require_trusted_workspace(ctx->app_data_dir(), folder));
    TAVIX_TRY(lc::request(ctx, folder, "component.restore", component_params(key)));
    return changed(ctx, folder, key, refreshed_list(ctx, folder));
}

} // namespace tavix::studio::commands
