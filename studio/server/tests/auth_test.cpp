/*
 * Tests the access token from its text form up to its effect on a running server. The first tests
 * call generate(), presented() and same_token() directly. The filter tests start a real HTTP
 * server whose route is wrapped by guard(), and the last one also installs head_check(), which
 * decides before the body arrives. Port 7001 is passed in throughout, because the cookie name
 * depends on it.
 */
#include "studio/server/auth.hpp"

#include "common/http/tests/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tavix::studio::server::auth {
namespace {

const std::string kToken(64, 'a');
// Differs from kToken in the last byte only, so a comparison that looked at just a prefix would
// take the two for equal.
const std::string kOther = std::string(63, 'a') + "b";

http::Request request(std::string target, http::Headers headers = {}) {
    http::Request r;
    r.method = "GET";
    r.target = std::move(target);
    r.headers = std::move(headers);
    return r;
}

TEST(AccessToken, IsSixtyFourLowerCaseHexDigitsAndNewEachTime) {
    auto a = generate();
    auto b = generate();
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(AccessToken, PresentedTokenComesFromTheFirstSourceThatYieldsOne) {
    struct Case {
        const char* what;
        std::string target;
        http::Headers headers;
        std::optional<std::string> want;
    };
    const std::string cookie = cookie_name(7001);
    // Order matters here: the first source that presents a value settles the result, even when a
    // later one holds the right token. "Bearer x" therefore gives "x" although query and cookie
    // both carry kToken, whereas "Basic abc" presents nothing and the query is read next. An empty
    // bearer value gives an empty string, which is distinct from no token at all.
    const std::vector<Case> cases = {
        {"bearer header", "/", {{"Authorization", "Bearer " + kToken}}, kToken},
        {"bearer wins over query and cookie",
         "/?token=" + kToken,
         {{"authorization", "Bearer x"}, {"Cookie", cookie + "=" + kToken}},
         "x"},
        {"other scheme falls through to the query", "/?token=" + kToken, {{"Authorization", "Basic abc"}}, kToken},
        {"lower-case scheme word presents nothing", "/", {{"Authorization", "bearer " + kToken}}, std::nullopt},
        {"query piece in the middle", "/x?a=1&token=" + kToken + "&b=2", {}, kToken},
        {"query value is taken literally", "/?token=%61", {}, "%61"},
        {"cookie after another, spaces around",
         "/",
         {{"Cookie", "other=1;  " + cookie + "=" + kToken + " ; z=2"}},
         kToken},
        {"another port's cookie is not ours", "/", {{"Cookie", cookie_name(7000) + "=" + kToken}}, std::nullopt},
        {"the old shared cookie name is not read", "/", {{"Cookie", "tavix_studio_token=" + kToken}}, std::nullopt},
        {"empty bearer", "/", {{"Authorization", "Bearer "}}, ""},
        {"bearer with a control byte is skipped", "/?token=q", {{"Authorization", "Bearer a\x01"}}, "q"},
        {"nothing", "/", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(presented(request(c.target, c.headers), 7001), c.want) << c.what;
}

TEST(AccessToken, ComparisonNeedsEqualLengthAndBytes) {
    EXPECT_TRUE(same_token(kToken, kToken));
    EXPECT_FALSE(same_token(kOther, kToken));
    // The mismatch sits in the first byte here and in the last byte above; the next two cases
    // differ in length.
    EXPECT_FALSE(same_token("b" + kToken.substr(1), kToken));
    EXPECT_FALSE(same_token("", kToken));
    EXPECT_FALSE(same_token(kToken + "a", kToken));
}

http::test::FetchOptions headers_only(http::Headers headers) {
    http::test::FetchOptions o;
    o.headers = std::move(headers);
    return o;
}

struct Served {
    std::unique_ptr<http::Server> server;
    std::string base;
};

// Starts a server whose route echoes the request path. The returned struct owns the server, so it
// must outlive the requests made against base. The 7001 given to guard() is independent of the
// port the server reports, which lets the tests spell out the cookie name.
Served serve(std::optional<std::string> token) {
    auto route = [](http::Request request, Answer answer) {
        // The route sets a cookie of its own, so a test can tell the guard's cookie from the one
        // the route sent.
        std::move(answer).send(
            http::Response::text(200, "ok " + std::string(request.path())).with_header("Set-Cookie", "route=1"));
    };
    auto started = http::Server::start(http::Options{}, guard(std::move(token), 7001, route));
    EXPECT_TRUE(started) << started.error();
    Served s{std::move(*started), ""};
    s.base = s.server->base_url();
    return s;
}

std::optional<std::string> header(const http::test::Fetched& f, std::string_view name) {
    if (auto v = http::find_header(f.headers, name)) return std::string(*v);
    return std::nullopt;
}

TEST(AccessTokenFilter, RefusesEveryPathWithoutTheTokenAndSetsThePortsCookie) {
    auto s = serve(kToken);
    http::test::Client client;
    for (const char* path : {"/", "/index.html", "/api/events", "/api/invoke/features"}) {
        auto refused = client.fetch(s.base + path);
        EXPECT_EQ(refused.status, 401) << path;
        EXPECT_EQ(refused.body, "") << path;
        EXPECT_FALSE(header(refused, "www-authenticate")) << path;
    }
    // The right token in the query does not rescue a wrong bearer header, since only the first
    // presented value is compared.
    auto wrong = client.fetch(s.base + "/?token=" + kToken, headers_only({{"Authorization", "Bearer " + kOther}}));
    EXPECT_EQ(wrong.status, 401);

    auto passed = client.fetch(s.base + "/x", headers_only({{"Authorization", "Bearer " + kToken}}));
    EXPECT_EQ(passed.status, 200);
    EXPECT_EQ(passed.body, "ok /x");
    // A request that passes by header gets the token back as a cookie, and the request below shows
    // that this cookie is enough by itself.
    EXPECT_EQ(header(passed, "set-cookie"), "tavix_studio_token_7001=" + kToken + "; Path=/; SameSite=Strict");

    auto by_cookie = client.fetch(s.base + "/y", headers_only({{"Cookie", "tavix_studio_token_7001=" + kToken}}));
    EXPECT_EQ(by_cookie.status, 200);
}

TEST(AccessTokenFilter, WithoutATokenEverythingPassesAndNoCookieIsAdded) {
    auto s = serve(std::nullopt);
    http::test::Client client;
    auto passed = client.fetch(s.base + "/");
    EXPECT_EQ(passed.status, 200);
    // With no token configured, the route's own cookie is the one found, where the token case
    // above finds the guard's.
    EXPECT_EQ(header(passed, "set-cookie"), "route=1");
}

TEST(AccessTokenFilter, OnTheHeadARequestWithoutTheTokenIsRefusedBeforeItsBody) {
    std::atomic<int> routed{0};
    http::Options options;
    // The head check and the guard get the same token and port, so both judge a request alike.
    options.head_check = head_check(kToken, 7001);
    auto started = http::Server::start(options, guard(kToken, 7001, [&](http::Request request, Answer answer) {
                                           ++routed;
                                           std::move(answer).send(http::Response::text(200, request.body));
                                       }));
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    // Announces 4 MiB (4 << 20 = 4194304 bytes) and ends the head with the blank line. Each case's
    // head therefore stops after its last header line.
    const std::string announced = "Content-Length: 4194304\r\n\r\n";
    struct Case {
        std::string_view what;
        std::string head;
        bool passes;
    };
    const Case cases[] = {
        {"no token", "POST /api/invoke/features HTTP/1.1\r\nHost: h\r\n", false},
        {"a wrong bearer before the right query",
         "POST /api/invoke/features?token=" + kToken + " HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer " + kOther +
             "\r\n",
         false},
        {"the bearer", "POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer " + kToken + "\r\n", true},
        {"the query", "POST /x?a=1&token=" + kToken + " HTTP/1.1\r\nHost: h\r\n", true},
        {"the port's cookie", "POST /x HTTP/1.1\r\nHost: h\r\nCookie: a=b; tavix_studio_token_7001=" + kToken + "\r\n",
         true},
    };
    for (const auto& c : cases) {
        // Every case needs its own connection, because a refusal ends with the server closing it.
        http::test::RawConnection raw(server.port());
        ASSERT_TRUE(raw.send(c.head + announced)) << c.what;
        if (!c.passes) {
            // Answered on the head: nothing of the announced body was sent.
            const std::string answer = raw.read_response();
            EXPECT_EQ(http::test::status_of(answer), 401) << c.what << "\n" << answer;
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.what << "\n" << answer;
            EXPECT_EQ(http::test::body_of(answer), "") << c.what;
            EXPECT_TRUE(raw.closed_by_server()) << c.what;
            continue;
        }
        // The body must be exactly as long as announced. The route echoes it, so the size check
        // below shows that all of it reached the handler.
        ASSERT_TRUE(raw.send(std::string(std::size_t{4} << 20, 'b'))) << c.what;
        const std::string answer = raw.read_response();
        EXPECT_EQ(http::test::status_of(answer), 200) << c.what;
        EXPECT_EQ(http::test::body_of(answer).size(), std::size_t{4} << 20) << c.what;
    }
    // Three of the five cases pass. A higher count would mean that a refused request had still
    // reached the route.
    EXPECT_EQ(routed.load(), 3);
}

} // namespace
} // namespace tavix::studio::server::auth
