#pragma once
// The analytics consent: the user's recorded choice (settings key telemetryOptOut), else a
// learned default, else undecided. Events are captured unless the consent is off and sent
// only while it is on (or while an opt-out drains what was queued before it).
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tavix::studio::telemetry {

enum class ConsentState { On, Undecided, Off };

// True unless the consent is on (undecided counts as opted out).
bool opted_out();
// False for a demonstration or while the build's analytics key is a placeholder.
bool enabled_for_launch(bool demo);
// The crash-report address of the build; none for a demonstration or an unconfigured build.
std::optional<std::string> sentry_dsn_for_launch(bool demo);
// Whether the build's analytics key still holds its placeholder.
bool key_is_placeholder();

// Re-reads the choice from the settings of the data directory the queue was armed with;
// true when it changed.
bool reload_choice();

namespace consent {

enum class Choice { None, OptedIn, OptedOut };

// Held by whoever writes a choice and switches the consent; reloads only try it.
std::timed_mutex& recording();
extern std::atomic<bool> DRAINING;

ConsentState consent();
// No choice recorded and the learned default is off: the page must ask.
bool ask();
bool may_flush();

void load_choice(const std::optional<std::filesystem::path>& data_dir);
bool take_choice(const json::Json& settings);
void learn_default(bool on);
void switch_on();
bool stop_capturing();
void finish_switching_off();
json::Json changed_props(bool enabled);

// Opting in, or opting out with up to the drain limit for what is queued; the caller holds
// `recording()`.
void switch_to(bool opt_out);

} // namespace consent

namespace verification {
// Launch tags of verification runs are not kept; this clears the default-consent override, so
// a launch starts from the user's choice alone.
void set_launch_switches();
} // namespace verification

namespace settings {
// Writes telemetryOptOut and switches the consent, under the recording lock. A failed write
// changes nothing and answers the settings file's text.
[[nodiscard]] Status set_opt_out_in(const std::filesystem::path& data_dir, bool opt_out);
} // namespace settings

} // namespace tavix::studio::telemetry
