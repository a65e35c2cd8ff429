/*
 * Shows the usage and sets or removes its limit. The report hands the text of another program's
 * `usage` command to the output, while the limit is parsed here in full before the settings are
 * touched. Parsing keeps bad syntax (kExitUsage) apart from a limit that is well formed but
 * refused when it is stored (kExitFailed). Changing the limit also queues an analytics event, so
 * that command flushes telemetry before it prints its result.
 */
#include "studio/core/telemetry/usage.hpp"
#include "studio/core/boot/boot.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/cli/subcommands/providers.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/telemetry/upload.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands::usage {
namespace {

namespace lw = loops_wire;
constexpr std::chrono::milliseconds kFlushWait{2000};

// The words as read, each empty until seen, which lets the checks after the loop tell "not given"
// from any value.
struct LimitArgs {
    std::optional<std::string> amount;
    std::optional<lw::UsagePeriod> period;
    std::optional<std::uint8_t> warn_at;
};

// Exact lower-case words only; "Day" or "daily" gives nothing and becomes the caller's error.
std::optional<lw::UsagePeriod> period_named(std::string_view word) {
    if (word == "day") return lw::UsagePeriod::Day;
    if (word == "week") return lw::UsagePeriod::Week;
    if (word == "month") return lw::UsagePeriod::Month;
    return std::nullopt;
}

// An optional "+" and digits that fit in 64 bits; above 255 counts as 255.
std::optional<std::uint8_t> whole_percent(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // from_chars would accept the digits before a stray character; refusing here also rules out a
    // second sign, as in "+-5".
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond 64 bits end here, so "99999999999999999999" is not a number at all, while
    // "300" is one and goes on.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // A plain cast would wrap 300 to 44, a believable percentage; 255 stays out of the range that
    // the limit accepts and is refused there.
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// The decimal text form of a floating-point number, exponent allowed ("inf" and "nan" too,
// which the limit itself refuses).
std::optional<double> dollars_of(const std::string& text) {
    // strtod on empty text stops at its start, which is also its end, so the check below would
    // pass it as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used: "5x" stops after one character of two and is refused.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// None removes the limit.
[[nodiscard]] std::expected<std::optional<telemetry::usage::LimitRequest>, std::string>
read_limit(std::vector<std::string> words) {
    // Options and the amount may come in any order. A repeated option replaces the earlier one, a
    // second amount is an error.
    LimitArgs read;
    Args cursor(std::move(words));
    for (;;) {
        auto arg = TAVIX_TRY(cursor.next_arg());
        if (!arg) break;
        if (const auto* positional = std::get_if<Positional>(&*arg)) {
            if (read.amount)
                return fail(
                    fmt::format("usage limit takes one amount (got '{}' and '{}')", *read.amount, positional->word));
            read.amount = positional->word;
            continue;
        }
        // What is not a positional is taken as a Long; std::get would throw on anything else.
        const auto& option = std::get<Long>(*arg);
        if (option.name == "--per") {
            auto value = TAVIX_TRY(cursor.value());
            read.period = period_named(value);
            if (!read.period) return fail(fmt::format("--per takes day, week or month (got '{}')", value));
        } else if (option.name == "--warn-at") {
            auto value = TAVIX_TRY(cursor.value());
            read.warn_at = whole_percent(value);
            if (!read.warn_at) return fail(fmt::format("--warn-at must be a whole number (got '{}')", value));
        } else {
            return fail(args::unknown_option(option.name));
        }
    }
    if (!read.amount) return fail("usage limit needs an amount and --per, or none (see --help)");
    // Compared before the number is parsed, since "none" is not one.
    if (*read.amount == "none") {
        if (read.period || read.warn_at) return fail("usage limit none takes no --per or --warn-at");
        // Success holding an empty request, which means removal and not failure.
        return std::optional<telemetry::usage::LimitRequest>{};
    }
    auto amount = dollars_of(*read.amount);
    if (!amount) return fail(fmt::format("the amount is a number of dollars (got '{}')", *read.amount));
    if (!read.period) return fail("usage limit needs --per day, week or month (see --help)");
    return std::optional<telemetry::usage::LimitRequest>{
        telemetry::usage::LimitRequest{*amount, read.period, read.warn_at}};
}

[[nodiscard]] std::expected<std::string, ExitError> set_limit(std::vector<std::string> words) {
    auto request = read_limit(std::move(words));
    if (!request) return std::unexpected(ExitError{request.error(), kExitUsage});
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return std::unexpected(ExitError{data_dir.error(), kExitFailed});
    auto outcome = telemetry::usage::set_limit_in(*data_dir, *request);
    if (!outcome) return std::unexpected(ExitError{outcome.error(), kExitFailed});
    // Storing the limit that is already set changes nothing, so analytics is neither set up nor
    // told.
    if (outcome->changed) {
        boot::init_sign_in_and_analytics(*data_dir, std::nullopt);
        telemetry::usage::usage_limit_changed(outcome->limit);
    }
    if (!outcome->limit) return std::string("No usage limit\n");
    const auto& limit = *outcome->limit;
    // Printed from the stored outcome, not from the words: "5 --per day" gives "$5.00 a day,
    // warning at 80%", the percentage being the default.
    return fmt::format("Usage limit: {} a {}, warning at {}%\n", telemetry::usage::money(limit.amount_usd),
                       telemetry::usage::period_word(limit.period),
                       limit.warn_at_percent.value_or(telemetry::usage::kDefaultWarnAtPercent));
}

} // namespace

int report(std::vector<std::string> args) {
    if (auto none = args::no_arguments("usage", args); !none) return output::fail_with(none.error(), kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);
    auto text = loops::output_in(*data_dir, {"usage"});
    if (!text) return output::fail_with(text.error(), kExitFailed);
    return output::finish(*text);
}

int limit(std::vector<std::string> args) {
    auto result = set_limit(std::move(args));
    // Runs after failures too, and before the result is written.
    telemetry::flush_blocking(kFlushWait);
    return output::finish(result);
}

} // namespace tavix::studio::cli::subcommands::usage
