/*
 * Runs a browser sign-in from start to finish on the calling thread. login takes the attempt
 * guard, starts a local listener, sends the user to the sign-in address and waits on a channel for
 * the redirect's outcome. The code it receives is exchanged for an ID token, whose claims become
 * the identity. State, redirect address and verifier are made once per attempt and must be the
 * same values wherever they are used.
 */
#include "studio/core/auth/google.hpp"

#include "common/crypto/crypto.hpp"
#include "common/http/router.hpp"
#include "common/http/server.hpp"
#include "common/log.hpp"
#include "studio/core/auth/attempt.hpp"
#include "studio/core/auth/redirect.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"

#include <fmt/format.h>

namespace tavix::studio::auth {
namespace {

// Explicit ranges instead of isalnum keep the result independent of the locale.
bool form_plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

std::string form_escape(std::string_view text) {
    std::string out;
    // The loop variable is unsigned so that bytes above 0x7F format as two hex digits: "é" in
    // UTF-8 becomes "%C3%A9".
    for (unsigned char c : text) {
        if (form_plain(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::optional<std::string> string_claim(const json::Json& payload, const char* key) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "error_description" takes precedence over "error". If the chosen member is not a string, the
// general text is used and the other member is not tried.
std::string token_failure(const json::Json& reply) {
    const json::Json* chosen = nullptr;
    if (reply.is_object()) {
        if (auto it = reply.find("error_description"); it != reply.end()) {
            chosen = &*it;
        } else if (auto e = reply.find("error"); e != reply.end()) {
            chosen = &*e;
        }
    }
    if (chosen && chosen->is_string()) return "Google sign-in failed: " + chosen->get<std::string>();
    return "Google sign-in failed: no id_token in the reply";
}

} // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // The separator goes before each pair but the first: {a, "x y"} and {b, "1&2"} give
        // "a=x+y&b=1%262".
        if (!out.empty()) out.push_back('&');
        out += form_escape(key) + "=" + form_escape(value);
    }
    return out;
}

std::string sign_in_address(std::string_view redirect_uri, std::string_view challenge, std::string_view state) {
    return build_info::oauth_auth_endpoint() + "?" +
           form_encode({{"client_id", build_info::oauth_client_id()},
                        {"redirect_uri", std::string(redirect_uri)},
                        {"response_type", "code"},
                        {"scope", "openid email profile"},
                        {"code_challenge", std::string(challenge)},
                        {"code_challenge_method", "S256"},
                        {"state", std::string(state)}});
}

// 64 random bytes encode to 86 characters and the 32-byte digest to 43. The digest is taken over
// the encoded verifier text, not the raw bytes, because that text is what the token request sends
// and the endpoint hashes to compare with the challenge.
Result<std::pair<std::string, std::string>> pkce_pair() {
    auto bytes = TAVIX_TRY(crypto::random_bytes(64));
    std::string verifier = crypto::base64url_encode(bytes);
    const auto digest = crypto::sha256(verifier);
    std::string challenge =
        crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return std::pair{std::move(verifier), std::move(challenge)};
}

std::string token_url() {
    return build_info::oauth_token_endpoint();
}

// Reads the middle part of the dot-separated token and gives none when the encoding, the JSON or a
// required claim is missing or malformed. Name and picture are optional.
std::optional<Identity> decode_id_token(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    // With no second dot, find gives npos and the whole remainder is kept: "h.p.s" and "h.p" both
    // yield "p".
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto bytes = crypto::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto claims = json::parse(*bytes);
    if (!claims || !claims->is_object()) return std::nullopt;
    auto verified = claims->find("email_verified");
    if (verified == claims->end()) return std::nullopt;
    // The claim is accepted as the boolean true or as the string "true"; an absent claim or
    // another value rejects the token.
    const bool ok = (verified->is_boolean() && verified->get<bool>()) ||
                    (verified->is_string() && verified->get<std::string>() == "true");
    if (!ok) return std::nullopt;
    auto email = string_claim(*claims, "email");
    auto sub = string_claim(*claims, "sub");
    if (!email || !sub) return std::nullopt;
    return Identity{*email, *sub, string_claim(*claims, "name"), string_claim(*claims, "picture")};
}

Result<AuthStatus> login(AuthSink& sink, bool terms_accepted, const GoogleLimits& limits) {
    auto begun = TAVIX_TRY(begin_sign_in(sink, terms_accepted));
    if (auto* ready = std::get_if<AuthStatus>(&begun)) return std::move(*ready);
    // Held until login returns, so each early return below also empties PENDING and lets the next
    // sign-in begin.
    InFlight guard = std::get<InFlight>(std::move(begun));

    auto [verifier, challenge] = TAVIX_TRY(pkce_pair());
    // The same value goes into the callback state and into the sign-in address, which ties the
    // redirect to this attempt.
    const std::string state = TAVIX_TRY(crypto::random_hex(16));

    auto channel = std::make_shared<redirect::OutcomeChannel>();
    auto callback = std::make_shared<redirect::CallbackState>(state, channel);
    tavix::http::Router router;
    router.on("GET", "/", [callback](tavix::http::Request request, tavix::http::Reply reply) {
        std::move(reply).send(redirect::oauth_callback(*callback, request));
    });
    tavix::http::Options options;
    options.address = "127.0.0.1";
    // Port 0 lets the system choose a free port; the real one is known only after the start, which
    // is why the redirect address is built from listener->port().
    options.port = 0;
    options.name = "auth";
    auto started = tavix::http::Server::start(options, router.handler());
    if (!started) return std::unexpected("could not open the sign-in listener: " + started.error());
    std::unique_ptr<tavix::http::Server> listener = std::move(*started);
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", listener->port());
    // Registered before the address is given out, so the pending entry is in place before the user
    // can reach the sign-in page.
    redirect::set_pending(callback);
    callback.reset(); // PENDING and the route hold it now

    const std::string address = sign_in_address(redirect_uri, challenge, state);
    // The sink gets the address before the browser is asked to open it.
    sink.sign_in_address(address);
    sink.open_browser(address);

    redirect::Outcome outcome;
    const auto waited = channel->wait_for(limits.redirect_wait, outcome);
    // The listener has done its work once the wait ends, whatever the result, so it is closed
    // before the slower token request. From here on redirect_uri is mere text that has to match
    // the one in the sign-in address.
    listener->stop();
    listener.reset();
    if (waited == redirect::OutcomeChannel::Wait::TimedOut) return std::unexpected(std::string(kTimedOut));
    if (waited == redirect::OutcomeChannel::Wait::Closed) return std::unexpected(std::string(kInterrupted));
    // The wait succeeded, but the redirect itself may have delivered an error instead of a code.
    if (!outcome) return std::unexpected("Google sign-in failed: " + outcome.error());

    http::GetOptions request;
    request.timeout = limits.token_request;
    request.headers = {"content-type: application/x-www-form-urlencoded"};
    // The verifier leaves the process here for the first time; the sign-in address carried just
    // its digest.
    const std::string body = form_encode({{"code", *outcome},
                                          {"client_id", build_info::oauth_client_id()},
                                          {"client_secret", build_info::oauth_client_secret()},
                                          {"redirect_uri", redirect_uri},
                                          {"grant_type", "authorization_code"},
                                          {"code_verifier", verifier}});
    auto answer = http::post(token_url(), body, request);
    if (!answer) return std::unexpected("could not reach Google: " + answer.error().text);
    auto reply = json::parse(answer->body);
    if (!reply) return std::unexpected("unexpected reply from Google: " + reply.error().to_string());
    // The HTTP status is not tested: a string "id_token" decides success, and otherwise
    // token_failure takes the message from the reply. The object test comes first because a reply
    // can be valid JSON without being an object.
    auto id_token = reply->is_object() ? reply->find("id_token") : reply->end();
    if (!reply->is_object() || id_token == reply->end() || !id_token->is_string())
        return std::unexpected(token_failure(*reply));
    auto identity = decode_id_token(id_token->get<std::string>());
    if (!identity) return std::unexpected(std::string(kNoVerifiedEmail));
    return finish_sign_in(sink, std::move(*identity));
}

} // namespace tavix::studio::auth
