/*
 * Writes a finite double as JSON text. std::to_chars supplies the shortest digits and the
 * exponent, and format_f64 then places the decimal point itself, choosing between fixed and
 * scientific form.
 */
#include "common/json/number.hpp"

#include "common/check.hpp"

#include <charconv>
#include <cmath>

namespace tavix::json {

namespace {

void append_exponent(std::string& out, int e) {
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, e);
    out.append(buf, r.ptr);
}

} // namespace

std::string format_f64(double v) {
    TAVIX_CHECK(std::isfinite(v));
    std::string out;
    // signbit also sees the sign of -0.0, which v < 0 would miss; the digits below come from the
    // absolute value.
    if (std::signbit(v)) out += '-';
    if (v == 0) {
        out += "0.0";
        return out;
    }
    // The shortest digits that read back as v, as "d.ddde±x".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    TAVIX_CHECK(r.ec == std::errc{});
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e_at = sci.find('e');
    TAVIX_CHECK(e_at != std::string_view::npos);
    char digits[24];
    int length = 0;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits[length++] = c;
    int x = 0;
    auto exp_text = sci.substr(e_at + 1);
    // std::from_chars does not accept a leading plus sign.
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), x);

    // The value is 0.digits x 10^kk, and digits x 10^k.
    const int kk = x + 1;
    const int k = kk - length;
    std::string_view d(digits, static_cast<std::size_t>(length));
    // 1e15 has kk = 16 and is written in full with ".0"; 1e16 has kk = 17 and becomes "1e16".
    // 1234.5 has kk = 4 and k = -1, so the next branch puts the point after four digits.
    if (0 <= k && kk <= 16) {
        out += d;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += d.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // 0.00015 has x = -4 and kk = -3, which puts three zeros before 15; from kk = -5 down the
        // scientific form takes over.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d;
    } else if (length == 1) {
        out += d;
        out += 'e';
        append_exponent(out, kk - 1);
    } else {
        out += d[0];
        out += '.';
        out += d.substr(1);
        out += 'e';
        append_exponent(out, kk - 1);
    }
    return out;
}

} // namespace tavix::json
