#pragma once
// The questions a model server asks while it signs the user in to a provider ("auth.prompt"
// requests, answered with the user's text or an error).
#include "common/json/codec.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::loops_wire {

// One choice of a `select` prompt. Nothing checks that the ids of a list differ.
struct PromptOption {
    std::string id{}; // the answer when this option is chosen
    std::string label{};
    std::optional<std::string> description{};
    bool operator==(const PromptOption&) const = default;
};

namespace auth_prompt {

struct Text {
    std::string message{};
    std::optional<std::string> placeholder{}; // shown while the input is empty
    bool operator==(const Text&) const = default;
};

// Typed in hidden.
struct Secret {
    std::string message{};
    std::optional<std::string> placeholder{};
    bool operator==(const Secret&) const = default;
};

struct Select {
    std::string message{};
    std::vector<PromptOption> options{}; // in the order offered; may be empty
    bool operator==(const Select&) const = default;
};

// A code the user types in by hand.
struct ManualCode {
    std::string message{};
    std::optional<std::string> placeholder{};
    bool operator==(const ManualCode&) const = default;
};

} // namespace auth_prompt

// Tagged by `type`: "text", "secret", "select", "manual_code".
using AuthPrompt = std::variant<auth_prompt::Text, auth_prompt::Secret, auth_prompt::Select, auth_prompt::ManualCode>;

// The params of "auth.prompt"; `loginId` is the request id of the "auth.login" that asks.
struct AuthPromptParams {
    std::string login_id{};
    AuthPrompt prompt{};
    bool operator==(const AuthPromptParams&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::PromptOption> {
    using T = studio::loops_wire::PromptOption;
    static constexpr std::string_view name = "PromptOption";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::label>("label"),
                                           field<&T::description>("description", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_prompt::Text> {
    using T = studio::loops_wire::auth_prompt::Text;
    static constexpr std::string_view name = "Text";
    static constexpr auto fields =
        entries(field<&T::message>("message"), field<&T::placeholder>("placeholder", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_prompt::Secret> {
    using T = studio::loops_wire::auth_prompt::Secret;
    static constexpr std::string_view name = "Secret";
    static constexpr auto fields =
        entries(field<&T::message>("message"), field<&T::placeholder>("placeholder", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_prompt::Select> {
    using T = studio::loops_wire::auth_prompt::Select;
    static constexpr std::string_view name = "Select";
    static constexpr auto fields = entries(field<&T::message>("message"), field<&T::options>("options"));
};

template <> struct Record<studio::loops_wire::auth_prompt::ManualCode> {
    using T = studio::loops_wire::auth_prompt::ManualCode;
    static constexpr std::string_view name = "ManualCode";
    static constexpr auto fields =
        entries(field<&T::message>("message"), field<&T::placeholder>("placeholder", Absent::Default, Write::SkipNone));
};

template <> struct Tagged<studio::loops_wire::AuthPrompt> {
    static constexpr std::string_view name = "AuthPrompt";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants =
        entries(variant_of<studio::loops_wire::auth_prompt::Text>("text", "Text"),
                variant_of<studio::loops_wire::auth_prompt::Secret>("secret", "Secret"),
                variant_of<studio::loops_wire::auth_prompt::Select>("select", "Select"),
                variant_of<studio::loops_wire::auth_prompt::ManualCode>("manual_code", "ManualCode"));
};

template <> struct Record<studio::loops_wire::AuthPromptParams> {
    using T = studio::loops_wire::AuthPromptParams;
    static constexpr std::string_view name = "AuthPromptParams";
    static constexpr auto fields = entries(field<&T::login_id>("loginId"), field<&T::prompt>("prompt"));
};

} // namespace tavix::json
