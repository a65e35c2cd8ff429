/*
 * Parses semantic versions and orders them, so that the update check can tell whether an offered
 * release is higher than the running one. is_newer parses both texts and compares the numeric core
 * first, then the pre-release lists, then the build lists. Text that does not parse yields no
 * version, and so no answer of "newer".
 */
#include "studio/core/update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tavix::studio::update::semver {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number above the 64-bit range makes from_chars report an error, so the whole version is
    // refused instead of wrapping.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    for (;;) {
        auto dot = s.find('.');
        // Empty pieces are kept so that identifier_ok can refuse them: "a..b" gives "a", "", "b",
        // and an empty text gives one empty piece, which rules out "1.0.0-".
        out.emplace_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

bool identifier_ok(std::string_view id, bool pre) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    // A numeric pre-release identifier has no leading zeros; build metadata may.
    if (pre && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    return true;
}

int three_way(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1; // no leading zeros
        // At equal length the text order of digits is their numeric order, without the 64-bit
        // limit that number() has.
        int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (na != nb) return na ? -1 : 1; // numeric identifiers sort first
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (int c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // With equal leading identifiers the longer list is higher: "alpha.1" comes after "alpha".
    return three_way(a.size(), b.size());
}

} // namespace

std::optional<Version> parse(std::string_view text) {
    Version v;
    std::string_view core = text;
    // The build part is cut off first because it may contain a dash: "1.0.0+a-b" has no
    // pre-release. After that the first dash starts the pre-release, so "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = split(core.substr(plus + 1));
        core = core.substr(0, plus);
        for (const auto& id : v.build) {
            if (!identifier_ok(id, false)) return std::nullopt;
        }
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = split(core.substr(dash + 1));
        core = core.substr(0, dash);
        for (const auto& id : v.pre) {
            if (!identifier_ok(id, true)) return std::nullopt;
        }
    }
    auto parts = split(core);
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare(const Version& a, const Version& b) {
    if (int c = three_way(a.major, b.major)) return c;
    if (int c = three_way(a.minor, b.minor)) return c;
    if (int c = three_way(a.patch, b.patch)) return c;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1; // a release outranks its pre-releases
    if (int c = compare_lists(a.pre, b.pre)) return c;
    // Reached only when all else is equal; a missing build list is the shorter one, so "0.3.0"
    // ranks below "0.3.0+1".
    return compare_lists(a.build, b.build);
}

bool is_newer(std::string_view candidate, std::string_view own) {
    auto a = parse(candidate);
    auto b = parse(own);
    return a && b && compare(*a, *b) > 0;
}

} // namespace tavix::studio::update::semver
