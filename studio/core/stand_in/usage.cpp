/*
 * Turns a usage standing into what the user gets to see: a warning event with a possible desktop
 * notification, or the text for a stopped run. Both ways first queue a telemetry event through
 * record(), which capture() may drop depending on consent.
 */
#include "studio/core/stand_in/usage.hpp"

#include "studio/core/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::usage {

using json::Json;

namespace {
std::string_view period_word(loops_wire::UsagePeriod period) {
    switch (period) {
    case loops_wire::UsagePeriod::Day:
        return "day";
    case loops_wire::UsagePeriod::Week:
        return "week";
    case loops_wire::UsagePeriod::Month:
        return "month";
    }
    // Reached only by a value outside the enumerators.
    return "day";
}
std::string dollars(double amount) {
    return fmt::format("${:.2f}", amount);
}
Json standing_json(const loops_wire::UsageStanding& standing) {
    return Json{{"spentUsd", standing.spent_usd},
                {"amountUsd", standing.amount_usd},
                {"period", std::string(period_word(standing.period))}};
}
void record(const loops_wire::UsageStanding& standing, const CallSetting& setting, std::string_view kind) {
    Json properties{{"kind", kind}, {"loop", setting.loop}, {"period", std::string(period_word(standing.period))}};
    // Without a last model the property is left out instead of sent as null.
    if (setting.last_model) properties["model"] = *setting.last_model;
    telemetry::capture("usage_limit_reached", std::move(properties));
}
} // namespace

void warned(const Ctx& ctx, const loops_wire::UsageStanding& standing, const CallSetting& setting) {
    // Recorded on each call, before first_warning() filters out repeats, so telemetry can hold
    // more warnings than the user sees.
    record(standing, setting, "warning");
    if (!ctx->loop_runner().first_warning(standing)) return;
    ctx->emit("usage-warning", standing_json(standing));
    // The event above goes out either way; the desktop notification is only for a window without
    // focus.
    if (ctx->host().is_focused()) return;
    // The remainder is clamped at zero: 10.40 spent of 10.00 reads "$0.00 left of $10.00".
    ctx->host().notify("Tavix Studio \u00b7 usage limit nearly reached",
                       fmt::format("{} left of {}. Raise the limit in Settings \u203a Usage to keep tasks running.",
                                   dollars(std::max(0.0, standing.amount_usd - standing.spent_usd)),
                                   dollars(standing.amount_usd)));
}

std::string limited(const loops_wire::UsageStanding& standing, bool announced, const CallSetting& setting) {
    record(standing, setting, announced ? "blocked_after_step" : "blocked");
    const std::string_view period = period_word(standing.period);
    // The period word appears twice: 10.5 spent of 10 in a week gives "$10.50 of $10.00 this week"
    // and ends in "--per week".
    return fmt::format("Usage limit reached: {} of {} this {}. Raise it in Settings \u203a Usage, or run: tavix-studio "
                       "usage limit <amount> --per {}",
                       dollars(standing.spent_usd), dollars(standing.amount_usd), period, period);
}

} // namespace tavix::studio::usage
