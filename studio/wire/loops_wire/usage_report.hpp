#pragma once
// The usage of one spending period ("usage.report"): the period's bounds, the limit in
// force, the spend, and the same usage summed by model, repository, loop and single run.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

// The usage summed under one key: a model, a repository or a loop. Keys are opaque text.
struct UsageBreakdown {
    std::string key{};
    CallUsage usage{};
    bool operator==(const UsageBreakdown&) const = default;
};

// One run's usage. `scope` "repo" stands for the whole repository.
struct UsageRun {
    std::string run{};
    std::string loop{};
    std::string scope{};
    std::string repo{};
    std::string model{};
    std::uint64_t start = 0; // ms since the Unix epoch; readers take any order of start and end
    std::uint64_t end = 0;
    CallUsage usage{};
    bool operator==(const UsageRun&) const = default;
};

// Without a period the answering server chooses one; every sender here leaves it out.
struct UsageReportParams {
    std::optional<UsagePeriod> period{};
    bool operator==(const UsageReportParams&) const = default;
};

struct UsageReport {
    UsagePeriod period = UsagePeriod::Day;
    std::uint64_t start = 0;           // ms since the Unix epoch
    std::uint64_t end = 0;             // exclusive
    std::optional<UsageLimit> limit{}; // written as null when there is none
    double spent_usd = 0;
    CallUsage total{};
    std::uint64_t unpriced_calls = 0; // calls to models without a listed price, counted at 0
    std::vector<UsageBreakdown> by_model{};
    std::vector<UsageBreakdown> by_repo{};
    std::vector<UsageBreakdown> by_loop{};
    std::vector<UsageRun> runs{};
    bool operator==(const UsageReport&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::UsageBreakdown> {
    using T = studio::loops_wire::UsageBreakdown;
    static constexpr std::string_view name = "UsageBreakdown";
    static constexpr auto fields = entries(field<&T::key>("key"), field<&T::usage>("usage"));
};

template <> struct Record<studio::loops_wire::UsageRun> {
    using T = studio::loops_wire::UsageRun;
    static constexpr std::string_view name = "UsageRun";
    static constexpr auto fields =
        entries(field<&T::run>("run"), field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::repo>("repo"),
                field<&T::model>("model"), field<&T::start>("start"), field<&T::end>("end"), field<&T::usage>("usage"));
};

template <> struct Record<studio::loops_wire::UsageReportParams> {
    using T = studio::loops_wire::UsageReportParams;
    static constexpr std::string_view name = "UsageReportParams";
    static constexpr auto fields = entries(field<&T::period>("period", Absent::Default, Write::SkipNone));
};

// `limit` may be null but, in the array form, not left out.
template <> struct Record<studio::loops_wire::UsageReport> {
    using T = studio::loops_wire::UsageReport;
    static constexpr std::string_view name = "UsageReport";
    static constexpr auto fields =
        entries(field<&T::period>("period"), field<&T::start>("start"), field<&T::end>("end"),
                field<&T::limit>("limit", Absent::Required, Write::Always), field<&T::spent_usd>("spentUsd"),
                field<&T::total>("total"), field<&T::unpriced_calls>("unpricedCalls"), field<&T::by_model>("byModel"),
                field<&T::by_repo>("byRepo"), field<&T::by_loop>("byLoop"), field<&T::runs>("runs"));
};

} // namespace tavix::json
