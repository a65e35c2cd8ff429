/*
 * Turns a command's success into a "user_action" event, and a run's usage standing into an
 * analytics call, a page event and possibly a desktop notification.
 */
#include "studio/core/telemetry/app/actions.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/queue.hpp"

namespace tavix::studio::telemetry::app {

void command_invoked(const Ctx& ctx, std::string_view command, bool succeeded) {
    if (!succeeded) return;
    json::Json scope = json::Json::object();
    if (auto project = ctx->active_project()) scope = scope_ids(*project, std::nullopt);
    // No properties means nothing is recorded. Without an active project the scope stays an empty
    // object.
    if (auto props = actions::user_action_props(actions::command_table(), command, succeeded, false, scope))
        capture("user_action", std::move(*props));
}

void warned(const Ctx& ctx, const loops_wire::UsageStanding& standing, const usage::CallContext& call) {
    usage::usage_limit_reached(call.project, false, standing, std::nullopt, call.loop, call.component, call.model);
    // The analytics call above is made before this check; a repeated warning stops here, before
    // the page or desktop sees it.
    if (!ctx->runner_calls().first_warning(standing)) return;
    ctx->emit(events::kUsageWarning, standing);
    if (!ctx->host().is_focused()) ctx->host().notify(usage::kWarningTitle, usage::warning_body(standing));
}

} // namespace tavix::studio::telemetry::app
