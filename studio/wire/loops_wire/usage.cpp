/*
 * Adds up call counts without wrapping and renders usage values as diagnostic text. The standing's
 * text is built from the period's and the float's, and the float switches between plain and
 * exponent form by size.
 */
#include "studio/wire/loops_wire/usage.hpp"

#include "common/json/number.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tavix::studio::loops_wire {

namespace {

// Compares with the room left, since into + more could itself wrap: with into 2 below the maximum,
// adding 5 finds 5 > 2 and stores the maximum.
void add_saturating(std::uint64_t& into, std::uint64_t more) {
    if (more > std::numeric_limits<std::uint64_t>::max() - into)
        into = std::numeric_limits<std::uint64_t>::max();
    else
        into += more;
}

} // namespace

CallUsage& CallUsage::operator+=(const CallUsage& other) {
    add_saturating(calls, other.calls);
    add_saturating(input, other.input);
    add_saturating(output, other.output);
    add_saturating(cache_read, other.cache_read);
    add_saturating(cache_write, other.cache_write);
    add_saturating(reasoning, other.reasoning);
    cost_usd += other.cost_usd;
    return *this;
}

std::string_view debug_text(UsagePeriod period) {
    switch (period) {
    case UsagePeriod::Day:
        return "Day";
    case UsagePeriod::Week:
        return "Week";
    case UsagePeriod::Month:
        return "Month";
    }
    // Reached only by a value outside the enum; without it the function could end with no return
    // value, which is undefined.
    return "Day";
}

std::string debug_f64(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(v);
    // Zero is tested apart because its magnitude lies below 1e-4.
    if (v == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) return json::format_f64(v);
    // Exponent form: the shortest digits, "1e-5", "1.5e16".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    auto exp_text = sci.substr(e_at + 1);
    // to_chars writes "1.5e+16" and "1e-05", but from_chars takes no leading plus. Reading the
    // exponent as an int also drops its padding zero, giving 16 and -5.
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    return fmt::format("{}e{}", mantissa, exponent);
}

std::string debug_text(const UsageStanding& standing) {
    return fmt::format("UsageStanding {{ spent_usd: {}, amount_usd: {}, period: {} }}", debug_f64(standing.spent_usd),
                       debug_f64(standing.amount_usd), debug_text(standing.period));
}

} // namespace tavix::studio::loops_wire
