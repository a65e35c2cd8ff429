#pragma once
// The model providers of the model server, the user's sign-ins to them, and the params of a
// sign-in request.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/auth_type.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

// One provider of the "auth.providers" answer. Members are taken each on its own: nothing
// ties `credentialType` or `expired` to `configured`.
struct ProviderStatus {
    std::string id{}; // the `providerId` of "auth.login"
    std::string name{};
    std::vector<AuthType> auth_types{}; // in the model server's order
    bool configured = false;            // credentials are stored
    std::optional<AuthType> credential_type{};
    bool expired = false; // the stored credentials no longer give access

    bool signed_in() const { return configured && !expired; }
    bool operator==(const ProviderStatus&) const = default;
};

// The params of "auth.login"; only written.
struct AuthLoginParams {
    std::string provider_id{};
    AuthType type = AuthType::Oauth;
    std::string device_id{}; // the settings' `deviceId`
    bool operator==(const AuthLoginParams&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

// The array form holds four to six elements; `expired` only after a `credentialType` element.
template <> struct Record<studio::loops_wire::ProviderStatus> {
    using T = studio::loops_wire::ProviderStatus;
    static constexpr std::string_view name = "ProviderStatus";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::name>("name"), field<&T::auth_types>("authTypes"),
                field<&T::configured>("configured"),
                field<&T::credential_type>("credentialType", Absent::Default, Write::SkipNone),
                field<&T::expired>("expired", Absent::Default, Write::SkipEmpty));
};

template <> struct Record<studio::loops_wire::AuthLoginParams> {
    using T = studio::loops_wire::AuthLoginParams;
    static constexpr std::string_view name = "AuthLoginParams";
    static constexpr auto fields =
        entries(field<&T::provider_id>("providerId"), field<&T::type>("type"), field<&T::device_id>("deviceId"));
};

} // namespace tavix::json
