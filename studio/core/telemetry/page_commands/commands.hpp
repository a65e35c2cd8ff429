#pragma once
// The telemetry, usage-limit and bug-report commands the settings page calls.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"
#include "studio/core/telemetry/feedback.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::telemetry::page_commands {

commands::catalog::TelemetryStatus telemetry_status(const Ctx& ctx, bool demo);
// Saves the choice, switches capture (draining what was queued for at most 5 seconds when a
// consent that was on is withdrawn) and announces the sign-in status.
[[nodiscard]] Status telemetry_opt_out_set(const Ctx& ctx, bool opt_out);
commands::catalog::TelemetryScope telemetry_scope(const std::string& repo_dir, const std::optional<std::string>& key);

// The saved limit and the model server's report, or why the report could not be had. Never
// fails; with no project (none active, or `repo_dir` no existing folder) no model server is
// contacted.
commands::catalog::UsageReportAnswer usage_report(const Ctx& ctx, const std::optional<std::string>& repo_dir);

// The saved limit; none when there is none.
[[nodiscard]] Result<std::optional<loops_wire::UsageLimit>> usage_limit_get(const Ctx& ctx);
[[nodiscard]] Result<std::optional<loops_wire::UsageLimit>>
usage_limit_set(const Ctx& ctx, std::optional<double> amount_usd, std::optional<loops_wire::UsagePeriod> period,
                std::optional<std::uint8_t> warn_at_percent);

// Sent only with the consent on and the crash-report client armed; a failed send is written
// to standard error as "[bug-report] not sent: ...".
commands::catalog::BugReportSent bug_report(const Ctx& ctx, std::string_view description, std::string_view name,
                                            std::string_view email, std::chrono::milliseconds limit = kFeedbackLimit);

} // namespace tavix::studio::telemetry::page_commands
