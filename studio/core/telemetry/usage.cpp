/*
 * Reads, checks and saves one limit in the settings of a data directory, words the messages about
 * it, and builds two analytics events. set_limit_in reads the old value through limit_in before it
 * touches the settings, so its outcome can say whether anything changed. limited returns the stop
 * text and also reports the event through usage_limit_reached, which drops repeats with a
 * process-wide set behind a mutex. Both event functions do nothing unless counting() is true.
 */
#include "studio/core/telemetry/usage.hpp"

#include "common/json/codec.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace tavix::studio::telemetry::usage {
namespace {

std::mutex g_reached_mutex;
// Keys already reported by this process. Nothing is erased from it, so a repeat stays suppressed
// until the process ends.
std::set<std::string> g_reached;

// The shortest decimal text that reads back as the same double.
std::string shortest(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return fmt::format("{}", v);
    // to_chars writes no terminating zero, so end bounds the text: 20.0 gives "20", 12.5 gives
    // "12.5".
    return std::string(buf, end);
}

json::Json limit_json(const loops_wire::UsageLimit& limit) {
    auto value = json::to_json(limit);
    return value ? *value : json::Json(nullptr);
}

} // namespace

std::string_view period_word(loops_wire::UsagePeriod period) {
    switch (period) {
    case loops_wire::UsagePeriod::Day:
        return "day";
    case loops_wire::UsagePeriod::Week:
        return "week";
    case loops_wire::UsagePeriod::Month:
        return "month";
    }
    // Reached only by a value that matches no case. Without a default label the compiler can warn
    // when an enumerator is added.
    return "month";
}

std::optional<loops_wire::UsageLimit> limit_in(const std::filesystem::path& data_dir) {
    const json::Json settings = settings_file::settings_object_in(data_dir);
    auto it = settings.find(std::string(settings_file::keys::usage_limit));
    if (it == settings.end()) return std::nullopt;
    auto limit = json::from_json<loops_wire::UsageLimit>(*it);
    // Checked again on reading, since a stored value can parse and still break the limit's own
    // rules.
    if (!limit || !limit->is_valid()) return std::nullopt;
    return *limit;
}

Result<SetOutcome> set_limit_in(const std::filesystem::path& data_dir, const std::optional<LimitRequest>& request) {
    std::optional<loops_wire::UsageLimit> limit;
    if (request) {
        // Tested before the limit is built, so a bad amount gets its own message; NaN and
        // infinities are refused here too.
        if (!std::isfinite(request->amount_usd) || !(request->amount_usd > 0))
            return std::unexpected(std::string(kAmountAboveZero));
        // Omitted fields get defaults: a request with only 20 becomes 20 per month with a warning
        // at 80 percent.
        limit = loops_wire::UsageLimit{request->amount_usd, request->period.value_or(loops_wire::UsagePeriod::Month),
                                       request->warn_at_percent.value_or(kDefaultWarnAtPercent)};
        if (!limit->is_valid()) return std::unexpected(std::string(kWarningShare));
    }
    // Must come before the write or removal, which would replace the value to compare with. A
    // malformed saved limit counts as none.
    const auto previous = limit_in(data_dir);
    if (limit) {
        TAVIX_TRY_VOID(settings_file::write_setting_in(data_dir, settings_file::keys::usage_limit, limit_json(*limit)));
        // Saving an equal limit still writes the setting, but reports changed as false.
        return SetOutcome{limit, !previous || !(*previous == *limit)};
    }
    TAVIX_TRY_VOID(settings_file::remove_setting_in(data_dir, settings_file::keys::usage_limit));
    return SetOutcome{std::nullopt, previous.has_value()};
}

std::string money(double amount) {
    // The negated test also catches NaN and negative zero, so neither reaches the format.
    if (!(amount > 0)) amount = 0;
    return fmt::format("${:.2f}", amount);
}

// Spending past the limit shows nothing left: 21 spent of 20 reads "$0.00 left of $20.00".
std::string warning_body(const loops_wire::UsageStanding& standing) {
    return fmt::format("{} left of {}. Raise the limit in Settings \u203a Usage to keep tasks running.",
                       money(standing.amount_usd - standing.spent_usd), money(standing.amount_usd));
}

std::string limited(const loops_wire::UsageStanding& standing, bool during_calls, const CallContext& call) {
    // The event may be dropped as a repeat, but the message below is returned on every call.
    usage_limit_reached(call.project, true, standing, during_calls ? Admission::Call : Admission::Admission, call.loop,
                        call.component, call.model);
    const auto period = period_word(standing.period);
    return fmt::format("Usage limit reached: {} of {} this {}. Raise it in Settings \u203a Usage, or run: tavix-studio "
                       "usage limit <amount> --per {}",
                       money(standing.spent_usd), money(standing.amount_usd), period, period);
}

void usage_limit_changed(const std::optional<loops_wire::UsageLimit>& limit) {
    if (!counting()) return;
    json::Json props{{"enabled", limit.has_value()}};
    if (limit) {
        props["amount_usd"] = limit->amount_usd;
        props["period"] = period_word(limit->period);
        props["warn_at_percent"] = limit->warn_at_percent.value_or(kDefaultWarnAtPercent);
    }
    capture("usage_limit_changed", std::move(props));
}

void usage_limit_reached(const std::filesystem::path& project, bool blocked, const loops_wire::UsageStanding& standing,
                         std::optional<Admission> admission, std::string_view loop,
                         const std::optional<std::string>& component, const std::optional<ModelRef>& model) {
    // Comes before the key is stored, so a call made while counting is off does not use up the
    // key.
    if (!counting()) return;
    const std::string level = blocked ? "limit" : "warning";
    const std::string project_key = project_key_for(project);
    // The amount is part of the key, so moving a limit from 20 to 25 allows a new event, while a
    // change in spending, loop or model does not.
    const std::string key =
        fmt::format("{}:{}:{}:{}", project_key, level, period_word(standing.period), shortest(standing.amount_usd));
    {
        std::lock_guard lock(g_reached_mutex);
        // Lookup and insertion are one step under the lock, so of two threads with the same key
        // only one goes on. The lock is released before the event is built.
        if (!g_reached.insert(key).second) return;
    }
    const std::string salted = salt();
    json::Json props{{"level", level},
                     {"amount_usd", standing.amount_usd},
                     {"period", period_word(standing.period)},
                     {"spent_usd", standing.spent_usd},
                     {"loop", loop},
                     {"project_id", short_hash({salted, project_key})}};
    if (admission) props["blocked"] = *admission == Admission::Call ? "call" : "admission";
    if (component) props["component_id"] = short_hash({salted, project_key, *component});
    if (model) {
        const auto slash = model->id.find('/');
        // Splits at the first slash: "a/b/c" gives provider "a" and model "b/c". An id outside the
        // catalogue, or without a slash, is sent only as "custom".
        if (model->catalogued && slash != std::string::npos) {
            props["provider"] = model->id.substr(0, slash);
            props["model"] = model->id.substr(slash + 1);
        } else {
            props["provider"] = "custom";
            props["model"] = "custom";
        }
    }
    capture("usage_limit_reached", std::move(props));
}

} // namespace tavix::studio::telemetry::usage
