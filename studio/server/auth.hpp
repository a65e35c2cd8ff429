#pragma once
// The access token of a served instance and the filter in front of every route. The token
// reaches the user inside the printed address (?token=); the page then sends it as a bearer
// header, and the filter hands it back as a cookie so that a reload without the token works.
#include "common/expected.hpp"
#include "common/http/server.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::server::auth {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

// 32 random bytes as 64 lower-case hexadecimal digits. Error: "secure random source is
// required for the token: <reason>".
[[nodiscard]] Result<std::string> generate();

// Cookies are scoped to the host, not the port: each port gets a cookie of its own, so two
// instances on one machine never overwrite each other's.
std::string cookie_name(std::uint16_t port);

// The token a request presents: the "Bearer " header first, then the query's `token`, then
// the port's cookie; none when no source yields one.
std::optional<std::string> presented(const http::Request& request, std::uint16_t port);

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool same_token(std::string_view presented, std::string_view expected);

// How a route behind the filter answers: like http::Reply, with the filter's cookie put on
// whatever it answers.
class Answer {
public:
    Answer(http::Reply reply, std::optional<http::Header> cookie)
        : reply_(std::move(reply)), cookie_(std::move(cookie)) {}
    void send(http::Response response) &&;
    std::shared_ptr<http::Stream> stream(int status, http::Headers headers) &&;
    // As http::Reply::on_departure, on_half_close and departer.
    void on_departure(std::function<void()> callback) { reply_.on_departure(std::move(callback)); }
    void on_half_close(std::function<bool()> leave) { reply_.on_half_close(std::move(leave)); }
    std::function<void()> departer() const { return reply_.departer(); }

private:
    http::Reply reply_;
    std::optional<http::Header> cookie_;
};

using Route = std::function<void(http::Request, Answer)>;

// The same token rules on a request's head, before anything of its body is read or held: a
// request without the right token is answered 401 with an empty body, and its connection
// closes. Installed in the server's options when a token is expected.
http::HeadCheck head_check(std::string expected, std::uint16_t port);

// The filter in front of `next`: without an expected token every request passes unchanged
// and no cookie is added; otherwise a request without the right token answers 401 with an
// empty body, and every other answer carries the cookie.
http::Handler guard(std::optional<std::string> expected, std::uint16_t port, Route next);

} // namespace tavix::studio::server::auth
