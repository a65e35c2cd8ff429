#pragma once
// The hand-over between whoever receives Google's answer (the loopback listener, a pasted
// address, a cancel) and the attempt that waits for it: one outcome, delivered once.
#include "common/expected.hpp"
#include "common/http/message.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::auth::redirect {

inline constexpr std::string_view kNothingWaiting =
    "no sign-in is waiting for an address \u2014 start signing in again";
inline constexpr std::string_view kOtherAttempt =
    "that address belongs to a different sign-in attempt \u2014 start signing in again";
inline constexpr std::string_view kPasteWhole =
    "paste the whole address your browser ended on, including everything after the '?'";
inline constexpr std::string_view kNoCode = "no authorization code in the redirect";

inline constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Tavix Studio</title><body "
    "style='font-family:sans-serif;display:flex;align-items:center;justify-content:center;height:90vh'><p>You're "
    "signed in \u2014 return to <b>Tavix Studio</b>. You can close this tab.</p>";
inline constexpr std::string_view kFailurePage =
    "<!doctype html><meta charset=utf-8><title>Tavix Studio</title><body "
    "style='font-family:sans-serif;display:flex;align-items:center;justify-content:center;height:90vh'><p>Sign-in "
    "didn't complete \u2014 return to <b>Tavix Studio</b> and try again.</p>";

// An authorization code, or a failure text.
using Outcome = std::expected<std::string, std::string>;

// The receiving end of the one-shot outcome.
class OutcomeChannel {
public:
    enum class Wait { Value, TimedOut, Closed };
    void put(Outcome outcome);
    void close();
    Wait wait_for(std::chrono::milliseconds limit, Outcome& out);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Outcome> value_;
    bool closed_ = false;
};

class CallbackState {
public:
    CallbackState(std::string expected, std::shared_ptr<OutcomeChannel> channel)
        : expected_(std::move(expected)), sender_(std::move(channel)) {}
    ~CallbackState();
    CallbackState(const CallbackState&) = delete;
    CallbackState& operator=(const CallbackState&) = delete;

    // Hands the outcome over once; later calls fail with kNothingWaiting.
    [[nodiscard]] Status end(Outcome outcome);
    // `end` when the state matches byte for byte; otherwise the attempt keeps waiting.
    [[nodiscard]] Status deliver(const std::optional<std::string>& state, Outcome outcome);

private:
    const std::string expected_;
    std::mutex sender_mutex_;
    std::shared_ptr<OutcomeChannel> sender_;
};

// The attempt that waits for a redirect (PENDING).
void set_pending(std::shared_ptr<CallbackState> state);
void clear_pending();

// The listener's one route: GET "/" with code, state and error in the query.
tavix::http::Response oauth_callback(CallbackState& state, const tavix::http::Request& request);
// A pasted address (or its query alone) completes the waiting attempt.
[[nodiscard]] Status complete_pending(std::string_view text);
void cancel_pending();

// application/x-www-form-urlencoded pairs, "+" and percent escapes decoded (a broken
// escape stays as it stands).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

} // namespace tavix::studio::auth::redirect
