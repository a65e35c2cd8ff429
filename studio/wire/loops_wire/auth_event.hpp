#pragma once
// What a model server tells the user while it signs them in to a provider ("auth.event"
// notifications): an address to open, a device code, progress, a note with links. No event
// ends the sign-in; the "auth.login" answer does.
#include "common/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::loops_wire {

struct AuthLink {
    std::string url{};
    std::optional<std::string> label{}; // without one the address itself is shown
    bool operator==(const AuthLink&) const = default;
};

namespace auth_event {

// An address at which the user signs in; the desktop never opens it by itself.
struct AuthUrl {
    std::string url{};
    std::optional<std::string> instructions{};
    bool operator==(const AuthUrl&) const = default;
};

// The user-facing values of an OAuth 2.0 device authorization grant (RFC 8628); the two
// numbers are passed on unchanged.
struct DeviceCode {
    std::string user_code{};
    std::string verification_uri{};
    std::optional<std::uint64_t> interval_seconds{};
    std::optional<std::uint64_t> expires_in_seconds{};
    bool operator==(const DeviceCode&) const = default;
};

struct Progress {
    std::string message{};
    bool operator==(const Progress&) const = default;
};

struct Info {
    std::string message{};
    std::vector<AuthLink> links{};
    bool operator==(const Info&) const = default;
};

} // namespace auth_event

// Tagged by `type`: "auth_url", "device_code", "progress", "info".
using AuthEvent = std::variant<auth_event::AuthUrl, auth_event::DeviceCode, auth_event::Progress, auth_event::Info>;

// The params of "auth.event"; `loginId` is the request id of the "auth.login" it belongs to.
struct AuthEventParams {
    std::string login_id{};
    AuthEvent event{};
    bool operator==(const AuthEventParams&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::AuthLink> {
    using T = studio::loops_wire::AuthLink;
    static constexpr std::string_view name = "AuthLink";
    static constexpr auto fields =
        entries(field<&T::url>("url"), field<&T::label>("label", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_event::AuthUrl> {
    using T = studio::loops_wire::auth_event::AuthUrl;
    static constexpr std::string_view name = "AuthUrl";
    static constexpr auto fields =
        entries(field<&T::url>("url"), field<&T::instructions>("instructions", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_event::DeviceCode> {
    using T = studio::loops_wire::auth_event::DeviceCode;
    static constexpr std::string_view name = "DeviceCode";
    static constexpr auto fields =
        entries(field<&T::user_code>("userCode"), field<&T::verification_uri>("verificationUri"),
                field<&T::interval_seconds>("intervalSeconds", Absent::Default, Write::SkipNone),
                field<&T::expires_in_seconds>("expiresInSeconds", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::auth_event::Progress> {
    using T = studio::loops_wire::auth_event::Progress;
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields = entries(field<&T::message>("message"));
};

template <> struct Record<studio::loops_wire::auth_event::Info> {
    using T = studio::loops_wire::auth_event::Info;
    static constexpr std::string_view name = "Info";
    static constexpr auto fields =
        entries(field<&T::message>("message"), field<&T::links>("links", Absent::Default, Write::SkipEmpty));
};

template <> struct Tagged<studio::loops_wire::AuthEvent> {
    static constexpr std::string_view name = "AuthEvent";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants =
        entries(variant_of<studio::loops_wire::auth_event::AuthUrl>("auth_url", "AuthUrl"),
                variant_of<studio::loops_wire::auth_event::DeviceCode>("device_code", "DeviceCode"),
                variant_of<studio::loops_wire::auth_event::Progress>("progress", "Progress"),
                variant_of<studio::loops_wire::auth_event::Info>("info", "Info"));
};

template <> struct Record<studio::loops_wire::AuthEventParams> {
    using T = studio::loops_wire::AuthEventParams;
    static constexpr std::string_view name = "AuthEventParams";
    static constexpr auto fields = entries(field<&T::login_id>("loginId"), field<&T::event>("event"));
};

} // namespace tavix::json
