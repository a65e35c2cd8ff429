#pragma once
// Stand-in for analytics, usage limits and crash reports: the consent and launch flags, the
// process's identifiers and an in-memory event queue (nothing is sent). The analytics and
// crash-report keys are build settings; while they hold their placeholders everything stays off.
#include "common/json/json.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::telemetry {

enum class Consent { on, ask, off };

extern std::atomic<bool> ARMED;         // the analytics queue is open
extern std::atomic<bool> FLUSH_STARTED; // the flush loop runs

namespace consent {
void load_choice(const std::optional<std::filesystem::path>& data_dir);
Consent consent();
void learn_default(bool on);
} // namespace consent

bool key_is_placeholder();
bool enabled_for_launch(bool demo);
std::optional<std::string> sentry_dsn_for_launch(bool demo);

json::Json webview_config(bool enabled);
std::string webview_config_script(bool enabled);

struct Ids {
    std::string distinct_id;
    std::string session_id;
};
Ids ids();
void init_ids();
std::string random_uuid();

namespace envelope {
void set_via(std::optional<std::string> channel);
}
namespace verification {
void set_launch_switches();
}
void arm(bool permission, const std::optional<std::filesystem::path>& data_dir, bool keep_queue);

namespace identity {
void send_as(std::string user_id);
bool identify_at_boot(std::optional<std::string> user_id);
} // namespace identity

namespace actions {
void command_invoked(const Ctx& ctx, std::string_view command, bool succeeded);
}

void capture(std::string_view event, json::Json properties);
namespace loops_calls {
void flush_all();
}
void flush_blocking(std::chrono::milliseconds limit);

std::string salt();
std::string project_key_for(const std::filesystem::path& project);
// SHA-256 of the pieces, each followed by a zero byte: the first 6 bytes as 12 hex digits.
std::string short_hash(const std::vector<std::string_view>& pieces);

// The stand-in's queue: every event captured so far, taken out.
std::vector<std::pair<std::string, json::Json>> stand_in_take_captured();

} // namespace tavix::studio::telemetry
