/*
 * Derives the sign-in answers from two sources, the demonstration's bypass and the held identity,
 * with the bypass looked at first. While it is on, the held identity affects neither the status
 * nor the gate, and logout leaves it alone.
 */
#include "studio/core/auth/status.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/identity.hpp"

#include <array>

namespace tavix::studio::auth {
namespace {

// Commands that work before sign-in; a name missing here is refused to a signed-out user. The size
// must match the list: a spare slot would be an empty name, which would let an empty command
// through.
constexpr std::array<std::string_view, 9> kSignedOutCommands = {
    "set_zoom",         "open_url",         "auth_login",       "auth_status",       "auth_logout",
    "auth_login_paste", "auth_email_start", "auth_email_login", "auth_login_cancel",
};

} // namespace

bool authed(const DemoBypass& demo) {
    // A sample user who has signed out still counts here, so the gate stays open while
    // status_record answers SignedOut.
    return demo.on() || identity().has_value();
}

AuthStatus status_record(const DemoBypass& demo) {
    // The outer optional of picture tells "not given" (the sample user) from "given, perhaps
    // empty" (a held identity without a picture).
    auto signed_in = [](std::string email, std::optional<std::string> name,
                        std::optional<std::optional<std::string>> picture) {
        return SignedIn{std::move(email),
                        std::move(name),
                        std::move(picture),
                        telemetry::identity::uid(),
                        telemetry::consent::consent() != telemetry::ConsentState::On,
                        telemetry::consent::ask(),
                        build_info::terms_url()};
    };
    if (demo.on()) {
        if (demo.signed_out()) return SignedOut{build_info::terms_url()};
        return signed_in(std::string(kSampleEmail), std::string(kSampleName), std::nullopt);
    }
    if (auto held = identity()) return signed_in(held->email, held->name, std::optional(held->picture));
    return SignedOut{build_info::terms_url()};
}

std::optional<std::string> gate_command(const DemoBypass& demo, std::string_view name) {
    if (authed(demo)) return std::nullopt;
    for (auto allowed : kSignedOutCommands) {
        if (allowed == name) return std::nullopt;
    }
    return std::string(kSignInRequired);
}

Status logout(AuthSink& sink) {
    if (sink.demo_bypass().on()) {
        // Only the flag changes, so a real identity in auth.json outlives a demonstration
        // sign-out.
        sink.demo_bypass().set_signed_out(true);
        sink.changed();
        return {};
    }
    TAVIX_TRY_VOID(forget_identity());
    sink.changed();
    return {};
}

} // namespace tavix::studio::auth
