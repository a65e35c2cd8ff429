/*
 * Turns a cancel request's reason into who ended the work, and tells giving up from pausing.
 */
#include "studio/wire/loops_wire/cancel.hpp"

namespace tavix::studio::loops_wire::cancel {

CancelledBy cancelled_by(std::optional<CancelReason> reason) {
    if (!reason) return CancelledBy::Client;
    switch (*reason) {
    case CancelReason::Person:
        return CancelledBy::Person;
    case CancelReason::Suspended:
        return CancelledBy::Suspended;
    case CancelReason::Slept:
        return CancelledBy::Slept;
    case CancelReason::Agent:
        return CancelledBy::Agent;
    }
    // Reached only by a value that is none of the enumerators.
    return CancelledBy::Client;
}

bool is_cancellation(CancelledBy by) {
    // Disconnected and Shutdown give false too.
    return by == CancelledBy::Person || by == CancelledBy::Agent || by == CancelledBy::Client;
}

} // namespace tavix::studio::loops_wire::cancel
