#pragma once
// Stand-in for the loops protocol's FailureClass (studio/wire/loops_wire) until its library
// is part of the build: the same words in the same order.
#include <string_view>

namespace tavix::studio {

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

constexpr std::string_view failure_class_word(FailureClass c) {
    switch (c) {
    case FailureClass::Oversized:
        return "oversized";
    case FailureClass::TimedOut:
        return "timed_out";
    case FailureClass::Unavailable:
        return "unavailable";
    case FailureClass::Missing:
        return "missing";
    case FailureClass::ToolFailed:
        return "tool_failed";
    case FailureClass::Malformed:
        return "malformed";
    case FailureClass::Rejected:
        return "rejected";
    case FailureClass::LostRace:
        return "lost_race";
    case FailureClass::Other:
        return "other";
    }
    return "other";
}

} // namespace tavix::studio
