#pragma once
// A bug report sent as one user-feedback envelope to the crash-report service, exactly as the
// user typed it: no attachment, no home-folder rewrite.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <string_view>

namespace tavix::studio::telemetry {

inline constexpr std::chrono::milliseconds kFeedbackLimit{10'000};

// Errors: "sentry reporting is off", the endpoint's "dsn: ..." texts, "feedback client: ...",
// "feedback send: ...", "feedback rejected: <status>".
[[nodiscard]] Status send_feedback_event(std::string_view description, std::string_view name, std::string_view email,
                                         std::chrono::milliseconds limit = kFeedbackLimit);

} // namespace tavix::studio::telemetry
