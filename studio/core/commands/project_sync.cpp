/*
 * Reads a project's scan drift from its model server and answers the sharing commands, which have
 * no shared server behind them. The drift goes through the runner's client; the sharing commands
 * check the folder and then give a fixed answer.
 */
#include "studio/core/commands/project_sync.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/json/codec.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using json::Json;

namespace {

rt::Task<Result<std::optional<records::ScanDriftView>>> read_drift(Ctx ctx, fs::path dir) {
    auto client = co_await ctx->loop_runner().client(ctx, dir);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // An empty optional is a successful answer meaning no drift; a failed connection or call
    // arrives as an error.
    co_return co_await (*client)->call<std::optional<records::ScanDriftView>>("read.scanDrift", Json::object());
}

} // namespace

Result<std::optional<records::ScanDriftView>> loops_scan_drift(const Ctx& ctx, const std::string& repo_dir) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    return rt::block_on(read_drift(ctx, std::move(dir)));
}

Result<lw::PullResult> project_sync(const std::string& repo_dir,
                                    bool /*replace_local: nothing to replace in this build*/) {
    // The checked path is dropped, but the check matters: a bad folder gets its own error instead
    // of the fixed refusal.
    TAVIX_TRY(require_dir(repo_dir));
    return fail(std::string(kNoSyncServerText));
}

Status project_share_again(const std::string& repo_dir) {
    TAVIX_TRY(require_dir(repo_dir));
    return fail(std::string(kNoSyncServerText));
}

Result<std::optional<lw::ServerStatus>> project_server_status(const std::string& repo_dir) {
    TAVIX_TRY(require_dir(repo_dir));
    // Null is a success here, unlike the refusals above, so a page can ask for the status without
    // handling an error.
    return std::nullopt;
}

} // namespace tavix::studio::commands
