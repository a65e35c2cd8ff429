#pragma once
// Token and cost counts of model calls, the spending periods, and where an account stands
// against its usage limit.
#include "common/json/codec.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::studio::loops_wire {

// Calendar periods: a week starts on Monday, a month on the 1st.
enum class UsagePeriod { Day, Week, Month };

// The counts of one call, or summed over many. No invariant ties the members together: the
// model server decides how calls and tokens are counted.
struct CallUsage {
    std::uint64_t calls = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t reasoning = 0; // carried and added, not shown
    double cost_usd = 0;         // at list prices; unpriced models add 0

    // Member by member. A count that would pass 2^64 - 1 stays there rather than wrapping
    // round to a small, plainly wrong total.
    CallUsage& operator+=(const CallUsage& other);
    friend CallUsage operator+(CallUsage a, const CallUsage& b) { return a += b; }
    bool operator==(const CallUsage&) const = default;
};

struct UsageStanding {
    double spent_usd = 0;  // spent in the current period
    double amount_usd = 0; // the limit's amount
    UsagePeriod period = UsagePeriod::Day;
    bool operator==(const UsageStanding&) const = default;
};

// Diagnostic forms: "Day", "Week", "Month"; a float as the shortest text that reads back,
// with a digit after the point ("5.0"), in exponent form at or above 1e16 and below 1e-4.
std::string_view debug_text(UsagePeriod period);
std::string debug_f64(double v);
// "UsageStanding { spent_usd: 5.0, amount_usd: 5.0, period: Month }"
std::string debug_text(const UsageStanding& standing);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::UsagePeriod> {
    using E = studio::loops_wire::UsagePeriod;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{{
        {"day", E::Day},
        {"week", E::Week},
        {"month", E::Month},
    }};
};

template <> struct Record<studio::loops_wire::CallUsage> {
    using T = studio::loops_wire::CallUsage;
    static constexpr std::string_view name = "CallUsage";
    static constexpr auto fields =
        entries(field<&T::calls>("calls"), field<&T::input>("input"), field<&T::output>("output"),
                field<&T::cache_read>("cacheRead"), field<&T::cache_write>("cacheWrite"),
                field<&T::reasoning>("reasoning"), field<&T::cost_usd>("costUsd"));
};

template <> struct Record<studio::loops_wire::UsageStanding> {
    using T = studio::loops_wire::UsageStanding;
    static constexpr std::string_view name = "UsageStanding";
    static constexpr auto fields =
        entries(field<&T::spent_usd>("spentUsd"), field<&T::amount_usd>("amountUsd"), field<&T::period>("period"));
};

} // namespace tavix::json
