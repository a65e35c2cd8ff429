#include "common/url/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace tavix::url {
namespace {

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_default_port(std::string_view scheme, unsigned port) {
    return ((scheme == "http" || scheme == "ws") && port == 80) ||
           ((scheme == "https" || scheme == "wss") && port == 443);
}

} // namespace

std::optional<std::string> origin(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
    const std::string scheme = lowercase(parsed->scheme());
    std::string out = fmt::format("{}://{}", scheme, lowercase(parsed->encoded_host()));
    const std::string_view port = parsed->port();
    if (port.empty()) return out;
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number > 65535) return std::nullopt;
    if (!is_default_port(scheme, number)) out += fmt::format(":{}", number);
    return out;
}

bool same_origin(std::string_view url, std::string_view expected) {
    auto o = origin(url);
    return o && *o == expected;
}

std::string percent_encode(std::string_view bytes) {
    return boost::urls::encode(bytes, boost::urls::unreserved_chars);
}

Result<std::string> percent_decode(std::string_view text) {
    auto checked = boost::urls::make_pct_string_view(text);
    if (!checked) return fail(fmt::format("invalid percent-encoding: {}", text));
    return checked->decode();
}

Status validate(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(fmt::format("{}: {}", text, parsed.error().message()));
    return {};
}

Result<std::string> with_query_parameter(std::string_view text, std::string_view name, std::string_view value) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(fmt::format("{}: {}", text, parsed.error().message()));
    boost::urls::url url(*parsed);
    url.params().set(name, value);
    return std::string(url.buffer());
}

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed || !parsed->has_query()) return std::nullopt;
    for (const auto& param : parsed->params()) {
        if (param.key == name) return param.has_value ? std::string(param.value) : std::string();
    }
    return std::nullopt;
}

} // namespace tavix::url
