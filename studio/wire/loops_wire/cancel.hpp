#pragma once
// Giving up a request ("$/cancelRequest", both directions) and the data of the error that
// ends a cancelled request.
#include "common/json/codec.hpp"

#include <optional>
#include <string>

namespace tavix::studio::loops_wire::cancel {

enum class CancelReason { Person, Suspended, Slept, Agent };

struct CancelParams {
    std::string id{}; // exactly as it stood in the request
    std::optional<CancelReason> reason{};
    bool operator==(const CancelParams&) const = default;
};

enum class CancelledCode { Cancelled };

// Who ended a request. Person, agent and client count as a cancellation; the others are a
// pause after which the work can be resumed.
enum class CancelledBy { Person, Suspended, Slept, Agent, Client, Disconnected, Shutdown };

struct CancelledData {
    CancelledCode code = CancelledCode::Cancelled;
    CancelledBy by = CancelledBy::Client;
    bool operator==(const CancelledData&) const = default;
};

// The canceller recorded for a "$/cancelRequest": its reason, or "client" without one.
CancelledBy cancelled_by(std::optional<CancelReason> reason);

// Whether the work was given up (as opposed to paused).
bool is_cancellation(CancelledBy by);

} // namespace tavix::studio::loops_wire::cancel

namespace tavix::json {

template <> struct Words<studio::loops_wire::cancel::CancelReason> {
    using E = studio::loops_wire::cancel::CancelReason;
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{{
        {"person", E::Person},
        {"suspended", E::Suspended},
        {"slept", E::Slept},
        {"agent", E::Agent},
    }};
};

template <> struct Words<studio::loops_wire::cancel::CancelledCode> {
    using E = studio::loops_wire::cancel::CancelledCode;
    static constexpr std::array<std::pair<std::string_view, E>, 1> words{{{"cancelled", E::Cancelled}}};
};

template <> struct Words<studio::loops_wire::cancel::CancelledBy> {
    using E = studio::loops_wire::cancel::CancelledBy;
    static constexpr std::array<std::pair<std::string_view, E>, 7> words{{
        {"person", E::Person},
        {"suspended", E::Suspended},
        {"slept", E::Slept},
        {"agent", E::Agent},
        {"client", E::Client},
        {"disconnected", E::Disconnected},
        {"shutdown", E::Shutdown},
    }};
};

template <> struct Record<studio::loops_wire::cancel::CancelParams> {
    using T = studio::loops_wire::cancel::CancelParams;
    static constexpr std::string_view name = "CancelParams";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::reason>("reason", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::cancel::CancelledData> {
    using T = studio::loops_wire::cancel::CancelledData;
    static constexpr std::string_view name = "CancelledData";
    static constexpr auto fields = entries(field<&T::code>("code"), field<&T::by>("by"));
};

} // namespace tavix::json
