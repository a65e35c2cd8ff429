/*
 * Runs the e-mail code sign-in against a fake account service and checks both what is sent and how
 * each reply is worded for the user. Service starts the server and points the environment variable
 * at it; a test sets the reply, calls email_start or email_login, then inspects the recorded
 * requests. email_login also touches process-wide state, the held identity and LOGIN_IN_FLIGHT, so
 * the tests clear or check these.
 */
#include "studio/core/auth/email.hpp"

#include "studio/core/auth/attempt.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/auth/tests/recording_sink.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::auth {
namespace {

using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::ScopedEnv;

// Ending that email_login adds to some failures; the code request's service errors are expected
// without it.
constexpr std::string_view kOnline = " \u2014 try again once you're online";

// Member order matters: the server's handler reads reply, and base needs the server's address. The
// handler captures `this`, so a Service must stay where it was built. It reads reply per request,
// which lets a test set the answer after construction.
struct Service {
    HttpReply reply;
    FakeHttpServer server{[this](const HttpRequest&) { return reply; }};
    ScopedEnv base{"TAVIX_STUDIO_ACCOUNT_SERVICE", server.base_url()};
};

HttpReply answer(int status, std::string reason, std::string body) {
    return HttpReply{status, std::move(reason), {{"Content-Type", "application/json"}}, std::move(body), false};
}

TEST(EmailCode, CodeRequestAnswers) {
    struct Case {
        HttpReply reply;
        std::optional<std::string> failure;
    };
    // A string "reason" is preferred to "error". A reason of another type does not fall back to
    // "error": {"reason":5,"error":"E"} gives the status line. An empty body is fine on success.
    const std::vector<Case> cases = {
        {answer(200, "OK", ""), std::nullopt},
        {answer(204, "No Content", ""), std::nullopt},
        {answer(429, "Too Many Requests", "{}"), "Too many codes asked for \u2014 wait a minute and try again."},
        {answer(400, "Bad Request", R"({"reason":"R","error":"E"})"), "R"},
        {answer(400, "Bad Request", R"({"error":"E"})"), "E"},
        {answer(400, "Bad Request", R"({"reason":5,"error":"E"})"), "access service error (400 Bad Request)"},
        {answer(500, "Internal Server Error", "<html></html>"), "access service error (500 Internal Server Error)"},
    };
    for (const auto& c : cases) {
        Service service;
        service.reply = c.reply;
        auto sent = email_start(DemoBypass{}, "  Ann@Example.COM ");
        if (!c.failure) {
            EXPECT_TRUE(sent) << c.reply.status << ": " << sent.error();
        } else {
            ASSERT_FALSE(sent) << c.reply.status;
            EXPECT_EQ(sent.error(), *c.failure);
        }
        // A fresh Service per case makes this count cover one call, so a silent retry would fail
        // the test.
        ASSERT_EQ(service.server.requests().size(), 1u);
        const auto request = service.server.requests()[0];
        EXPECT_EQ(request.target, "/email/start");
        EXPECT_EQ(request.headers.at("content-type"), "application/json");
        // The address given had outer spaces and capitals; the service must receive the normalized
        // form.
        EXPECT_EQ(request.body, R"({"email":"ann@example.com"})");
    }
}

TEST(EmailCode, ConfirmationAnswers) {
    struct Case {
        HttpReply reply;
        std::optional<std::string> failure; // none: signed in
    };
    const std::string capacity = "Tavix Studio sign-in is momentarily at capacity \u2014 try again shortly";
    // The four capacity replies carry "x", which is not JSON, so the status alone must decide. For
    // 500 the HTML body fails to parse and that is what gets reported. The 599 case shows that the
    // phrase comes from the number: the server's own "Odd" is not repeated.
    const std::vector<Case> cases = {
        {answer(200, "OK", "{}"), std::nullopt},
        {answer(429, "Too Many Requests", "x"), capacity},
        {answer(502, "Bad Gateway", "x"), capacity},
        {answer(503, "Service Unavailable", "x"), capacity},
        {answer(504, "Gateway Timeout", "x"), capacity},
        {answer(401, "Unauthorized", R"({"error":"wrong code"})"), "wrong code"},
        {answer(401, "Unauthorized", "{}"), "not signed in"},
        {answer(500, "Internal Server Error", "<html></html>"), "unexpected access reply: "},
        {answer(418, "I'm a teapot", "{}"), "access service error (418 I'm a teapot)" + std::string(kOnline)},
        {answer(422, "Unprocessable Entity", "{}"),
         "access service error (422 Unprocessable Entity)" + std::string(kOnline)},
        {answer(599, "Odd", "{}"), "access service error (599 <unknown status code>)" + std::string(kOnline)},
    };
    for (const auto& c : cases) {
        (void)forget_identity();
        // The identity was dropped just before this, so that a success in an earlier case cannot
        // satisfy or spoil the checks below.
        Service service;
        service.reply = c.reply;
        testing::RecordingSink sink;
        auto signed_in = email_login(sink, " Ann@Example.com", "  12 34\n", true);
        if (!c.failure) {
            ASSERT_TRUE(signed_in) << signed_in.error();
            EXPECT_EQ(json::to_json(*signed_in).value()["email"], "ann@example.com");
            ASSERT_TRUE(identity());
            EXPECT_EQ(identity()->sub, "email:ann@example.com");
            // The page is told of the new status before the sign-in is announced.
            EXPECT_EQ(sink.calls(), (std::vector<std::string>{"changed", "signed_in"}));
        } else {
            ASSERT_FALSE(signed_in) << c.reply.status;
            // Compared as a prefix, because a parse failure goes on with detail that the table
            // leaves out.
            EXPECT_TRUE(signed_in.error().starts_with(*c.failure)) << signed_in.error();
            EXPECT_FALSE(identity());
        }
        ASSERT_EQ(service.server.requests().size(), 1u);
        EXPECT_EQ(service.server.requests()[0].target, "/email/verify");
        // The typed code "  12 34\n" loses its outer space only; the inner one is sent as typed.
        EXPECT_EQ(service.server.requests()[0].body,
                  R"({"code":"12 34","email":"ann@example.com","terms_accepted":true})");
        // The in-flight guard must be released on failure as well as on success, or the next case
        // would be refused.
        EXPECT_FALSE(LOGIN_IN_FLIGHT.load());
    }
}

TEST(EmailCode, UnreachableServiceAndStalledServiceEndAtTheLimit) {
    Service stalled;
    stalled.reply.hang = true;
    // The 200 ms limit replaces the default so that a hanging reply ends the call quickly;
    // email_login gets the same limit below.
    auto start = email_start(DemoBypass{}, "a@x.io", std::chrono::milliseconds(200));
    ASSERT_FALSE(start);
    EXPECT_TRUE(start.error().starts_with("could not reach the access service: ")) << start.error();
    testing::RecordingSink sink;
    auto login = email_login(sink, "a@x.io", "1", true, std::chrono::milliseconds(200));
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().starts_with("could not reach the access service: ")) << login.error();
    EXPECT_TRUE(login.error().ends_with(kOnline)) << login.error();
}

TEST(EmailCode, RefusalsBeforeAnyRequest) {
    Service service;
    testing::RecordingSink sink;
    auto bad = email_start(DemoBypass{}, "nobody");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kInvalidEmail);
    auto terms = email_login(sink, "a@x.io", "1", false);
    ASSERT_FALSE(terms);
    EXPECT_EQ(terms.error(), kAcceptTerms);
    // Named so that the guard lives to the end of the test; as a temporary it would be released at
    // once and the login below would go ahead.
    auto held = begin_sign_in(sink, true);
    ASSERT_TRUE(held);
    auto busy = email_login(sink, "a@x.io", "1", true);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), kAlreadyInProgress);
    // Covers all three refusals: a malformed address, unaccepted terms and an attempt in flight
    // are settled before the service is contacted.
    EXPECT_TRUE(service.server.requests().empty());
}

TEST(EmailCode, DemonstrationSendsNothing) {
    Service service;
    testing::RecordingSink sink;
    sink.demo_bypass().turn_on();
    EXPECT_TRUE(email_start(sink.demo_bypass(), ""));
    // The empty address, the empty code and the unaccepted terms would each be a reason to refuse;
    // with the bypass on, none of them is.
    auto login = email_login(sink, "", "", false);
    ASSERT_TRUE(login);
    EXPECT_EQ(json::to_json(*login).value()["name"], "Sample User");
    EXPECT_TRUE(service.server.requests().empty());
}

} // namespace
} // namespace tavix::studio::auth
