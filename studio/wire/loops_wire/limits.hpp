#pragma once
// The user's spending limit and the two refusals by which the model server ends a run at a
// limit: the user's own (with the standing against it) and the model provider's quota.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <cstdint>
#include <optional>

namespace tavix::studio::loops_wire {

struct UsageLimit {
    double amount_usd = 0; // per period
    UsagePeriod period = UsagePeriod::Day;
    std::optional<std::uint8_t> warn_at_percent{}; // share of the amount that raises a warning

    // The record takes any float and any share; only a valid limit is stored or enforced.
    bool is_valid() const;
    bool operator==(const UsageLimit&) const = default;
};

enum class UsageLimitCode { UsageLimit };
enum class ProviderLimitCode { ProviderLimit };

// The `data` of a `run` refused at the user's usage limit.
struct UsageLimitData {
    UsageLimitCode code = UsageLimitCode::UsageLimit;
    UsageStanding standing{}; // its members stand beside `code`
    bool operator==(const UsageLimitData&) const = default;
};

// The `data` of a `run` refused at the provider's own limit; the wording is the error's message.
struct ProviderLimitData {
    ProviderLimitCode code = ProviderLimitCode::ProviderLimit;
    bool operator==(const ProviderLimitData&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::UsageLimitCode> {
    using E = studio::loops_wire::UsageLimitCode;
    static constexpr std::array<std::pair<std::string_view, E>, 1> words{{{"usage-limit", E::UsageLimit}}};
};

template <> struct Words<studio::loops_wire::ProviderLimitCode> {
    using E = studio::loops_wire::ProviderLimitCode;
    static constexpr std::array<std::pair<std::string_view, E>, 1> words{{{"provider-limit", E::ProviderLimit}}};
};

template <> struct Record<studio::loops_wire::UsageLimit> {
    using T = studio::loops_wire::UsageLimit;
    static constexpr std::string_view name = "UsageLimit";
    static constexpr auto fields =
        entries(field<&T::amount_usd>("amountUsd"), field<&T::period>("period"),
                field<&T::warn_at_percent>("warnAtPercent", Absent::Default, Write::SkipNone));
};

// Flattened, so it has no array form.
template <> struct Record<studio::loops_wire::UsageLimitData> {
    using T = studio::loops_wire::UsageLimitData;
    static constexpr std::string_view name = "UsageLimitData";
    static constexpr auto fields = entries(field<&T::code>("code"), flatten<&T::standing>());
};

template <> struct Record<studio::loops_wire::ProviderLimitData> {
    using T = studio::loops_wire::ProviderLimitData;
    static constexpr std::string_view name = "ProviderLimitData";
    static constexpr auto fields = entries(field<&T::code>("code"));
};

} // namespace tavix::json
