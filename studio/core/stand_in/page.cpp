/*
 * Reduces addresses to scheme, host and port so that two URLs can be compared by origin, and
 * builds a page's link with its token added.
 */
#include "studio/core/stand_in/page.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

namespace tavix::studio {

std::optional<std::string> origin_of(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) return std::nullopt;
    std::string origin = fmt::format("{}://{}", std::string(parsed->scheme()), std::string(parsed->encoded_host()));
    const bool default_port = (parsed->scheme() == "http" && parsed->port() == "80") ||
                              (parsed->scheme() == "https" && parsed->port() == "443");
    if (parsed->has_port() && !parsed->port().empty() && !default_port) origin += ":" + std::string(parsed->port());
    return origin;
}

bool OriginPattern::matches(std::string_view url) const {
    auto o = origin_of(url);
    // An address that gives no origin matches nothing.
    return o && *o == origin;
}

Result<std::string> Page::link() const {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return fail(fmt::format("{}: {}", address, parsed.error().message()));
    boost::urls::url url(*parsed);
    // set() replaces a token already in the query instead of adding a second one.
    if (token) url.params().set("token", *token);
    return std::string(url.buffer());
}

std::optional<OriginPattern> Page::origin_pattern() const {
    auto origin = origin_of(address);
    if (!origin) return std::nullopt;
    return OriginPattern{*origin};
}

} // namespace tavix::studio
