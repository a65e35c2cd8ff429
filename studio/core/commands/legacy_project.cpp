/*
 * Judges whether a project is still in the older loops tool's state and gathers what is needed to
 * move it on. The verdict joins the lock's shape on disk with an empty component view, so
 * legacy_project_state obtains the view first and judges by it. The launcher, git's answer about
 * the lock and a free archive path follow, and a step that returns an error ends the call.
 */
#include "studio/core/commands/legacy_project.hpp"

#include "common/json/codec.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/server_start.hpp"
#include "studio/core/proc/proc.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/project_store.hpp"

#include <sys/stat.h>

#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::commands::legacy_project {

namespace fs = std::filesystem;

namespace {

// Any stat failure counts as absent, and the first absent name is what ends the search in
// archive_dir.
bool has_metadata(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool has_component_rows(const loop_runner::LoopsView& view) {
    return !view.components.empty();
}

} // namespace

bool legacy(const fs::path& folder, const loop_runner::LoopsView& view) {
    // The view is already in memory, so testing it first spares reading the lock file for a
    // project with components.
    return !has_component_rows(view) && legacy_lock(folder);
}

bool lock_tracked(const fs::path& folder) {
    // With --error-unmatch git fails for a path it does not track, so success alone is the answer.
    // Any other git failure also reads as untracked.
    return store::git(folder, {"ls-files", "--error-unmatch", "--", std::string(kLockPath)}).has_value();
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    return fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

fs::path archive_dir(const fs::path& store, std::string_view date) {
    const fs::path base = store / "legacy";
    fs::path candidate = base / std::string(date);
    for (unsigned n = 2; has_metadata(candidate); ++n) candidate = base / fmt::format("{}-{}", date, n);
    return candidate;
}

} // namespace tavix::studio::commands::legacy_project

namespace tavix::studio::commands {

namespace fs = std::filesystem;

Result<legacy_project::LegacyProject> legacy_project_state(const Ctx& ctx, const std::string& repo_dir, bool recheck) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Only an older-shape lock is worth asking the model server again.
    const loop_runner::LoopsView view = legacy_project::legacy_lock(folder)
                                            ? TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)))
                                            : ctx->loop_runner().view(folder);
    legacy_project::LegacyProject answer;
    answer.legacy = legacy_project::legacy(folder, view);
    // A project still judged legacy is not refreshed here even when `recheck` is set; its view was
    // fetched anew just above.
    if (!answer.legacy && recheck) lock_watch::refresh_project(ctx, folder);

    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    const store::ProjectStore store = TAVIX_TRY(store::store_for(DataDir(data_dir), folder));
    const std::string program = loops::on_path(loops::studio_loops_program(ctx->host().resource_dir())).string();
    // Runs on every call, legacy or not, so asking for the state also writes the launcher into the
    // data directory.
    answer.launcher =
        TAVIX_TRY(proc::install_launcher(data_dir / legacy_project::kLauncherPath, legacy_project::kLauncherComment,
                                         program, loops::loops_env(data_dir)));
    answer.lock_tracked = legacy_project::lock_tracked(folder);
    answer.repo = folder;
    answer.store = store.dir;
    answer.archive = legacy_project::archive_dir(store.dir, legacy_project::today());
    return answer;
}

} // namespace tavix::studio::commands
