/*
 * Builds one JSON feedback event from the report's texts and the process ids, wraps it in an
 * envelope and posts it once, waiting for the answer. The endpoint lookup, the DSN parse, the post
 * and the status check can each end the call with an error text, and nothing is retried here.
 */
#include "studio/core/telemetry/feedback.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/webview.hpp"

namespace tavix::studio::telemetry {

Status send_feedback_event(std::string_view description, std::string_view name, std::string_view email,
                           std::chrono::milliseconds limit) {
    auto endpoint = sentry_dsn_for_launch(false);
    if (!endpoint) return std::unexpected(std::string("sentry reporting is off"));
    auto dsn = TAVIX_TRY(crash::parse_dsn(*endpoint));
    std::string event_id = random_uuid();
    // The event id travels as 32 hex digits, so the four dashes of the 36-character UUID are
    // removed.
    std::erase(event_id, '-');
    // One copy keeps both tags from the same pair of ids, even if init_ids replaces them
    // meanwhile.
    const Ids current = ids();
    json::Json feedback{{"message", description}};
    // An empty name or email leaves its key out instead of sending an empty string.
    if (!name.empty()) feedback["name"] = name;
    if (!email.empty()) feedback["contact_email"] = email;
    const json::Json event{
        {"contexts", json::Json{{"feedback", feedback}}},
        {"event_id", event_id},
        {"level", "info"},
        {"platform", "other"},
        {"release", "tavix-studio@" + std::string(build_info::source_package_version())},
        {"tags", json::Json{{"app_session_id", current.session_id},
                            {"distinct_id", current.distinct_id},
                            {"os", "linux"},
                            {"report_kind", "bug_report"}}},
        {"timestamp", iso_timestamp()},
        {"type", "feedback"},
    };
    const std::string body = feedback_envelope(event_id, iso_timestamp(), json::to_compact(event));
    http::GetOptions options;
    options.timeout = limit;
    options.headers = {"X-Sentry-Auth: " + crash::auth_header(dsn), "Content-Type: application/x-sentry-envelope"};
    auto answer = http::post(crash::envelope_url(dsn), body, options);
    if (!answer) {
        const char* prefix = answer.error().kind == http::FailureKind::Client ? "feedback client: " : "feedback send: ";
        return std::unexpected(prefix + answer.error().text);
    }
    // Any completed exchange gets this far, so a 429 answer is turned into an error here, not by
    // the branch above.
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected("feedback rejected: " + http::status_text(answer->status));
    return {};
}

} // namespace tavix::studio::telemetry
