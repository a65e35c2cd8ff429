/*
 * Maps failure classes to their words and next-step hints, and renders a ToolError as text, as a
 * tool answer or as RPC error data. ToolError::of picks the hint when the error is made; told()
 * builds on tagged(), and answer() embeds told().
 */
#include "studio/core/mcp/operator/failures.hpp"

#include <array>
#include <utility>

namespace tavix::studio::mcp {
namespace {
// The order must be that of the FailureClass enumerators, because class_word uses the enum value
// as an index. class_named searches by word and does not depend on the order.
constexpr std::array<std::pair<std::string_view, FailureClass>, 9> kWords{{
    {"oversized", FailureClass::oversized},
    {"timed_out", FailureClass::timed_out},
    {"unavailable", FailureClass::unavailable},
    {"missing", FailureClass::missing},
    {"tool_failed", FailureClass::tool_failed},
    {"malformed", FailureClass::malformed},
    {"rejected", FailureClass::rejected},
    {"lost_race", FailureClass::lost_race},
    {"other", FailureClass::other},
}};
} // namespace

std::string_view class_word(FailureClass c) {
    return kWords[static_cast<std::size_t>(c)].first;
}

std::optional<FailureClass> class_named(std::string_view word) {
    for (const auto& [w, c] : kWords)
        if (w == word) return c;
    return std::nullopt;
}

std::string_view hint::of(std::optional<FailureClass> c) {
    if (!c) return kBroke;
    switch (*c) {
    case FailureClass::oversized:
        return kOversized;
    case FailureClass::timed_out:
        return kTimedOut;
    case FailureClass::unavailable:
        return kUnavailable;
    case FailureClass::missing:
        return kMissing;
    case FailureClass::malformed:
        return kMalformed;
    case FailureClass::rejected:
        return kRejected;
    case FailureClass::lost_race:
        return kLostRace;
    case FailureClass::tool_failed:
    case FailureClass::other:
        return kBroke;
    }
    // Reached only for a value outside the enumerators.
    return kBroke;
}

ToolError ToolError::of(FailureClass c, std::string message) {
    return ToolError{std::move(message), hint::of(c), c};
}

std::string ToolError::tagged() const {
    return "[" + std::string(word()) + "] " + message;
}

// With the word "missing", the message "No run" and a hint, this gives "[missing] No run", then a
// second line starting "Next: ". Without a hint the second line is left out.
std::string ToolError::told() const {
    std::string out = tagged();
    if (next) out += "\nNext: " + std::string(*next);
    return out;
}

// The class and hint are in the text and again under `_meta`, so a client can read them without
// parsing the text.
Json ToolError::answer() const {
    Json meta{{"tavix.studio/failureClass", std::string(word())}};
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
