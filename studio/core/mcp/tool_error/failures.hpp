#pragma once
// The one value in which an operator tool call is refused or fails, its two wire shapes (a
// tool result marked as an error, a JSON-RPC error) and the fixed next-step hints agents read.
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::mcp {

using json::Json;

// The failure classes are the loops protocol's: agents read the same words.
using loops_wire::FailureClass;

std::string_view class_word(FailureClass c);
std::optional<FailureClass> class_named(std::string_view word);

namespace hint {
inline constexpr std::string_view kBroke =
    "Studio broke: tell the person the call and the message, and do not call again.";
inline constexpr std::string_view kOversized =
    "The answer is too large to send: ask for less, such as fewer components or one page, then call again; if the "
    "smallest request is still too large, tell the person.";
inline constexpr std::string_view kTimedOut =
    "Studio did not answer in time: call again once; if it times out again, tell the person Studio is not responding.";
inline constexpr std::string_view kUnavailable =
    "Studio may have done this before it became unavailable: read the state before calling again, and call again at "
    "most once; if it fails again, tell the person.";
inline constexpr std::string_view kMissing =
    "Only the person can supply what the message names: tell them, and do not call again until they have.";
inline constexpr std::string_view kMalformed = "Fix what the message names in the call, or in the files it points "
                                               "to, then call again. If it fails the same way again, tell the person.";
inline constexpr std::string_view kRejected = "Change the call as the message says; do not send it again unchanged. "
                                              "If the changed call is refused too, tell the person.";
inline constexpr std::string_view kLostRace = "Another worktree saved first: call again once.";
// Class unavailable when nothing reached the model server at all.
inline constexpr std::string_view kNothingReached =
    "Nothing reached Studio: ask the person to start it, or wait and call again once.";
// The hint of a class (none: unsorted).
std::string_view of(std::optional<FailureClass> c);
} // namespace hint

struct ToolError {
    std::string message;
    std::optional<std::string_view> next; // always one of the hints above
    std::optional<FailureClass> failure;  // none: unsorted, shown and counted as tool_failed

    // An error of class `c` with that class's hint.
    static ToolError of(FailureClass c, std::string message);
    static ToolError rejected(std::string message) { return of(FailureClass::Rejected, std::move(message)); }

    std::string_view word() const { return failure ? class_word(*failure) : "tool_failed"; }
    // "[class] message"
    std::string tagged() const;
    // tagged(), then "\nNext: " and the hint when there is one.
    std::string told() const;
    // The MCP tool result: one text block with told(), isError, and the class (and hint) in _meta.
    Json answer() const;
    // The message (told()) and data ({"failureClass", "nextStep"}) of a JSON-RPC error.
    std::string rpc_message() const { return told(); }
    Json rpc_data() const;
};

} // namespace tavix::studio::mcp
