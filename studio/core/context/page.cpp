/*
 * Answers questions about a served page's address through the url helpers, which hold the parsing
 * rules.
 */
#include "studio/core/context/page.hpp"

#include "common/url/url.hpp"

namespace tavix::studio {

bool OriginPattern::matches(std::string_view address) const {
    return url::same_origin(address, origin);
}

Result<std::string> Page::link() const {
    if (token) return url::with_query_parameter(address, "token", *token);
    // Without a token the address comes back unchanged, but only after it validates.
    TAVIX_TRY_VOID(url::validate(address));
    return address;
}

std::optional<OriginPattern> Page::origin_pattern() const {
    auto origin = url::origin(address);
    if (!origin) return std::nullopt;
    return OriginPattern{*origin};
}

} // namespace tavix::studio
