/*
 * Answers the page's commands on telemetry consent, scope ids, the usage report and the usage
 * limit, using the app data folder, the host state and the model server. The commands that return
 * a Status or Result stop at the first error, while usage_report always returns an answer, filled
 * as far as it got.
 */
#include "studio/core/telemetry/page_commands/commands.hpp"

#include "common/json/codec.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/usage.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

namespace tavix::studio::telemetry::page_commands {

commands::catalog::TelemetryStatus telemetry_status(const Ctx& ctx, bool demo) {
    // Each state is read once, so the combined flags below agree with the plain ones. An opt-out
    // overrides both: available with opt-out still gives false for the third and last fields.
    const bool available = enabled_for_launch(demo);
    const bool opt_out = opted_out();
    const bool ask = consent::ask();
    const bool armed = ctx->host().error_reporting_armed();
    return {available, opt_out, available && !opt_out, ask, armed && !opt_out};
}

Status telemetry_opt_out_set(const Ctx& ctx, bool opt_out) {
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    // The choice is stored before the event goes out; if storing fails, the function returns here
    // and no change is announced.
    TAVIX_TRY_VOID(settings::set_opt_out_in(data_dir, opt_out));
    ctx->emit(events::kAuthChanged, auth::status_record(ctx->demo_bypass()));
    return {};
}

commands::catalog::TelemetryScope telemetry_scope(const std::string& repo_dir, const std::optional<std::string>& key) {
    return scope_of(repo_dir, key);
}

commands::catalog::UsageReportAnswer usage_report(const Ctx& ctx, const std::optional<std::string>& repo_dir) {
    commands::catalog::UsageReportAnswer answer;
    // A missing data folder is no error here: the limit keeps its default and the report is still
    // fetched.
    if (auto data_dir = ctx->app_data_dir()) answer.limit = usage::limit_in(*data_dir);
    auto project = loop_runner::open_project(ctx, repo_dir);
    // Without a project the answer carries at most the limit and no error text, unlike the two
    // failures below.
    if (!project) return answer;
    // Both block_on calls hold up the calling thread until the model server's side has answered.
    auto client = rt::block_on(ctx->loop_runner().client(ctx, *project));
    if (!client) {
        answer.report_error = client.error();
        return answer;
    }
    auto report = rt::block_on((*client)->call_classed<loops_wire::UsageReport>("usage.report", json::Json::object()));
    if (!report) {
        answer.report_error = report.error().message;
        return answer;
    }
    answer.report = std::move(*report);
    return answer;
}

Result<std::optional<loops_wire::UsageLimit>> usage_limit_get(const Ctx& ctx) {
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    return usage::limit_in(data_dir);
}

Result<std::optional<loops_wire::UsageLimit>> usage_limit_set(const Ctx& ctx, std::optional<double> amount_usd,
                                                              std::optional<loops_wire::UsagePeriod> period,
                                                              std::optional<std::uint8_t> warn_at_percent) {
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    std::optional<usage::LimitRequest> request;
    // Without an amount the request stays empty, and a given period or warning percentage is
    // ignored.
    if (amount_usd) request = usage::LimitRequest{*amount_usd, period, warn_at_percent};
    auto outcome = TAVIX_TRY(usage::set_limit_in(data_dir, request));
    // Announced only when the stored limit changed; the caller gets the resulting limit either
    // way.
    if (outcome.changed) usage::usage_limit_changed(outcome.limit);
    return outcome.limit;
}

} // namespace tavix::studio::telemetry::page_commands
