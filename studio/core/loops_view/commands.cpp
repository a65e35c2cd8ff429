#include "studio/core/loops_view/commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/page.hpp"

#include <type_traits>

namespace tavix::studio::loops_view {

using json::Json;

namespace {

// Re-reads the project, notes an outside change of its lock file, and builds the answer
// from the cached view the re-read has just replaced (a later re-read may have replaced it
// again, which is newer still).
template <typename Build>
[[nodiscard]] auto from_fresh_view(const Ctx& ctx, const std::string& repo_dir, Build build)
    -> Result<std::invoke_result_t<Build&, const loop_runner::LoopsView&, const std::filesystem::path&>> {
    const auto folder = TAVIX_TRY(commands::require_dir(repo_dir));
    TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    (void)lock_watch::check_workspace_change(ctx, folder);
    return build(ctx->loop_runner().view(folder), folder);
}

} // namespace

Result<commands::catalog::ComponentList> components_list_command(const Ctx& ctx, const std::string& repo_dir) {
    return from_fresh_view(ctx, repo_dir, [&](const loop_runner::LoopsView& view, const std::filesystem::path& folder) {
        return components_list_record(view, ctx, folder);
    });
}

Result<commands::catalog::ComponentMap> component_map_command(const Ctx& ctx, const std::string& repo_dir) {
    return from_fresh_view(ctx, repo_dir, [&](const loop_runner::LoopsView& view, const std::filesystem::path& folder) {
        return component_map_record(view, ctx, folder);
    });
}

Result<ComponentPage> load_component_report(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const auto folder = TAVIX_TRY(commands::require_dir(repo_dir));
    return rt::block_on(component_page_record(ctx, folder, key));
}

} // namespace tavix::studio::loops_view
