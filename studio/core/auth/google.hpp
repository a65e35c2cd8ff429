#pragma once
// Google sign-in: authorization code with PKCE (S256) over a loopback redirect to
// 127.0.0.1, then the token exchange and the identity read from the ID token.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/auth/status.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::auth {

inline constexpr std::chrono::milliseconds kRedirectWait{300'000};
// A token endpoint that never answers would otherwise hold the attempt (and with it every
// later sign-in) forever.
inline constexpr std::chrono::milliseconds kTokenRequestLimit{15'000};

inline constexpr std::string_view kTimedOut = "sign-in timed out \u2014 try again";
inline constexpr std::string_view kInterrupted = "sign-in was interrupted \u2014 try again";
inline constexpr std::string_view kNoVerifiedEmail = "this Google account has no verified email";

struct GoogleLimits {
    std::chrono::milliseconds redirect_wait = kRedirectWait;
    std::chrono::milliseconds token_request = kTokenRequestLimit;
};

// Blocks the calling thread for the whole attempt (at most the two limits and the listener).
[[nodiscard]] Result<AuthStatus> login(AuthSink& sink, bool terms_accepted, const GoogleLimits& limits = {});

// (verifier, challenge): 86 and 43 characters of unpadded base64url.
[[nodiscard]] Result<std::pair<std::string, std::string>> pkce_pair();
std::string token_url();
std::optional<Identity> decode_id_token(std::string_view token);

// The form encoding of both requests: letters, digits and "*-._" stay, a space is "+",
// every other byte "%XX".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string sign_in_address(std::string_view redirect_uri, std::string_view challenge, std::string_view state);

} // namespace tavix::studio::auth
