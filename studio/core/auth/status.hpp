#pragma once
// What the rest of the program asks about sign-in: the status object the page shows, whether
// someone counts as signed in, the command gate, sign-out and the demonstration's bypass.
#include "common/expected.hpp"
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::auth {

inline constexpr std::string_view kSignInRequired = "sign in required \u2014 sign in with Google to continue";
inline constexpr std::string_view kSampleEmail = "sample.user@example.com";
inline constexpr std::string_view kSampleName = "Sample User";

bool authed(const DemoBypass& demo);

using AuthStatus = studio::commands::catalog::AuthStatus;
using SignedIn = studio::commands::catalog::SignedIn;
using SignedOut = studio::commands::catalog::SignedOut;

// The status the page shows (auth_status answers it, the auth-changed event carries it).
AuthStatus status_record(const DemoBypass& demo);

// None lets the call through; otherwise the refusal text.
std::optional<std::string> gate_command(const DemoBypass& demo, std::string_view name);

// Signs out and tells the sink. Fails only when auth.json could not be removed (the user
// stays signed in then, and the sink is not told).
[[nodiscard]] Status logout(AuthSink& sink);

} // namespace tavix::studio::auth
