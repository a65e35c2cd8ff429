#pragma once
// Token and cost counts, and where an account stands against its usage limit.
#include "common/json/codec.hpp"

#include <cstdint>

namespace tavix::studio::loops_wire {

enum class UsagePeriod { Day, Week, Month };

struct CallUsage {
    std::uint64_t calls = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t reasoning = 0;
    double cost_usd = 0;
    bool operator==(const CallUsage&) const = default;
};

struct UsageStanding {
    double spent_usd = 0;  // spent in the current period
    double amount_usd = 0; // the limit's amount
    UsagePeriod period = UsagePeriod::Day;
    bool operator==(const UsageStanding&) const = default;
};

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
        std::make_tuple(field<&T::calls>("calls"), field<&T::input>("input"), field<&T::output>("output"),
                        field<&T::cache_read>("cacheRead"), field<&T::cache_write>("cacheWrite"),
                        field<&T::reasoning>("reasoning"), field<&T::cost_usd>("costUsd"));
};

template <> struct Record<studio::loops_wire::UsageStanding> {
    using T = studio::loops_wire::UsageStanding;
    static constexpr std::string_view name = "UsageStanding";
    static constexpr auto fields = std::make_tuple(field<&T::spent_usd>("spentUsd"), field<&T::amount_usd>("amountUsd"),
                                                   field<&T::period>("period"));
};

} // namespace tavix::json
