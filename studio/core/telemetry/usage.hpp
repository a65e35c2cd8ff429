#pragma once
// The saved usage limit (settings key usageLimit): reading, checking and saving it, the
// texts of its warning and stop message, and its analytics events.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::telemetry::usage {

inline constexpr std::string_view kAmountAboveZero = "a usage limit is an amount above $0";
inline constexpr std::string_view kWarningShare = "the warning is a share of the limit from 1% to 99%";
inline constexpr std::uint8_t kDefaultWarnAtPercent = 80;

// A valid saved limit, or none (unreadable settings and malformed values included).
std::optional<loops_wire::UsageLimit> limit_in(const std::filesystem::path& data_dir);

struct LimitRequest {
    double amount_usd = 0;
    std::optional<loops_wire::UsagePeriod> period;
    std::optional<std::uint8_t> warn_at_percent;
};
struct SetOutcome {
    std::optional<loops_wire::UsageLimit> limit;
    bool changed = false;
};
// Saves the limit, or removes it without a request.
[[nodiscard]] Result<SetOutcome> set_limit_in(const std::filesystem::path& data_dir,
                                              const std::optional<LimitRequest>& request);

// "$" and two decimals; below zero shows as $0.00.
std::string money(double amount);
std::string_view period_word(loops_wire::UsagePeriod period);
// "$1.50 left of $20.00. Raise the limit in Settings › Usage to keep tasks running."
std::string warning_body(const loops_wire::UsageStanding& standing);
inline constexpr std::string_view kWarningTitle = "Tavix Studio \u00b7 usage limit nearly reached";

struct ModelRef {
    std::string id;
    bool catalogued = false;
};
// What the loop runner knows of the run that spent.
struct CallContext {
    std::filesystem::path project;
    std::string loop;
    std::optional<std::string> component;
    std::optional<ModelRef> model;
};
enum class Admission { Call, Admission };

// The stop message of a run refused at the limit; records the event once per key.
std::string limited(const loops_wire::UsageStanding& standing, bool during_calls, const CallContext& call);

void usage_limit_changed(const std::optional<loops_wire::UsageLimit>& limit);
void usage_limit_reached(const std::filesystem::path& project, bool blocked, const loops_wire::UsageStanding& standing,
                         std::optional<Admission> admission, std::string_view loop,
                         const std::optional<std::string>& component, const std::optional<ModelRef>& model);

} // namespace tavix::studio::telemetry::usage
