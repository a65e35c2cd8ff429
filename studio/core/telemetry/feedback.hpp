#pragma once
// A bug report sent as one user-feedback envelope to the crash-report service, exactly as the
// user typed it: no attachment, no home-folder rewrite.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::telemetry {

inline constexpr std::chrono::milliseconds kFeedbackLimit{10'000};

// Errors: "sentry reporting is off", the endpoint's "dsn: ..." texts, "feedback client: ...",
// "feedback send: ...", "feedback rejected: <status>".
Status send_feedback_event(std::string_view description, std::string_view name, std::string_view email,
                           std::chrono::milliseconds limit = kFeedbackLimit);

namespace commands {
// {"sent": bool}: sent only with the consent on and the crash-report client armed; a failed
// send is written to standard error as "[bug-report] not sent: ...".
json::Json bug_report(const Ctx& ctx, std::string_view description, std::string_view name, std::string_view email,
                      std::chrono::milliseconds limit = kFeedbackLimit);
} // namespace commands

} // namespace tavix::studio::telemetry
