/*
 * Answers the program's host requests by passing them to the window shell application, or by
 * reading the environment for folders. The window calls lock app_ for the length of one call and
 * fall back to a neutral answer when the lock finds nothing. The four file and folder dialogs
 * share from_dialog, which turns the shell's result into a PathAnswer. open_url and the two folder
 * lookups do not use app_, so they work without a running application.
 */
#include "studio/app/desktop_host.hpp"

#include "common/log.hpp"
#include "studio/app/shell/bridge.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/telemetry/crash.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace tavix::studio::app {
namespace fs = std::filesystem;

namespace {
// Folds three outcomes into two: an error is logged under the operation's name and then looks like
// a cancel to the caller, an empty choice is a cancel, and a path is passed on.
PathAnswer from_dialog(std::string_view operation, const Result<std::optional<fs::path>>& chosen) {
    if (!chosen) {
        log_plain("{}: {}", operation, chosen.error());
        return Cancelled{};
    }
    if (!*chosen) return Cancelled{};
    return **chosen;
}
} // namespace

DataDir desktop_data_dir() {
    // Presence alone decides here, even with an empty value; what the value means is left to
    // default_data_dir.
    if (std::getenv("TAVIX_STUDIO_DATA_DIR")) return host_paths::default_data_dir();
    const std::string id(build_info::app_identifier());
    // An empty variable counts as unset: with XDG_DATA_HOME empty and HOME=/home/u the answer is
    // the identifier's folder under /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / id;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / id;
    return fail("the window shell cannot name the data folder: neither XDG_DATA_HOME nor HOME is set");
}

std::optional<fs::path> desktop_resource_dir() {
    auto exe = host_paths::detail::current_exe();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    const fs::path r = exe->parent_path();
    // The executable's own folder is tried first, so it wins when both folders qualify.
    for (const auto& candidate : {r, r / "resources"}) {
        if (host_paths::is_packaged_resource_dir(candidate)) return candidate;
    }
    return std::nullopt;
}

DataDir DesktopHost::app_data_dir() const {
    return desktop_data_dir();
}

std::optional<fs::path> DesktopHost::resource_dir() const {
    return desktop_resource_dir();
}

void DesktopHost::emit(std::string_view event, json::Json payload) {
    if (!shell::valid_event_name(event)) return;
    if (auto app = app_.lock()) app->emit(event, payload);
}

PathAnswer DesktopHost::pick_folder() {
    auto app = app_.lock();
    if (!app) return Cancelled{};
    return from_dialog("pick_folder", app->pick_folder());
}

PathAnswer DesktopHost::pick_file(std::string_view title, const std::vector<std::string>& extensions) {
    auto app = app_.lock();
    if (!app) return Cancelled{};
    return from_dialog("pick_file", app->pick_file(title, extensions, std::nullopt));
}

PathAnswer DesktopHost::pick_file_in(std::string_view title, const fs::path& folder) {
    auto app = app_.lock();
    if (!app) return Cancelled{};
    return from_dialog("pick_file_in", app->pick_file(title, {}, folder));
}

PathAnswer DesktopHost::save_file(std::string_view title, std::string_view proposed_name,
                                  const std::vector<std::string>& extensions) {
    auto app = app_.lock();
    if (!app) return Cancelled{};
    return from_dialog("save_file", app->save_file(title, proposed_name, extensions));
}

ConfirmAnswer DesktopHost::confirm(std::string_view message) {
    auto app = app_.lock();
    // A dialog that was answered gives true or false, and false is passed on as an answer;
    // Cancelled is kept for a missing application or a dialog that ended without one.
    auto answer = app ? app->confirm("Tavix Studio", message) : std::nullopt;
    if (!answer) return Cancelled{};
    return *answer;
}

Result<Opened> DesktopHost::open_url(std::string_view url) {
    TAVIX_TRY_VOID(shell::App::open_url(url));
    return Opened::ByHost;
}

Status DesktopHost::set_zoom(double factor) {
    auto app = app_.lock();
    if (!app) return {};
    // The lock can succeed and the application still be torn down while this call waits for the
    // main thread. That failure is reported as success, while a failure with the application still
    // present reaches the caller.
    auto zoomed = app->set_zoom(kMainWindow, factor);
    if (!zoomed && app_.gone()) return {}; // the application went while the zoom waited for it
    return zoomed;
}

bool DesktopHost::is_focused() {
    auto app = app_.lock();
    return app && app->is_focused(kMainWindow);
}

void DesktopHost::focus_window() {
    if (auto app = app_.lock()) app->focus(kMainWindow);
}

void DesktopHost::notify(std::string_view title, std::string_view body) {
    auto app = app_.lock();
    if (!app) return;
    app->notify(title, body);
    app->request_attention(kMainWindow);
}

// An empty count is passed on as it is and hides the badge, whereas 0 is a count like any other.
void DesktopHost::set_badge_count(std::optional<std::int64_t> count) {
    if (auto app = app_.lock()) app->set_badge_count(std::string(build_info::app_identifier()) + ".desktop", count);
}

bool DesktopHost::error_reporting_armed() {
    return telemetry::crash::armed();
}

} // namespace tavix::studio::app
