#pragma once
// One sign-in attempt at a time per process: every flow opens with begin_sign_in, holds the
// InFlight guard while it proves who the user is, and closes with finish_sign_in. Releasing
// the guard, however the flow ends, empties PENDING and clears the in-flight flag.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/auth/status.hpp"

#include <atomic>
#include <string_view>
#include <variant>

namespace tavix::studio::auth {

inline constexpr std::string_view kAcceptTerms = "Accept the Terms and Conditions to continue.";
inline constexpr std::string_view kAlreadyInProgress = "a sign-in is already in progress";

extern std::atomic<bool> LOGIN_IN_FLIGHT;

class InFlight {
public:
    InFlight(InFlight&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    InFlight& operator=(InFlight&&) = delete;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

private:
    friend Result<std::variant<AuthStatus, InFlight>> begin_sign_in(AuthSink& sink, bool terms_accepted);
    InFlight() = default;
    bool held_ = true;
};

// A status object (the demonstration: the attempt is already over) or the guard.
using BeginOutcome = std::variant<AuthStatus, InFlight>;
[[nodiscard]] Result<BeginOutcome> begin_sign_in(AuthSink& sink, bool terms_accepted);
// Keeps the identity, tells the sink and answers the new status.
AuthStatus finish_sign_in(AuthSink& sink, Identity identity);

} // namespace tavix::studio::auth
