/*
 * Keeps one identity for the process behind a mutex and decides from it whether a command may run.
 * gate_command asks authed, which accepts the demo bypass or a held identity; failing both, only a
 * short list of commands passes. The bypass is an atomic of its own, so reading it takes no lock.
 */
#include "studio/core/stand_in/auth.hpp"

#include <array>
#include <mutex>

namespace tavix::studio::auth {
namespace {

std::mutex g_mutex;
std::optional<Identity> g_identity;
std::optional<std::filesystem::path> g_data_dir;

// The sign-in commands have to be listed, or a signed-out user could never sign in.
constexpr std::array<std::string_view, 9> kSignedOutCommands = {
    "set_zoom",         "open_url",         "auth_login",       "auth_status",       "auth_logout",
    "auth_login_paste", "auth_email_start", "auth_email_login", "auth_login_cancel",
};

} // namespace

std::atomic<bool> BYPASS{false};

void turn_on_demo_bypass() {
    BYPASS.store(true);
}
bool demo_bypass() {
    return BYPASS.load();
}

bool authed() {
    return demo_bypass() || identity().has_value();
}

std::optional<std::string> gate_command(std::string_view name) {
    if (authed()) return std::nullopt;
    for (auto allowed : kSignedOutCommands) {
        if (allowed == name) return std::nullopt;
    }
    return std::string(kSignInRequired);
}

void init(const std::filesystem::path& data_dir) {
    std::lock_guard lock(g_mutex);
    g_data_dir = data_dir;
}

// Returns a copy, which stays valid after the lock is released. The mutex is not recursive, so
// never call this while holding it.
std::optional<Identity> identity() {
    std::lock_guard lock(g_mutex);
    return g_identity;
}

json::Json status() {
    // Under the demo bypass a sample user counts as signed in.
    if (demo_bypass())
        return json::Json{{"email", "sample.user@example.com"}, {"name", "Sample User"}, {"state", "ok"}};
    auto held = identity();
    if (!held) return json::Json{{"state", "logged_out"}};
    return json::Json{{"email", held->email}, {"state", "ok"}};
}

void stand_in_set_identity(std::optional<Identity> identity) {
    std::lock_guard lock(g_mutex);
    g_identity = std::move(identity);
}

} // namespace tavix::studio::auth
