/*
 * Runs the whole Google sign-in against a local fake token server, with the test itself playing
 * the browser. Flow points the endpoints and client settings at test values through environment
 * variables, starts login on a second thread, reads the announced address from the sink, and calls
 * the redirect address with a code and the attempt's state. The tests then inspect the address,
 * the token request, the saved file, the error texts and the captured log lines. Separate tests
 * cover cancelling, timing out, token decoding and the demonstration, which needs no server.
 */
#include "studio/core/auth/google.hpp"

#include "common/crypto/crypto.hpp"
#include "common/log.hpp"
#include "studio/core/auth/attempt.hpp"
#include "studio/core/auth/redirect.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/auth/tests/recording_sink.hpp"
#include "studio/core/http/client.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <mutex>

namespace tavix::studio::auth {
namespace {

using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::ScopedEnv;

// Joins a fixed first part, the claims as base64url JSON and a dummy signature with dots. The
// sign-in tests succeed with it, so the claims are accepted without a valid signature.
std::string id_token(const json::Json& claims) {
    return "eyJhbGciOiJub25lIn0." + crypto::base64url_encode(json::to_compact(claims)) + ".sig";
}

// With no question mark, find gives npos and adding 1 wraps to 0, so the whole string would be
// parsed as pairs.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& address) {
    return redirect::form_pairs(address.substr(address.find('?') + 1));
}

// The first match wins. A missing key and a key with an empty value both give "", so size or
// equality checks on the result also catch absence.
std::string pair_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return "";
}

// One Google sign-in against a token service that answers `reply`; the browser's part is
// played by a GET of the redirect address with the attempt's own state.
struct Flow {
    // The server must be declared before token_endpoint: members are built in declaration order,
    // and the endpoint's value is made from the server's base URL.
    FakeHttpServer token;
    ScopedEnv token_endpoint;
    ScopedEnv auth_endpoint{"TAVIX_STUDIO_OAUTH_AUTH_ENDPOINT", "https://accounts.example.test/o/oauth2/v2/auth"};
    ScopedEnv client_id{"TAVIX_STUDIO_OAUTH_CLIENT_ID", "123-abc.apps.example.test"};
    // The space in the secret makes the form encoding count: the value must come back unchanged
    // after encoding and parsing.
    ScopedEnv secret{"TAVIX_STUDIO_OAUTH_CLIENT_SECRET", "test-secret value"};
    testing::RecordingSink sink;

    explicit Flow(std::function<HttpReply(const HttpRequest&)> reply)
        : token(std::move(reply)), token_endpoint("TAVIX_STUDIO_OAUTH_TOKEN_ENDPOINT", token.base_url() + "/token") {}

    // login blocks until the redirect arrives, so it runs on another thread while this one fetches
    // the redirect address. The limits reach login only; the wait for the address and the page
    // fetch have their own 30 seconds.
    Result<AuthStatus> run(const GoogleLimits& limits = {}) {
        auto previous = set_log_sink([this](std::string_view line) {
            std::lock_guard lock(log_mutex);
            logged.emplace_back(line);
        });
        // Declared before the future, so it is destroyed after it. The future from std::async
        // waits for login in its destructor, which keeps the capturing sink in place until login
        // has ended, on the early return too.
        struct Restore {
            LogSink previous;
            ~Restore() { set_log_sink(previous); }
        } restore{std::move(previous)};
        auto result = std::async(std::launch::async, [&] { return login(sink, true, limits); });
        auto address = sink.wait_for_address();
        EXPECT_TRUE(address);
        if (!address) return std::unexpected(std::string("no address"));
        last_address = *address;
        auto pairs = query_pairs(*address);
        http::GetOptions options;
        // The redirect address is on the loopback interface of this machine, which a proxy could
        // not reach on the test's behalf.
        options.no_proxy = true;
        options.timeout = std::chrono::seconds(30);
        // The state is copied from the announced address, as a browser would carry it back; the
        // code is a fixed text that later checks look for in the token request and the logs.
        auto page = http::get(pair_value(pairs, "redirect_uri") + "/?code=the-code&state=" + pair_value(pairs, "state"),
                              options);
        EXPECT_TRUE(page);
        if (page) success_page = page->body == redirect::kSuccessPage;
        return result.get();
    }

    // Whatever the flow logged: never the code, the secret, the verifier or a token.
    std::vector<std::string> log_lines_holding(const std::vector<std::string>& secrets) {
        // login logs from its own thread, so reads and writes of the captured lines share this
        // mutex. A line that holds two of the secrets is listed twice.
        std::lock_guard lock(log_mutex);
        std::vector<std::string> out;
        for (const auto& line : logged)
            for (const auto& secret : secrets)
                if (line.find(secret) != std::string::npos) out.push_back(line);
        return out;
    }

    std::string last_address;
    bool success_page = false;
    std::mutex log_mutex;
    std::vector<std::string> logged;
};

// Any status other than 200 gets the reason "Bad Request". The final false lets the reply finish;
// the stalled-endpoint test passes true there.
HttpReply json_reply(int status, const json::Json& body) {
    return HttpReply{status,
                     status == 200 ? "OK" : "Bad Request",
                     {{"Content-Type", "application/json"}},
                     json::to_compact(body),
                     false};
}

TEST(GoogleSignIn, SignsInThroughTheRedirectAndSavesTheIdentity) {
    tavix::testing::TempDir dir;
    init(dir.path());
    // email_verified is the text "true" here and a boolean in the decoding test, so both forms
    // must count as verified.
    const json::Json claims{{"email", "ann@example.com"}, {"email_verified", "true"}, {"sub", "1234"}, {"name", "Ann"}};
    Flow flow([&](const HttpRequest&) { return json_reply(200, json::Json{{"id_token", id_token(claims)}}); });
    auto answer = flow.run();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::to_json(*answer).value()["state"], "ok");
    EXPECT_EQ(json::to_json(*answer).value()["email"], "ann@example.com");
    EXPECT_TRUE(flow.success_page);

    // The address: exactly the seven keys, in order.
    auto pairs = query_pairs(flow.last_address);
    std::vector<std::string> keys;
    for (const auto& [k, v] : pairs) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                              "code_challenge_method", "state"}));
    // The spaces between scopes must be written as plus signs. The raw address is searched because
    // parsing the pairs would hide the encoding.
    EXPECT_NE(flow.last_address.find("&scope=openid+email+profile&"), std::string::npos) << flow.last_address;
    EXPECT_TRUE(flow.last_address.starts_with("https://accounts.example.test/o/oauth2/v2/auth?"));
    const std::string redirect_uri = pair_value(pairs, "redirect_uri");
    EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:"));
    // The address has no trailing slash, which is why run() adds "/?" itself. The token request
    // must later repeat exactly the same value.
    EXPECT_NE(redirect_uri.back(), '/');
    EXPECT_EQ(pair_value(pairs, "state").size(), 32u);
    EXPECT_EQ(pair_value(pairs, "code_challenge").size(), 43u);

    // The token request: the six pairs in order, with the verifier that matches the challenge.
    ASSERT_EQ(flow.token.requests().size(), 1u);
    const auto request = flow.token.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    auto body = redirect::form_pairs(request.body);
    keys.clear();
    for (const auto& [k, v] : body) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                              "code_verifier"}));
    EXPECT_EQ(pair_value(body, "code"), "the-code");
    EXPECT_EQ(pair_value(body, "client_secret"), "test-secret value");
    EXPECT_EQ(pair_value(body, "redirect_uri"), redirect_uri);
    const std::string verifier = pair_value(body, "code_verifier");
    // Base64url without padding carries 6 bits a character: 86 characters fit 64 bytes (512 / 6,
    // rounded up), and the 43 of the challenge fit a 32-byte SHA-256 digest (256 / 6, rounded up).
    EXPECT_EQ(verifier.size(), 86u);
    // Recomputes the challenge from the verifier that was sent, as the token service does under
    // PKCE, and compares it with the one in the browser address.
    const auto digest = crypto::sha256(verifier);
    EXPECT_EQ(crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)),
              pair_value(pairs, "code_challenge"));
    EXPECT_EQ(flow.log_lines_holding({"the-code", "test-secret", verifier, id_token(claims)}),
              std::vector<std::string>{});

    EXPECT_EQ(flow.sink.calls().front(), "sign_in_address");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "auth.json").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(identity());
    EXPECT_EQ(identity()->sub, "1234");
    EXPECT_FALSE(LOGIN_IN_FLIGHT.load());
}

TEST(GoogleSignIn, AStalledTokenEndpointEndsTheAttemptAtTheLimit) {
    Flow flow([](const HttpRequest&) { return HttpReply{200, "OK", {}, "", true}; });
    GoogleLimits limits;
    // 300 ms is far below the 30 seconds run() allows for its page fetch, so the token request's
    // own limit is what ends the attempt.
    limits.token_request = std::chrono::milliseconds(300);
    auto answer = flow.run(limits);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("could not reach Google: ")) << answer.error();
    testing::RecordingSink next;
    // A new attempt can begin only if the failed one released its hold, so success here proves the
    // cleanup on the error path.
    auto begun = begin_sign_in(next, true);
    ASSERT_TRUE(begun) << "the stalled attempt no longer blocks the next one";
}

TEST(GoogleSignIn, TokenRepliesWithoutAnIdTokenSayWhy) {
    struct Case {
        HttpReply reply;
        std::string failure_start;
    };
    // A text error_description wins over error. A description of the wrong type does not fall back
    // to "E" but gives the missing id_token message. A reply that is not JSON has its own message,
    // and a missing sub reads the same as an unverified email.
    const std::vector<Case> cases = {
        {json_reply(400, json::Json{{"error", "E"}, {"error_description", "D"}}), "Google sign-in failed: D"},
        {json_reply(400, json::Json{{"error", "E"}}), "Google sign-in failed: E"},
        {json_reply(400, json::Json{{"error", "E"}, {"error_description", 5}}),
         "Google sign-in failed: no id_token in the reply"},
        {HttpReply{500, "Internal Server Error", {}, "<html>oops</html>", false}, "unexpected reply from Google: "},
        {json_reply(200, json::Json{{"id_token", id_token(json::Json{
                                                     {"email", "a@x.io"}, {"email_verified", false}, {"sub", "1"}})}}),
         "this Google account has no verified email"},
        {json_reply(200, json::Json{{"id_token", id_token(json::Json{{"email", "a@x.io"}, {"email_verified", true}})}}),
         "this Google account has no verified email"},
    };
    for (const auto& c : cases) {
        // The handler refers to the loop's case, which is sound because the Flow and its server
        // end within the same iteration.
        Flow flow([&](const HttpRequest&) { return c.reply; });
        auto answer = flow.run();
        ASSERT_FALSE(answer) << c.failure_start;
        EXPECT_TRUE(answer.error().starts_with(c.failure_start)) << answer.error();
        EXPECT_EQ(answer.error().find("test-secret"), std::string::npos) << answer.error();
        EXPECT_EQ(answer.error().find("the-code"), std::string::npos) << answer.error();
        EXPECT_EQ(flow.log_lines_holding({"the-code", "test-secret"}), std::vector<std::string>{});
    }
}

TEST(GoogleSignIn, ACancelEndsTheWaitAndNoRedirectTimesOut) {
    testing::RecordingSink sink;
    auto cancelled = std::async(std::launch::async, [&] { return login(sink, true); });
    // Waiting for the address first makes sure the attempt is under way, so the cancel has
    // something to end.
    ASSERT_TRUE(sink.wait_for_address());
    redirect::cancel_pending();
    auto answer = cancelled.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Google sign-in failed: cancelled");

    testing::RecordingSink quiet;
    GoogleLimits limits;
    // Nobody calls the redirect address here, so login returns by itself after about 100 ms and
    // needs no second thread.
    limits.redirect_wait = std::chrono::milliseconds(100);
    auto timed_out = login(quiet, true, limits);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), kTimedOut);
    EXPECT_FALSE(LOGIN_IN_FLIGHT.load());
}

TEST(GoogleSignIn, DecodesIdTokens) {
    const json::Json claims{{"email", "a@x.io"}, {"email_verified", true}, {"sub", "1"}, {"picture", 7}};
    const std::string payload = crypto::base64url_encode(json::to_compact(claims));
    // Trailing padding on the payload is tolerated although the encoder adds none.
    EXPECT_TRUE(decode_id_token("h." + payload + "==.s"));
    // A picture that is not text, here the number 7, is dropped without failing the token, since
    // it is optional.
    EXPECT_EQ(decode_id_token("h." + payload + ".s")->picture, std::nullopt);
    // The payload alone has no dots, so it cannot be split into parts and is refused.
    EXPECT_FALSE(decode_id_token(payload));
    auto pair = pkce_pair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first.size(), 86u);
    EXPECT_EQ(pair->second.size(), 43u);
    EXPECT_EQ(pair->first.find('='), std::string::npos);
}

TEST(GoogleSignIn, DemonstrationAnswersAtOnce) {
    testing::RecordingSink sink;
    sink.demo_bypass().turn_on();
    auto answer = login(sink, false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::to_json(*answer).value()["state"], "ok");
    // The single notice shows that no browser was opened and no address was announced: the
    // demonstration leaves before the redirect step.
    EXPECT_EQ(sink.calls(), std::vector<std::string>{"changed"});
}

} // namespace
} // namespace tavix::studio::auth
