/*
 * Gives failure values their wire words and picks the classes worth sending again.
 */
#include "studio/wire/loops_wire/failure_reason.hpp"

namespace tavix::studio::loops_wire {

std::string_view word(FailureClass value) {
    return json::word_of(value);
}
std::string_view word(FailureReason value) {
    return json::word_of(value);
}

bool retryable(FailureClass value) {
    switch (value) {
    case FailureClass::TimedOut:
    case FailureClass::Unavailable:
    case FailureClass::LostRace:
        return true;
    // Other lands here, so an unlisted word is not retried.
    default:
        return false;
    }
}

} // namespace tavix::studio::loops_wire
