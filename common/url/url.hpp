#pragma once
// URL pieces on Boost.URL (which only the .cpp includes): origins and percent-encoding.
#include "common/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::url {

// The origin of an absolute URL: "scheme://host" with ":port" unless the port is the
// scheme's default (80 for http and ws, 443 for https and wss) or empty. Scheme and host are
// lowercased and user information is left out, as browsers compare origins. None when the
// text is not an absolute URL with an authority and a non-empty host ("about:blank",
// "file:///x", "http://"), when it does not parse, or when its port exceeds 65535.
std::optional<std::string> origin(std::string_view url);

// Whether `url` belongs to `origin` (a text origin() gave).
bool same_origin(std::string_view url, std::string_view origin);

// Every byte outside RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~")
// becomes "%XX" with uppercase digits.
std::string percent_encode(std::string_view bytes);

// "%XX" escapes become their bytes; "+" stays "+". Error for a "%" not followed by two
// hexadecimal digits: "invalid percent-encoding: {text}".
[[nodiscard]] Result<std::string> percent_decode(std::string_view text);

// Whether the text is an absolute URL (RFC 3986). Error: "{url}: {reason}".
[[nodiscard]] Status validate(std::string_view url);

// `url` with the query parameter `name` set to `value` (replacing every parameter of that
// name, appended when there was none), percent-encoded as needed. Error when the text does
// not parse as a URL: "{url}: {reason}".
[[nodiscard]] Result<std::string> with_query_parameter(std::string_view url, std::string_view name,
                                                       std::string_view value);

// The decoded value of the first parameter called `name` in the query of a request target
// ("/path?a=1&token=x"); "+" in the query reads as a space, as forms send it. None when the
// target does not parse, has no query or no such parameter.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

} // namespace tavix::url
