#pragma once
// Stand-in for sign-in: the front-end interface, the held identity, the command gate and the
// demo bypass. Nothing signs anyone in yet; `stand_in_set_identity` plays the finished sign-in.
#include "common/json/json.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::auth {

// How the sign-in code reaches its front end (the shared context, or the terminal).
class AuthSink {
public:
    virtual ~AuthSink() = default;
    virtual void open_browser(std::string_view address) = 0;
    virtual void sign_in_address(std::string_view address) = 0;
    virtual void changed() = 0;
    virtual void signed_in() = 0;
};

struct Identity {
    std::string user_id;
    std::string email;
};

// The demo bypass: once on, the launch counts as signed in for the rest of the process.
extern std::atomic<bool> BYPASS;
void turn_on_demo_bypass();
bool demo_bypass();
bool authed();

inline constexpr std::string_view kSignInRequired = "sign in required \u2014 sign in with Google to continue";

// None lets the call through; otherwise the refusal text.
std::optional<std::string> gate_command(std::string_view name);

void init(const std::filesystem::path& data_dir);
std::optional<Identity> identity();
// {"state": "logged_out"} or {"state": "ok", "email": ...}.
json::Json status();

void stand_in_set_identity(std::optional<Identity> identity);

} // namespace tavix::studio::auth
