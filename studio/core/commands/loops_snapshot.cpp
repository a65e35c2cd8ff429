/*
 * Exports a project's snapshot to a folder or imports one from it, through the project's loop
 * runner client. Both commands check the project folder, obtain a client and block on a coroutine.
 * Export and import share one send step and differ in the client call it makes. An import goes on
 * to refresh the runner's view and then announce the change, in that order, so whoever reacts to
 * the announcement finds the refresh already attempted.
 */
#include "studio/core/commands/loops_snapshot.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/paths/compare.hpp"

#include <unistd.h>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using json::Json;

namespace {

// Takes its arguments by value because a coroutine can outlive the caller's temporaries; the frame
// owns them across each suspension.
rt::Task<Result<lw::SnapshotResult>> send(loop_runner::ClientPtr client, bool load, fs::path folder) {
    auto sent = loops::snapshot_params(params(folder));
    // Parameters that can't be built end the call here, before the client is asked for anything.
    if (!sent) co_return fail(std::move(sent.error().message));
    std::expected<lw::SnapshotResult, loops::rpc::LoopsFailure> result;
    if (load)
        result = co_await client->import_snapshot(std::move(*sent));
    else
        result = co_await client->export_snapshot(std::move(*sent));
    if (!result) co_return fail(std::move(result.error().message));
    co_return std::move(*result);
}

rt::Task<Result<loop_runner::ClientPtr>> client_of(Ctx ctx, fs::path dir) {
    co_return co_await ctx->loop_runner().client(ctx, std::move(dir));
}

} // namespace

lw::SnapshotParams params(const fs::path& folder) {
    return lw::SnapshotParams{folder, static_cast<std::uint32_t>(::getpid())};
}

rt::Task<Result<lw::SnapshotResult>> export_project(loop_runner::ClientPtr client, fs::path dest) {
    co_return co_await send(std::move(client), false, std::move(dest));
}

rt::Task<Status> import_project(Ctx ctx, loop_runner::ClientPtr client, fs::path project, fs::path source) {
    auto loaded = co_await send(std::move(client), true, std::move(source));
    // A failed load returns its error at once: no view is refreshed and no change is announced.
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    // A failed re-read is logged by the runner; the page reads again on the event anyway.
    (void)co_await ctx->loop_runner().refreshed_view(ctx, project);
    lock_watch::refresh_project(ctx, project);
    co_return Status{};
}

Result<std::string> loops_project_export(const Ctx& ctx, const std::string& repo_dir, const std::string& dest) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(client_of(ctx, dir)));
    // The client is moved in, so it can't be used after this line.
    lw::SnapshotResult written = TAVIX_TRY(rt::block_on(export_project(std::move(client), dest)));
    // The answer is the path the server reports, not the dest argument, so the two may be spelled
    // differently.
    return paths::text(written.path);
}

Status loops_project_import(const Ctx& ctx, const std::string& repo_dir, const std::string& source) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(client_of(ctx, dir)));
    return rt::block_on(import_project(ctx, std::move(client), std::move(dir), source));
}

} // namespace tavix::studio::commands
