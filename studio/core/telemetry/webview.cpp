/*
 * Collects the analytics settings for a page, turns them into a script assignment, and assembles
 * the text of a feedback envelope.
 */
#include "studio/core/telemetry/webview.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/ids.hpp"

namespace tavix::studio::telemetry {

commands::catalog::TelemetryConfig webview_config(bool enabled) {
    // Taken once, so the distinct id and session id come from the same call.
    const Ids current = ids();
    // Values are matched to fields by position, so this order must follow the struct.
    return {current.distinct_id,         enabled,     build_info::analytics_host(),
            build_info::analytics_key(), opted_out(), current.session_id,
            envelope::launch_tags()};
}

std::string webview_config_script(bool enabled) {
    auto config = json::to_json(webview_config(enabled));
    // A failed conversion yields an empty object, which keeps the script valid.
    return "window.__TAVIX_TELEMETRY__=" + json::to_compact(config ? *config : json::Json::object()) + ";";
}

std::string feedback_envelope(std::string_view event_id, std::string_view sent_at, std::string_view payload) {
    const json::Json header{{"event_id", event_id}, {"sent_at", sent_at}};
    // The length counts bytes, so the payload must be appended unchanged.
    const json::Json item{{"content_type", "application/json"}, {"length", payload.size()}, {"type", "feedback"}};
    std::string out = json::to_compact(header);
    out += "\n";
    out += json::to_compact(item);
    out += "\n";
    out.append(payload);
    return out;
}

} // namespace tavix::studio::telemetry
