/*
 * Requests a sign-in code for an address and later exchanges that code for a signed-in status.
 * Both steps post JSON to the account service through one helper and turn transport failures and
 * HTTP statuses into messages for the user. Asking for a code takes no attempt guard; confirming
 * one holds it from begin_sign_in until the identity is kept.
 */
#include "studio/core/auth/email.hpp"

#include "common/unicode_text.hpp"
#include "studio/core/auth/attempt.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/telemetry/envelope.hpp"

namespace tavix::studio::auth {
namespace {

constexpr std::string_view kOnline = " \u2014 try again once you're online";

// Fails just when no response was obtained; an HTTP error status comes back as a normal response
// for the caller to judge.
[[nodiscard]] Result<http::Response> post_json(std::string_view path, const json::Json& body,
                                               std::chrono::milliseconds limit) {
    http::GetOptions options;
    options.timeout = limit;
    options.headers = {"Content-Type: application/json"};
    auto answer = http::post(build_info::account_service() + "/" + std::string(path), json::to_compact(body), options);
    if (!answer) return std::unexpected(answer.error().text);
    return std::move(*answer);
}

std::optional<std::string> reply_string(const json::Json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Status send_email_code(std::string_view address, std::chrono::milliseconds limit) {
    auto answer = post_json("email/start", json::Json{{"email", address}}, limit);
    if (!answer) return std::unexpected("could not reach the access service: " + answer.error());
    if (answer->status >= 200 && answer->status <= 299) return {};
    if (answer->status == 429)
        return std::unexpected(std::string("Too many codes asked for \u2014 wait a minute and try again."));
    auto body = json::parse(answer->body);
    // A body that does not parse or is no object becomes an empty object, so such replies fall
    // through to the general message with the status.
    const json::Json members = body && body->is_object() ? *body : json::Json::object();
    // The presence of "reason" decides: if it is there but not a string, "error" is not consulted
    // and the general message is used.
    if (members.contains("reason")) {
        if (auto reason = reply_string(members, "reason")) return std::unexpected(*reason);
    } else if (auto error = reply_string(members, "error")) {
        return std::unexpected(*error);
    }
    return std::unexpected("access service error (" + http::status_text(answer->status) + ")");
}

Status email_start(const DemoBypass& demo, std::string_view email, std::chrono::milliseconds limit) {
    // The demonstration succeeds before the address is even checked, and sends nothing.
    if (demo.on()) return {};
    auto address = TAVIX_TRY(normalize_email(email));
    return send_email_code(address, limit);
}

Result<AuthStatus> email_login(AuthSink& sink, std::string_view email, std::string_view code, bool terms_accepted,
                               std::chrono::milliseconds limit) {
    auto begun = TAVIX_TRY(begin_sign_in(sink, terms_accepted));
    if (auto* ready = std::get_if<AuthStatus>(&begun)) return std::move(*ready);
    // Must stay a named local: its destructor ends the attempt on every return below, including
    // the early ones from TAVIX_TRY.
    InFlight guard = std::get<InFlight>(std::move(begun));

    auto address = TAVIX_TRY(normalize_email(email));
    Identity identity{address, "email:" + address, std::nullopt, std::nullopt};
    json::Json body{{"code", trim_unicode_space(code)}, {"email", address}, {"terms_accepted", terms_accepted}};
    if (auto via = telemetry::envelope::shared_via()) body["via"] = *via;

    auto answer = post_json("email/verify", body, limit);
    if (!answer) return std::unexpected("could not reach the access service: " + answer.error() + std::string(kOnline));
    const long status = answer->status;
    // Tested before parsing, so that a busy or failing gateway gives this message even when its
    // body is not JSON.
    if (status == 429 || status == 502 || status == 503 || status == 504)
        return std::unexpected(std::string("Tavix Studio sign-in is momentarily at capacity \u2014 try again shortly"));
    auto reply = json::parse(answer->body);
    // Parsing comes before the remaining status tests, so a 500 with an HTML body is reported as
    // an unexpected reply rather than as a service error.
    if (!reply) return std::unexpected("unexpected access reply: " + reply.error().to_string() + std::string(kOnline));
    if (status == 401) return std::unexpected(reply_string(*reply, "error").value_or("not signed in"));
    if (status < 200 || status > 299)
        return std::unexpected("access service error (" + http::status_text(status) + ")" + std::string(kOnline));
    // The guard is still held while the identity is stored and the sink is told, so no other
    // attempt can start in between.
    return finish_sign_in(sink, std::move(identity));
}

} // namespace tavix::studio::auth
