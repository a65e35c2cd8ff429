/*
 * Runs the two short-lived applications used when another instance holds the workspace: a window
 * showing that instance's page, or a single dialog. Both create an App, do their work in the setup
 * callback and turn the outcome into a process exit code. The callbacks capture locals by
 * reference, which holds because run does not return before setup has.
 */
#include "studio/app/served.hpp"

#include "studio/app/launch_env.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/core/host/host_paths.hpp"

#include <cstdio>
#include <thread>

namespace tavix::studio::app {
namespace fs = std::filesystem;

int attach(const std::string& link, const OriginPattern& pattern, const AppConfig& config,
           const std::function<void(shell::App&)>& probe) {
    shell::AppOptions options;
    options.assets = config.assets;
    options.opener = true; // no command handler: the page talks to its own instance over HTTP
    auto app = shell::App::create(std::move(options));
    if (!app) {
        std::fprintf(stderr, "error while running Tavix Studio: %s\n", app.error().c_str());
        return 101;
    }
    auto setup = [&](shell::App& a) -> Status {
        auto data = host_paths::default_data_dir();
        // Without a data folder the zoom falls back to the default percent instead of stopping the
        // launch.
        const auto zoom = startup_zoom(a, data ? std::optional<fs::path>(*data) : std::nullopt);
        shell::WindowSpec spec;
        spec.label = "attached";
        spec.url = link;
        spec.title = "Tavix Studio";
        spec.width = config.main_window.width;
        spec.height = config.main_window.height;
        // The marker and the zoom values go in as one script that runs at document start, before
        // the page's own code.
        spec.init_script = std::string(kAttachedScript) + zoom.script;
        // The capability "attached-page": pages of the other instance may only set the zoom.
        spec.allowed_origin = pattern.origin;
        spec.permissions = {std::string(shell::permission::set_zoom)};
        // The window must exist before set_zoom, which finds it by label. A failure here ends run,
        // and attach answers 101.
        TAVIX_TRY_VOID(a.open_window(spec));
        (void)a.set_zoom(spec.label, zoom.factor);
        // The probe is copied into the thread because the thread is detached and may outlast the
        // caller's argument.
        if (probe) std::thread([&a, probe] { probe(a); }).detach();
        return {};
    };
    auto ran = (*app)->run(setup, nullptr);
    if (!ran) {
        std::fprintf(stderr, "error while running Tavix Studio: %s\n", ran.error().c_str());
        return 101;
    }
    return 0;
}

int refuse(std::string_view text, const AppConfig& config,
           const std::function<shell::DialogReply(const shell::DialogShown&)>& responder) {
    shell::AppOptions options;
    options.assets = config.assets;
    // The shell checks this option before showing a message, so tell depends on it.
    options.dialogs = true;
    auto app = shell::App::create(std::move(options));
    if (!app) {
        std::fprintf(stderr, "error while running Tavix Studio: %s\n", app.error().c_str());
        return 1;
    }
    // The responder is looked up when the dialog is built, so it has to be in place before run.
    if (responder) (*app)->set_dialog_responder(responder);
    auto setup = [&](shell::App& a) -> Status {
        tell(a, text, true);
        // Setup runs before the main loop, and an exit asked for here makes run skip the loop.
        // tell has waited by then, so the dialog is already closed.
        a.exit(1);
        return {};
    };
    auto ran = (*app)->run(setup, nullptr);
    if (!ran) std::fprintf(stderr, "error while running Tavix Studio: %s\n", ran.error().c_str());
    return 1;
}

} // namespace tavix::studio::app
