/*
 * Reads, changes and starts the scan scope by way of the project's model server client. Each
 * public command passes trusted_dir first, so an untrusted folder never gets as far as a client.
 * The work itself sits in small coroutines that fetch the client, make one call and turn its
 * failure into a plain error; the commands block until these finish. Starting takes two steps in a
 * fixed order: the server authorizes the revision, then the pipeline controller starts the survey.
 */
#include "studio/core/commands/scan_scope.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/json/codec.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/core/workspaces/trust.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
namespace lw = loops_wire;

namespace {

// Keeps only the message of a server failure; the rest of it does not reach the caller. The value
// is taken by copy or move so that both the message and the result can be moved out.
template <typename T> [[nodiscard]] Result<T> message_of(std::expected<T, loops::rpc::LoopsFailure> got) {
    if (!got) return fail(std::move(got.error().message));
    return std::move(*got);
}

// The context and folder are taken by value, here and in the two coroutines below, so that they
// live in the coroutine's own frame while it is suspended.
rt::Task<Result<lw::ScanScopeSnapshot>> read_scope(Ctx ctx, fs::path dir) {
    auto client = co_await ctx->loop_runner().client(ctx, dir);
    if (!client) co_return std::unexpected(std::move(client.error()));
    co_return message_of(co_await (*client)->scan_scope());
}

rt::Task<Result<lw::ScanScopeSnapshot>> change_scope(Ctx ctx, fs::path dir, lw::ScanScopeSetParams params) {
    auto client = co_await ctx->loop_runner().client(ctx, dir);
    if (!client) co_return std::unexpected(std::move(client.error()));
    co_return message_of(co_await (*client)->set_scan_scope(std::move(params)));
}

// Only success or failure matters here, so the server's answer is dropped.
rt::Task<Status> authorize(Ctx ctx, fs::path dir, std::uint64_t revision) {
    auto client = co_await ctx->loop_runner().client(ctx, dir);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto started = co_await (*client)->authorize_scan_scope(revision);
    if (!started) co_return fail(std::move(started.error().message));
    co_return Status{};
}

} // namespace

Result<fs::path> trusted_dir(const Ctx& ctx, const std::string& repo_dir) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    // The trust check runs on the path that require_dir gave back, the same one the caller goes on
    // to use.
    TAVIX_TRY_VOID(workspaces::trust::require_trusted_workspace(ctx->app_data_dir(), dir));
    return dir;
}

Result<lw::ScanScopeSnapshot> scan_scope_get(const Ctx& ctx, const std::string& repo_dir) {
    fs::path dir = TAVIX_TRY(trusted_dir(ctx, repo_dir));
    return rt::block_on(read_scope(ctx, std::move(dir)));
}

Result<lw::ScanScopeSnapshot> scan_scope_set_many(const Ctx& ctx, const std::string& repo_dir, std::uint64_t revision,
                                                  std::vector<lw::ScanScopeChange> changes) {
    fs::path dir = TAVIX_TRY(trusted_dir(ctx, repo_dir));
    return rt::block_on(change_scope(ctx, std::move(dir), lw::ScanScopeSetParams{revision, std::move(changes)}));
}

Result<lw::ScanScopeSnapshot> scan_scope_set(const Ctx& ctx, const std::string& repo_dir, std::uint64_t revision,
                                             std::string path, bool selected) {
    std::vector<lw::ScanScopeChange> one;
    one.push_back(lw::ScanScopeChange{std::move(path), selected});
    // One change is sent as a list of one, so both ways of setting the scope share the same checks
    // and request.
    return scan_scope_set_many(ctx, repo_dir, revision, std::move(one));
}

Result<std::uint64_t> scan_scope_start(const Ctx& ctx, const std::string& repo_dir, std::uint64_t revision) {
    fs::path dir = TAVIX_TRY(trusted_dir(ctx, repo_dir));
    // The folder is copied, not moved, because the survey and the log still need it. A failure
    // here returns before any survey starts.
    TAVIX_TRY_VOID(rt::block_on(authorize(ctx, dir, revision)));
    // The server has accepted the start; a refused survey does not withdraw it.
    const std::uint64_t task = TAVIX_TRY(ctx->pipeline_controller().start_scoped_survey(ctx, dir, revision));
    // Written only after the survey has started, so a refused one leaves no entry. Key and attempt
    // are empty because the survey is of the whole project, not of one component.
    runlog::record_user_action(dir, std::nullopt, std::nullopt, runlog::UserAction::Survey);
    return task;
}

} // namespace tavix::studio::commands
