/*
 * Keeps the process's telemetry state in memory: the consent, the identifiers, the salt and a
 * queue of events. An event enters the queue only after arm() has opened it and while the consent
 * is on, and stand_in_take_captured() empties it. The consent comes from the stored choice or,
 * without one, from a learned default. A single mutex guards everything but the two atomic flags.
 */
#include "studio/core/stand_in/telemetry.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/build_info.hpp"
#include "studio/core/commands/settings_file.hpp"
#include "studio/core/project_keys.hpp"

#include <cctype>

#include <mutex>

#include <fmt/format.h>

namespace tavix::studio::telemetry {

std::atomic<bool> ARMED{false};
std::atomic<bool> FLUSH_STARTED{false};

namespace {

// Not recursive: consent() and ids() take it themselves, so a caller must not hold it when calling
// them.
std::mutex g_mutex;
std::optional<bool> g_choice_on;  // the user's stored choice
std::optional<bool> g_default_on; // the learned default
std::optional<Ids> g_ids;
std::optional<std::string> g_salt;
std::optional<std::string> g_identified;
std::vector<std::pair<std::string, json::Json>> g_queue;

std::string uuid_v4() {
    auto bytes = crypto::random_bytes(16);
    std::string b = bytes ? *bytes : std::string(16, '\0');
    // Sets the version and variant bits of a random UUID: byte 6 gets the high digit 4 (0xab
    // becomes 0x4b), and byte 8 gets the top bits 10 (0xff becomes 0xbf).
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string hex;
    for (unsigned char c : b) hex += fmt::format("{:02x}", c);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

bool valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    return true;
}

} // namespace

namespace consent {
void load_choice(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    auto settings = settings_file::settings_object_in(*data_dir);
    auto it = settings.find(std::string(settings_file::keys::telemetry_opt_out));
    std::lock_guard lock(g_mutex);
    // The file stores an opt-out, so true there means a choice of off. A missing or non-boolean
    // value leaves the current choice as it was.
    if (it != settings.end() && it->is_boolean()) g_choice_on = !it->get<bool>();
}
Consent consent() {
    std::lock_guard lock(g_mutex);
    // The user's choice wins over the learned default: a choice of off with a default of on gives
    // off. With neither set the answer is ask.
    auto on = g_choice_on ? g_choice_on : g_default_on;
    if (!on) return Consent::ask;
    return *on ? Consent::on : Consent::off;
}
void learn_default(bool on) {
    std::lock_guard lock(g_mutex);
    g_default_on = on;
}
} // namespace consent

bool key_is_placeholder() {
    return build_info::analytics_key().find("REPLACE") != std::string::npos;
}

bool enabled_for_launch(bool demo) {
    return !demo && !key_is_placeholder();
}

std::optional<std::string> sentry_dsn_for_launch(bool demo) {
    auto dsn = build_info::crash_report_dsn();
    if (demo || dsn.empty() || dsn.find("REPLACE") != std::string::npos) return std::nullopt;
    return dsn;
}

json::Json webview_config(bool enabled) {
    auto current = ids();
    // optOut is true only for off, so a user who has not decided yet is not reported as opted out.
    return json::Json{{"distinctId", current.distinct_id},
                      {"enabled", enabled},
                      {"host", ""},
                      {"key", ""},
                      {"optOut", consent::consent() == Consent::off},
                      {"sessionId", current.session_id},
                      {"tags", json::Json::object()}};
}

std::string webview_config_script(bool enabled) {
    return "window.__TAVIX_TELEMETRY__=" + json::to_compact(webview_config(enabled)) + ";";
}

Ids ids() {
    std::lock_guard lock(g_mutex);
    // Both ids are made together on first use, so later callers get the same pair until init_ids()
    // replaces it.
    if (!g_ids) g_ids = Ids{uuid_v4(), uuid_v4()};
    return *g_ids;
}

void init_ids() {
    std::lock_guard lock(g_mutex);
    g_ids = Ids{uuid_v4(), uuid_v4()};
}

std::string random_uuid() {
    return uuid_v4();
}

namespace envelope {
void set_via(std::optional<std::string>) {}
} // namespace envelope
namespace verification {
void set_launch_switches() {
    std::lock_guard lock(g_mutex);
    // Forgets the learned default, which brings consent() back to ask unless a choice is stored.
    g_default_on.reset();
}
} // namespace verification

void arm(bool permission, const std::optional<std::filesystem::path>&, bool) {
    // Consent ask still arms the queue. capture() checks for on at each event, so a later yes
    // takes effect without arming again.
    ARMED.store(permission && consent::consent() != Consent::off);
}

namespace identity {
void send_as(std::string) {}
bool identify_at_boot(std::optional<std::string> user_id) {
    if (!user_id || !valid_user_id(*user_id)) return false;
    std::lock_guard lock(g_mutex);
    // An empty optional equals no id, so the first valid id counts as new; repeating the same id
    // returns false.
    if (g_identified == *user_id) return false;
    g_identified = *user_id;
    return true;
}
} // namespace identity

namespace actions {
void command_invoked(const Ctx&, std::string_view command, bool succeeded) {
    capture("user_action", json::Json{{"command", command}, {"success", succeeded}});
}
} // namespace actions

void capture(std::string_view event, json::Json properties) {
    // Checked before the lock is taken, because consent() locks the same mutex and would deadlock
    // under it.
    if (!ARMED.load() || consent::consent() != Consent::on) return;
    std::lock_guard lock(g_mutex);
    g_queue.emplace_back(std::string(event), std::move(properties));
}

namespace loops_calls {
void flush_all() {}
} // namespace loops_calls
void flush_blocking(std::chrono::milliseconds) {}

std::string salt() {
    std::lock_guard lock(g_mutex);
    if (!g_salt) {
        auto bytes = crypto::random_bytes(32);
        g_salt = bytes ? *bytes : std::string(32, '\0');
    }
    return *g_salt;
}

std::string project_key_for(const std::filesystem::path& project) {
    return studio_state::project_key(project);
}

std::string short_hash(const std::vector<std::string_view>& pieces) {
    std::string bytes;
    for (auto piece : pieces) {
        bytes.append(piece);
        // The zero byte marks where a piece ends, so {"ab", "c"} and {"a", "bc"} give different
        // hashes.
        bytes.push_back('\0');
    }
    return crypto::sha256_hex(bytes).substr(0, 12);
}

std::vector<std::pair<std::string, json::Json>> stand_in_take_captured() {
    std::lock_guard lock(g_mutex);
    // Taking and emptying happen under one lock, so an event captured meanwhile lands in this
    // batch or the next, not in both.
    return std::exchange(g_queue, {});
}

} // namespace tavix::studio::telemetry
