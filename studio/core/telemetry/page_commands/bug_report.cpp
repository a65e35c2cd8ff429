/*
 * Passes a bug report to send_feedback_event unless the user has opted out or error reporting is
 * not armed. The page learns only whether it was sent; the reason for a failed send goes to the
 * log.
 */
#include "studio/core/telemetry/page_commands/commands.hpp"

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/feedback.hpp"

namespace tavix::studio::telemetry::page_commands {

commands::catalog::BugReportSent bug_report(const Ctx& ctx, std::string_view description, std::string_view name,
                                            std::string_view email, std::chrono::milliseconds limit) {
    if (opted_out() || !ctx->host().error_reporting_armed()) return {false};
    // Trimming turns a blank name or email into an empty one, which the event then omits.
    auto sent = send_feedback_event(description, trim_unicode_space(name), trim_unicode_space(email), limit);
    if (!sent) {
        log("bug-report", "not sent: {}", sent.error());
        return {false};
    }
    return {true};
}

} // namespace tavix::studio::telemetry::page_commands
