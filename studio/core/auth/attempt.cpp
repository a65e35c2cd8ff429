/*
 * Opens and closes a sign-in attempt, with one atomic flag keeping a second attempt out while a
 * guard is held.
 */
#include "studio/core/auth/attempt.hpp"

#include "studio/core/auth/redirect.hpp"
#include "studio/core/auth/status.hpp"

namespace tavix::studio::auth {

std::atomic<bool> LOGIN_IN_FLIGHT{false};

InFlight::~InFlight() {
    // A moved-from guard no longer holds the attempt, so its destruction must release nothing.
    if (!held_) return;
    // PENDING is emptied before the flag drops; the other way round, this could wipe the entry of
    // an attempt that had just begun.
    redirect::clear_pending();
    LOGIN_IN_FLIGHT.store(false);
}

Result<BeginOutcome> begin_sign_in(AuthSink& sink, bool terms_accepted) {
    DemoBypass& demo = sink.demo_bypass();
    if (!terms_accepted && !demo.on()) return std::unexpected(std::string(kAcceptTerms));
    if (demo.on()) {
        demo.set_signed_out(false);
        sink.changed();
        return BeginOutcome(std::in_place_index<0>, status_record(demo));
    }
    // exchange tests and sets in one step, so of two simultaneous callers just one gets the guard.
    if (LOGIN_IN_FLIGHT.exchange(true)) return std::unexpected(std::string(kAlreadyInProgress));
    return BeginOutcome(std::in_place_index<1>, InFlight());
}

AuthStatus finish_sign_in(AuthSink& sink, Identity identity) {
    keep_identity(std::move(identity));
    sink.changed();
    sink.signed_in();
    return status_record(sink.demo_bypass());
}

} // namespace tavix::studio::auth
