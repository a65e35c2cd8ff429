#pragma once
// The browser page of a served instance, as the instance registry records it.
#include "common/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {

// Matches every address under one origin (scheme, host and port; url::origin's rules).
struct OriginPattern {
    std::string origin; // "http://127.0.0.1:4321"

    bool matches(std::string_view url) const;
    std::string text() const { return origin + "/*"; }
};

struct Page {
    std::string address;
    std::optional<std::string> token;

    // The address with the query parameter `token` set to the access token, when there is one.
    [[nodiscard]] Result<std::string> link() const;
    // None when the address does not parse as a URL with a host.
    std::optional<OriginPattern> origin_pattern() const;
};

} // namespace tavix::studio
