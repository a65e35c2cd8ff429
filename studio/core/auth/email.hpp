#pragma once
// Sign-in with a code the account service e-mails: "email/start" asks for a code,
// "email/verify" confirms it and the address becomes the signed-in identity.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/auth/status.hpp"

#include <chrono>
#include <string_view>

namespace tavix::studio::auth {

inline constexpr std::chrono::milliseconds kAccountRequestLimit{15'000};

// Asks for a code to be sent to an already normalised address.
[[nodiscard]] Status send_email_code(std::string_view address, std::chrono::milliseconds limit = kAccountRequestLimit);
// The command auth_email_start: demonstration bypass, address check, then the request.
[[nodiscard]] Status email_start(const DemoBypass& demo, std::string_view email,
                                 std::chrono::milliseconds limit = kAccountRequestLimit);
[[nodiscard]] Result<AuthStatus> email_login(AuthSink& sink, std::string_view email, std::string_view code,
                                             bool terms_accepted,
                                             std::chrono::milliseconds limit = kAccountRequestLimit);

} // namespace tavix::studio::auth
