/*
 * Makes the access token of a served instance and checks it on requests. The head check and the
 * guarded handler both extract the token the same way and compare it with the expected one; a
 * mismatch is answered 401. A request that passes reaches its route with an Answer, which swaps
 * the route's own Set-Cookie headers for the filter's cookie before it hands over to the wrapped
 * reply.
 */
#include "studio/server/auth.hpp"

#include "common/crypto/crypto.hpp"
#include "common/http/message.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace tavix::studio::server::auth {
namespace {

// Accepts tab and 0x20 to 0x7e. A header with any other byte counts as absent, so the search moves
// on to the next source.
bool printable(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7e);
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The pieces of `text` between `sep`, in order.
template <typename F> std::optional<std::string> first_piece(std::string_view text, char sep, F&& take) {
    while (true) {
        const auto at = text.find(sep);
        // The last piece is offered too, since substr with npos takes the rest. For "a=1&token=x"
        // take sees "a=1", then "token=x".
        if (auto got = take(text.substr(0, at))) return got;
        if (at == std::string_view::npos) return std::nullopt;
        text.remove_prefix(at + 1);
    }
}

} // namespace

Result<std::string> generate() {
    auto hex = crypto::random_hex(32);
    if (!hex) return fail("secure random source is required for the token: " + hex.error());
    return std::move(*hex);
}

std::string cookie_name(std::uint16_t port) {
    return fmt::format("tavix_studio_token_{}", port);
}

std::optional<std::string> presented(const http::Request& request, std::uint16_t port) {
    // A bearer header ends the search even if its token turns out wrong; query and cookie are not
    // tried after it.
    if (auto header = request.header("authorization"); header && printable(*header) && header->starts_with("Bearer "))
        return std::string(header->substr(7));
    if (const auto query = request.query(); !query.empty() || request.target.find('?') != std::string::npos) {
        auto got = first_piece(query, '&', [](std::string_view piece) -> std::optional<std::string> {
            // The first token= piece wins, even an empty one, and the cookie is then not read.
            if (piece.starts_with("token=")) return std::string(piece.substr(6));
            return std::nullopt;
        });
        if (got) return got;
    }
    if (auto cookie = request.header("cookie"); cookie && printable(*cookie)) {
        const std::string prefix = cookie_name(port) + "=";
        return first_piece(*cookie, ';', [&](std::string_view piece) -> std::optional<std::string> {
            // Browsers separate cookies with "; ", so every piece after the first starts with a
            // space.
            piece = trim(piece);
            if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
            return std::nullopt;
        });
    }
    return std::nullopt;
}

bool same_token(std::string_view presented, std::string_view expected) {
    if (presented.size() != expected.size()) return false;
    // Collects the differing bits of all positions: 'a' against 'b' leaves 0x03, and no later byte
    // can clear it.
    unsigned char joined = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        joined |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i]);
    return joined == 0;
}

void Answer::send(http::Response response) && {
    if (cookie_) {
        // Header names compare without regard to case, so a route's "set-cookie" goes as well and
        // exactly one remains.
        std::erase_if(response.headers, [](const http::Header& h) { return http::iequals(h.name, "set-cookie"); });
        response.headers.push_back(*cookie_);
    }
    std::move(reply_).send(std::move(response));
}

std::shared_ptr<http::Stream> Answer::stream(int status, http::Headers headers) && {
    if (cookie_) {
        std::erase_if(headers, [](const http::Header& h) { return http::iequals(h.name, "set-cookie"); });
        headers.push_back(*cookie_);
    }
    return std::move(reply_).stream(status, std::move(headers));
}

http::HeadCheck head_check(std::string expected, std::uint16_t port) {
    return [expected = std::move(expected), port](const http::Request& head) -> std::optional<http::Response> {
        auto token = presented(head, port);
        if (token && same_token(*token, expected)) return std::nullopt;
        return http::Response{401, {}, ""};
    };
}

http::Handler guard(std::optional<std::string> expected, std::uint16_t port, Route next) {
    // Without a token the Answer gets no cookie and leaves the route's headers as they are.
    if (!expected) {
        return [next = std::move(next)](http::Request request, http::Reply reply) {
            next(std::move(request), Answer(std::move(reply), std::nullopt));
        };
    }
    http::Header cookie{"Set-Cookie", fmt::format("{}={}; Path=/; SameSite=Strict", cookie_name(port), *expected)};
    return [expected = *expected, cookie = std::move(cookie), next = std::move(next), port](http::Request request,
                                                                                            http::Reply reply) {
        auto token = presented(request, port);
        if (!token || !same_token(*token, expected)) {
            std::move(reply).send(http::Response{401, {}, ""});
            return;
        }
        // The cookie is copied, not moved, because this handler serves many requests.
        next(std::move(request), Answer(std::move(reply), cookie));
    };
}

} // namespace tavix::studio::server::auth
