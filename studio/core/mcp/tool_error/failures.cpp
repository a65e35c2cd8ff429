/*
 * Turns a failure class into its word and its fixed hint, and a `ToolError` into the text and JSON
 * that an agent receives. The texts build on each other: `tagged` puts the word before the
 * message, `told` adds the hint, and `answer` wraps that text in a tool result.
 */
#include "studio/core/mcp/tool_error/failures.hpp"

#include <array>
#include <utility>

namespace tavix::studio::mcp {
std::string_view class_word(FailureClass c) {
    return loops_wire::word(c);
}

std::optional<FailureClass> class_named(std::string_view word) {
    // Searches the word table in reverse; a word must match exactly, and an unknown one gives
    // none.
    for (const auto& [w, c] : json::Words<FailureClass>::words)
        if (w == word) return c;
    return std::nullopt;
}

std::string_view hint::of(std::optional<FailureClass> c) {
    if (!c) return kBroke;
    switch (*c) {
    case FailureClass::Oversized:
        return kOversized;
    case FailureClass::TimedOut:
        return kTimedOut;
    case FailureClass::Unavailable:
        return kUnavailable;
    case FailureClass::Missing:
        return kMissing;
    case FailureClass::Malformed:
        return kMalformed;
    case FailureClass::Rejected:
        return kRejected;
    case FailureClass::LostRace:
        return kLostRace;
    case FailureClass::ToolFailed:
    // These two classes share the hint of an unsorted failure but keep their own words.
    case FailureClass::Other:
        return kBroke;
    }
    return kBroke;
}

ToolError ToolError::of(FailureClass c, std::string message) {
    return ToolError{std::move(message), hint::of(c), c};
}

std::string ToolError::tagged() const {
    return "[" + std::string(word()) + "] " + message;
}

std::string ToolError::told() const {
    std::string out = tagged();
    if (next) out += "\nNext: " + std::string(*next);
    return out;
}

Json ToolError::answer() const {
    Json meta{{"tavix.studio/failureClass", std::string(word())}};
    // Without a hint the key is left out altogether, not sent as null.
    if (next) meta["tavix.studio/nextStep"] = std::string(*next);
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", told()}}})},
                {"isError", true},
                {"_meta", std::move(meta)}};
}

Json ToolError::rpc_data() const {
    Json data{{"failureClass", std::string(word())}};
    if (next) data["nextStep"] = std::string(*next);
    return data;
}

} // namespace tavix::studio::mcp
