/*
 * Checks how Router picks a handler by method and target, over real connections to a running
 * server. Each handler answers with its own name, a bar and the request's path tail, so a body
 * shows both which route ran and what its prefix left over. One table covers exact, prefix and
 * whole-target routes with their 404 and 405 refusals; the second test adds a fallback.
 */
#include "common/http/router.hpp"

#include "common/http/tests/http_client.hpp"

#include <gtest/gtest.h>

namespace tavix::http {
namespace {

Handler says(std::string what) {
    // Holds its own copy of the name, because it runs long after says has returned.
    return answer_with([what](const Request& r) { return Response::text(200, what + "|" + r.path_tail); });
}

TEST(Router, RoutesByMethodAndTargetWithStandardRefusals) {
    Router router;
    router.on("GET", "/api/events", says("events"))
        .on("POST", "/api/events", says("post-events"))
        .on_prefix("POST", "/api/invoke/", says("invoke"))
        .on_target(std::string(Router::kAnyMethod), "/oracle/step?id=1", says("oracle"))
        .on("GET", "/", says("index"));
    auto server = Server::start({}, router.handler());
    ASSERT_TRUE(server) << server.error();
    const std::uint16_t port = (*server)->port();

    struct Case {
        std::string_view request; // method and target
        int status;
        std::string_view body;
        std::string_view allow = {};
    };
    // Plain routes ignore the query, but a whole-target route compares it as text, so "id=01"
    // misses "id=1". A known path with the wrong method gives 405 and lists the methods it has.
    // The prefix needs its final slash, and "%2F" in the tail stays encoded.
    const Case cases[] = {
        {"GET /api/events", 200, "events|"},
        {"GET /api/events?since=4", 200, "events|"},
        {"POST /api/events", 200, "post-events|"},
        {"DELETE /api/events", 405, "method not allowed\n", "GET, POST"},
        {"POST /api/invoke/open_workspace", 200, "invoke|open_workspace"},
        {"POST /api/invoke/a%2Fb?x=1", 200, "invoke|a%2Fb"},
        {"POST /api/invoke/", 200, "invoke|"},
        {"GET /api/invoke/x", 405, "method not allowed\n", "POST"},
        {"POST /api/invoke", 404, "not found\n"},
        {"BREW /oracle/step?id=1", 200, "oracle|"},
        {"GET /oracle/step?id=1", 200, "oracle|"},
        {"GET /oracle/step?id=01", 404, "not found\n"},
        {"GET /oracle/step", 404, "not found\n"},
        {"GET /", 200, "index|"},
        {"GET /API/EVENTS", 404, "not found\n"},
        {"GET /missing", 404, "not found\n"},
    };
    for (const auto& c : cases) {
        test::RawConnection raw(port);
        ASSERT_TRUE(raw.send(std::string(c.request) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"));
        const std::string response = raw.read_response();
        EXPECT_EQ(test::status_of(response), c.status) << c.request << "\n" << response;
        EXPECT_EQ(test::body_of(response), c.body) << c.request;
        if (!c.allow.empty()) {
            EXPECT_NE(response.find("\r\nAllow: " + std::string(c.allow) + "\r\n"), std::string::npos) << response;
        }
    }
}

TEST(Router, AFallbackAnswersWhatNoRouteMatches) {
    Router router;
    router.on("GET", "/known", says("known")).otherwise(says("files"));
    auto server = Server::start({}, router.handler());
    ASSERT_TRUE(server) << server.error();
    test::Client client;
    EXPECT_EQ(client.fetch((*server)->base_url() + "/assets/app.js").body, "files|");
    EXPECT_EQ(client.fetch((*server)->base_url() + "/known").body, "known|");
    test::FetchOptions post;
    post.method = "POST";
    // The path is known, so the wrong method gets 405 and does not reach the fallback.
    EXPECT_EQ(client.fetch((*server)->base_url() + "/known", post).status, 405);
}

} // namespace
} // namespace tavix::http
