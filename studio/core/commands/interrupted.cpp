/*
 * Lists, resumes and discards interrupted work by asking the setup pipeline and the run store,
 * which hold the state; nothing is kept here. Project folders that arrive as text pass through
 * require_dir before use, and folders in the listings pass through folder_text, where a single
 * name that is not UTF-8 fails the whole list. Resuming walks the paused setups and starts them
 * through the ordinary generation command.
 */
#include "studio/core/commands/interrupted.hpp"

#include "common/text.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/pipeline_commands.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";

// A folder in an answer; one that is not UTF-8 cannot be written as a path.
[[nodiscard]] Result<std::string> folder_text(const fs::path& dir) {
    if (!is_valid_utf8(dir.native())) return fail(std::string(kNotUtf8));
    return dir.string();
}

} // namespace

Result<std::vector<catalog::PausedSetup>> setups_paused(const Ctx& ctx) {
    std::vector<catalog::PausedSetup> rows;
    for (const fs::path& dir : ctx->open_projects())
        for (const auto& [key, cause] : ctx->setup_pipeline().paused(ctx, dir))
            rows.push_back({TAVIX_TRY(folder_text(dir)), key, std::string(store::setup_record::to_string(cause))});
    return rows;
}

Result<std::vector<std::pair<std::string, std::uint64_t>>>
resume_paused_setups(const Ctx& ctx, const std::string& repo_dir, const std::optional<std::string>& key) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    const std::string text = paths::text(dir);
    std::vector<std::pair<std::string, std::uint64_t>> started;
    for (const auto& [paused, cause] : ctx->setup_pipeline().paused(ctx, dir)) {
        // A key that is not among the paused setups starts nothing and gives an empty list, not an
        // error.
        if (key && *key != paused) continue;
        // The earlier starts stay: each already runs as a task of its own.
        // As the page's "Set up" does it, so a refused start leaves the user's action in the log.
        started.emplace_back(paused, TAVIX_TRY(pipeline_generate(ctx, text, paused, std::nullopt)));
    }
    return started;
}

Result<std::vector<std::uint64_t>> setups_resume_paused(const Ctx& ctx, const std::string& repo_dir) {
    // When a start fails, the caller gets the error in place of the ids already gathered. With no
    // key given, every paused setup of the project is tried in turn.
    auto started = TAVIX_TRY(resume_paused_setups(ctx, repo_dir, std::nullopt));
    std::vector<std::uint64_t> ids;
    for (const auto& [key, id] : started) ids.push_back(id);
    return ids;
}

Result<catalog::Nothing> setup_pause_discard(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    fs::path dir = TAVIX_TRY(require_dir(repo_dir));
    TAVIX_TRY_VOID(ctx->setup_pipeline().discard_pause(ctx, dir, key));
    // A discard that returns an error has already left the function, so pages are told only after
    // one that succeeded.
    lock_watch::emit_lock_event(ctx, dir, {key});
    return catalog::Nothing{};
}

Result<std::vector<catalog::LiveAgentRunRow>> agent_runs_live(const Ctx& ctx) {
    std::vector<catalog::LiveAgentRunRow> rows;
    for (const mcp::runs::LiveAgentRun& run : ctx->run_store()->live())
        rows.push_back({TAVIX_TRY(folder_text(run.repo_dir)), run.component, run.loop});
    return rows;
}

} // namespace tavix::studio::commands
