#pragma once
// Semantic versions (2.0.0): parsing and precedence, with build metadata as the last
// tie-break so that the order is total.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::update::semver {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;   // dot-separated identifiers after "-"
    std::vector<std::string> build; // dot-separated identifiers after "+"
};

// None for anything that is not exactly MAJOR.MINOR.PATCH[-PRE][+BUILD] (no leading zeros in
// numbers, no empty identifiers, no "v" prefix).
std::optional<Version> parse(std::string_view text);

// <0, 0, >0.
int compare(const Version& a, const Version& b);

// Both parse and a is greater; false when either does not parse.
bool is_newer(std::string_view candidate, std::string_view own);

} // namespace tavix::studio::update::semver
