#include "studio/core/auth/status.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/identity.hpp"

#include <array>

namespace tavix::studio::auth {
namespace {

constexpr std::array<std::string_view, 9> kSignedOutCommands = {
    "set_zoom",         "open_url",         "auth_login",       "auth_status",       "auth_logout",
    "auth_login_paste", "auth_email_start", "auth_email_login", "auth_login_cancel",
};

json::Json signed_out() {
    return json::Json{{"state", "logged_out"}};
}

} // namespace

bool authed(const DemoBypass& demo) {
    return demo.on() || identity().has_value();
}

json::Json with_telemetry(json::Json object) {
    if (auto uid = telemetry::identity::uid()) object["uid"] = *uid;
    object["telemetryOptOut"] = telemetry::consent::consent() != telemetry::ConsentState::On;
    object["telemetryAsk"] = telemetry::consent::ask();
    return object;
}

json::Json status(const DemoBypass& demo) {
    json::Json object;
    if (demo.on()) {
        object = demo.signed_out()
                     ? signed_out()
                     : with_telemetry(json::Json{{"email", kSampleEmail}, {"name", kSampleName}, {"state", "ok"}});
    } else if (auto held = identity()) {
        object =
            with_telemetry(json::Json{{"email", held->email},
                                      {"name", held->name ? json::Json(*held->name) : json::Json(nullptr)},
                                      {"picture", held->picture ? json::Json(*held->picture) : json::Json(nullptr)},
                                      {"state", "ok"}});
    } else {
        object = signed_out();
    }
    object["termsUrl"] = build_info::terms_url();
    return object;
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
        sink.demo_bypass().set_signed_out(true);
        sink.changed();
        return {};
    }
    TAVIX_TRY_VOID(forget_identity());
    sink.changed();
    return {};
}

} // namespace tavix::studio::auth
