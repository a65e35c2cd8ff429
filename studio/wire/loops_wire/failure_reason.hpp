#pragma once
// The two closed word sets that describe failures everywhere: what kind of failure an
// operation met (`FailureClass`) and why a run failed (`FailureReason`). A peer that knows
// more words than we do is still understood: any word we do not list reads as "other".
#include "common/json/codec.hpp"

#include <string_view>

namespace tavix::studio::loops_wire {

// Declaration order is fixed: tables keyed by class (next-step hints) follow it.
enum class FailureClass {
    Oversized,
    TimedOut,
    Unavailable,
    Missing,
    ToolFailed,
    Malformed,
    Rejected,
    LostRace,
    Other,
};

enum class FailureReason {
    StoreUnconfigured,
    NotSignedIn,
    SignInRejected,
    ProviderRateLimited,
    ProviderError,
    ContextOverflow,
    TavixError,
    GitError,
    DatabaseError,
    TestsUnrunnable,
    NotARepository,
    ChecksRejected,
    LostRace,
    Cancelled,
    Internal,
    Other,
};

// The text form: the word itself, as in "[rejected] ..." or "(provider_error)".
std::string_view word(FailureClass value);
std::string_view word(FailureReason value);

// Whether the same request may succeed when it is sent again.
bool retryable(FailureClass value);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::FailureClass> {
    using E = studio::loops_wire::FailureClass;
    static constexpr std::array<std::pair<std::string_view, E>, 9> words{{
        {"oversized", E::Oversized},
        {"timed_out", E::TimedOut},
        {"unavailable", E::Unavailable},
        {"missing", E::Missing},
        {"tool_failed", E::ToolFailed},
        {"malformed", E::Malformed},
        {"rejected", E::Rejected},
        {"lost_race", E::LostRace},
        {"other", E::Other},
    }};
    static constexpr E other = E::Other;
};

template <> struct Words<studio::loops_wire::FailureReason> {
    using E = studio::loops_wire::FailureReason;
    static constexpr std::array<std::pair<std::string_view, E>, 16> words{{
        {"store_unconfigured", E::StoreUnconfigured},
        {"not_signed_in", E::NotSignedIn},
        {"sign_in_rejected", E::SignInRejected},
        {"provider_rate_limited", E::ProviderRateLimited},
        {"provider_error", E::ProviderError},
        {"context_overflow", E::ContextOverflow},
        {"tavix_error", E::TavixError},
        {"git_error", E::GitError},
        {"database_error", E::DatabaseError},
        {"tests_unrunnable", E::TestsUnrunnable},
        {"not_a_repository", E::NotARepository},
        {"checks_rejected", E::ChecksRejected},
        {"lost_race", E::LostRace},
        {"cancelled", E::Cancelled},
        {"internal", E::Internal},
        {"other", E::Other},
    }};
    static constexpr E other = E::Other;
};

} // namespace tavix::json
