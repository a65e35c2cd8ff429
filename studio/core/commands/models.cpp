/*
 * Answers which models a project can use and stores the user's choice per tier. Reading combines
 * three sources: the server's offer, the saved choice and a recommendation worked out from that
 * offer. Saving goes straight to the settings file and contacts no server.
 */
#include "studio/core/commands/models.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/settings_file/settings_file.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using json::Json;

namespace {

rt::Task<Result<std::vector<lw::ModelInfo>>> offered(Ctx ctx, fs::path dir) {
    auto client = co_await ctx->loop_runner().client(ctx, std::move(dir));
    if (!client) co_return std::unexpected(std::move(client.error()));
    co_return co_await (*client)->models();
}

} // namespace

Result<catalog::ModelChoices> loops_models(const Ctx& ctx, const std::optional<std::string>& repo_dir) {
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    catalog::ModelChoices answer;
    // Without a credential store the offer stays empty and the rest is still answered. With one, a
    // failure to reach the server or list its models fails the whole command.
    if (loop_runner::credential_store(ctx)) answer.available = TAVIX_TRY(rt::block_on(offered(ctx, std::move(dir))));
    answer.chosen = loop_runner::tier_models(ctx);
    // Must come after the offer is filled in, since the recommendation is computed from it.
    answer.recommended = loop_runner::recommended_models(answer.available);
    return answer;
}

Status loops_models_set(const Ctx& ctx, const std::optional<std::string>& cheap,
                        const std::optional<std::string>& complex) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    // Both tiers go into one record under one key, so saving cheap alone also drops a complex
    // choice stored earlier.
    Json value = TAVIX_TRY(json::to_json(lw::TierModels{cheap, complex}));
    return settings_file::write_setting_in(data_dir, settings_file::keys::loop_models, std::move(value));
}

} // namespace tavix::studio::commands
