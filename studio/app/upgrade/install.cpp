#include "studio/app/upgrade/install.hpp"

#include "common/guarded.hpp"
#include "studio/app/app_context.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/core/build_info/build_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace tavix::studio::app::upgrade {

std::string progress_text(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    constexpr double kMiB = 1048576.0;
    if (total) return fmt::format("downloading {:.1f} / {:.1f} MB", downloaded / kMiB, *total / kMiB);
    return fmt::format("downloading {:.1f} MB", downloaded / kMiB);
}

void progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    std::string line = "\r";
    line += progress_text(downloaded, total);
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

Result<std::string> run_update(const UpdaterSettings& settings) {
    auto updater = TAVIX_TRY(Updater::create(settings));
    auto update = TAVIX_TRY(updater.check());
    if (!update) return fail("the updater found no newer release");
    std::uint64_t received = 0;
    auto on_chunk = [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
        received += piece;
        progress(received, total);
    };
    auto on_finish = [&] {
        const std::string line = fmt::format("\ninstalling Tavix Studio {}\u2026\n", update->version);
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    };
    TAVIX_TRY_VOID(updater.download_and_install(*update, on_chunk, on_finish));
    return update->version;
}

Result<std::string> install() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return fail(fmt::format("upgrade needs a display; install the latest release with:\n  {}",
                                build_info::reinstall_line()));
    const AppConfig config = context();
    shell::AppOptions options;
    options.assets = config.assets;
    auto app = shell::App::create(std::move(options));
    if (!app) return fail(app.error());

    using Slot = Guarded<std::optional<Result<std::string>>>;
    // A failed holder leaves the slot usable: the outcome is all that matters.
    auto slot = std::make_shared<Slot>("update result", PoisonPolicy::Ignore);
    auto settings = settings_of_this_build();
    settings.endpoint = config.updater_endpoint;
    settings.public_key = config.updater_public_key;
    settings.current_version = config.version;

    bool started = false;
    auto setup = [&](shell::App& a) -> Status {
        // Runs once the loop is ready.
        a.dispatch([&a, &started, slot, settings] {
            if (started) return;
            started = true;
            a.post_work([slot, settings, exit = a.exiter()] {
                auto outcome = run_update(settings);
                *slot->lock() = std::move(outcome);
                exit(0);
            });
        });
        return {};
    };
    auto ran = (*app)->run(setup, nullptr);
    if (!ran) return fail(ran.error());
    auto outcome = std::move(*slot->lock());
    if (!outcome) return fail("the updater stopped before it finished");
    return std::move(*outcome);
}

} // namespace tavix::studio::app::upgrade
