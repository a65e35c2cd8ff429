/*
 * Decides whether analytics may be recorded and sent, from two values shared by the process: the
 * user's stored choice and a default learned while running. A choice wins over the default, and
 * with neither the state is undecided. Most changes compare the consent before and after and pass
 * both to apply_consent; switching off instead records a last event, drains the queue for a
 * limited time and purges it. The recording() mutex keeps a settings write and a reload of the
 * choice from overlapping.
 */
#include "studio/core/telemetry/consent.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/upload.hpp"

namespace tavix::studio::telemetry {
namespace {

// Lock order: choice before default; nothing else is taken while either is held.
std::mutex g_choice_mutex;
consent::Choice g_choice = consent::Choice::None;
std::mutex g_default_mutex;
// Empty means not learned yet, which gives Undecided; a learned false gives Off.
std::optional<bool> g_default;

// Settings that are not an object, or whose value is missing or not a boolean, count as no choice,
// so the default decides. The stored value is an opt-out: true means OptedOut.
consent::Choice choice_in(const json::Json& settings) {
    if (!settings.is_object()) return consent::Choice::None;
    auto it = settings.find(std::string(settings_file::keys::telemetry_opt_out));
    if (it == settings.end() || !it->is_boolean()) return consent::Choice::None;
    return it->get<bool>() ? consent::Choice::OptedOut : consent::Choice::OptedIn;
}

void set_choice(consent::Choice choice) {
    std::lock_guard lock(g_choice_mutex);
    g_choice = choice;
}

} // namespace

bool opted_out() {
    // Undecided counts as opted out too.
    return consent::consent() != ConsentState::On;
}

bool key_is_placeholder() {
    return build_info::analytics_key().find("REPLACE") != std::string::npos;
}

bool enabled_for_launch(bool demo) {
    return !demo && !key_is_placeholder();
}

std::optional<std::string> sentry_dsn_for_launch(bool demo) {
    if (demo || key_is_placeholder()) return std::nullopt;
    auto dsn = build_info::crash_report_dsn();
    if (dsn.empty() || dsn.find("REPLACE") != std::string::npos) return std::nullopt;
    return dsn;
}

bool reload_choice() {
    auto data_dir = app_data();
    if (!data_dir) return false;
    return consent::take_choice(settings_file::settings_object_in(*data_dir));
}

namespace consent {

std::atomic<bool> DRAINING{false};

std::timed_mutex& recording() {
    static std::timed_mutex mutex;
    return mutex;
}

ConsentState consent() {
    std::lock_guard choice_lock(g_choice_mutex);
    // Both locks are held together so that the choice and the default are read as one consistent
    // pair.
    std::lock_guard default_lock(g_default_mutex);
    switch (g_choice) {
    case Choice::OptedIn:
        return ConsentState::On;
    case Choice::OptedOut:
        return ConsentState::Off;
    case Choice::None:
        break;
    }
    if (!g_default) return ConsentState::Undecided;
    return *g_default ? ConsentState::On : ConsentState::Off;
}

bool ask() {
    std::lock_guard choice_lock(g_choice_mutex);
    std::lock_guard default_lock(g_default_mutex);
    // An empty default does not equal false, so this holds only once the default has been learned
    // as off and the user has not chosen.
    return g_choice == Choice::None && g_default == false;
}

bool may_flush() {
    return consent() == ConsentState::On || DRAINING.load();
}

void load_choice(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    set_choice(choice_in(settings_file::settings_object_in(*data_dir)));
}

bool take_choice(const json::Json& settings) {
    // Gives up instead of waiting when a settings write holds the permit. False therefore means
    // either busy or unchanged.
    std::unique_lock permit(recording(), std::try_to_lock);
    if (!permit.owns_lock()) return false;
    const Choice next = choice_in(settings);
    {
        // This lock must end before consent() below, which takes the same non-recursive mutex.
        std::lock_guard lock(g_choice_mutex);
        if (next == g_choice) return false;
    }
    const ConsentState before = consent();
    set_choice(next);
    apply_consent(before, consent());
    return true;
}

void learn_default(bool on) {
    const ConsentState before = consent();
    {
        std::lock_guard lock(g_default_mutex);
        g_default = on;
    }
    apply_consent(before, consent());
}

json::Json changed_props(bool enabled) {
    return json::Json{{"enabled", enabled}, {"$set", json::Json{{"telemetry_enabled", enabled}}}};
}

void switch_on() {
    const ConsentState before = consent();
    set_choice(Choice::OptedIn);
    apply_consent(before, consent());
    // Recorded after the choice is set, while stop_capturing records before it, so that switching
    // itself does not put the event on the opted-out side.
    capture("telemetry_changed", changed_props(true));
}

bool stop_capturing() {
    const ConsentState before = consent();
    capture("telemetry_changed", changed_props(false));
    // Set before the choice changes, so may_flush() stays true without a gap for a queue that was
    // allowed to send. If consent was not On, there is no drain.
    DRAINING.store(before == ConsentState::On);
    set_choice(Choice::OptedOut);
    return DRAINING.load();
}

void finish_switching_off() {
    DRAINING.store(false);
    purge();
}

void switch_to(bool opt_out) {
    if (!opt_out) {
        switch_on();
        return;
    }
    if (stop_capturing()) drain_for(kOptOutDrainLimit);
    finish_switching_off();
}

} // namespace consent

namespace verification {
void set_launch_switches() {
    std::lock_guard lock(g_default_mutex);
    // Without a user's choice, consent is Undecided again after this.
    g_default.reset();
}
} // namespace verification

namespace settings {

Status set_opt_out_in(const std::filesystem::path& data_dir, bool opt_out) {
    std::lock_guard permit(consent::recording());
    // The file is written first: if that fails, the error returns and the choice in memory stays
    // as it was. The permit is held through the drain as well.
    TAVIX_TRY_VOID(settings_file::write_setting_in(data_dir, settings_file::keys::telemetry_opt_out, opt_out));
    consent::switch_to(opt_out);
    return {};
}

} // namespace settings

} // namespace tavix::studio::telemetry
