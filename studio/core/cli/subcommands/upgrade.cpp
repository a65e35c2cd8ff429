/*
 * Reads the words of the command, asks for the newest release and, unless only a check was wanted,
 * runs the installer the caller passed in. Each stage that fails returns at once with its own
 * message and exit code, so a later stage can count on the earlier ones. The part from the release
 * check onward sits in one lambda, so the telemetry flush comes after it whichever way it
 * returned.
 */
#include "studio/core/cli/subcommands/upgrade.hpp"

#include "studio/core/boot/boot.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/registry/registry.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/upload.hpp"
#include "studio/core/update/check.hpp"

#include <chrono>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands::upgrade {
namespace {
constexpr std::chrono::milliseconds kFlushWait{2000};
}

// A failed write turns any code into 1, so a success whose line never reached the reader is not
// reported as one.
int said(std::FILE* out, const std::string& text, int code) {
    if (auto written = output::say(out, text); !written) return output::fail_with(written.error(), 1);
    return code;
}

int upgrade(std::vector<std::string> words, const Installer& install) {
    Args cursor(std::move(words));
    bool check = false;
    for (;;) {
        auto item = cursor.next_arg();
        if (!item) return output::fail_with(item.error(), kExitUsage);
        if (!*item) break;
        if (auto* option = std::get_if<Long>(&**item); option && option->name == "--check") {
            check = true;
            continue;
        }
        return output::fail_with(args::unexpected("upgrade", **item), kExitUsage);
    }
    // `--check` installs nothing, so it goes on even without an installer or bundled resources.
    if (!check && (!install || !host_paths::bundled_resource_dir()))
        return output::fail_with("this build cannot upgrade itself; install the latest release with:\n  " +
                                     build_info::reinstall_line(),
                                 kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);

    const int code = [&] {
        // Two levels of result: an error means the check itself failed, an empty value means no
        // newer release.
        auto newer = rt::block_on(update::check_now(*data_dir));
        if (!newer) return output::fail_with(newer.error(), kExitFailed);
        const std::string running(build_info::product_version());
        if (!*newer) return said(stdout, fmt::format("Tavix Studio {} is the latest", running), kExitOk);
        // A found release exits with kExitFailed, so a script can tell it from "is the latest"
        // without reading the text.
        if (check)
            return said(stdout, fmt::format("Tavix Studio {} is available (you have {})", **newer, running),
                        kExitFailed);
        // Looked up only once there is something to install; the first instance listed is the one
        // named.
        auto instances = registry::list_in(*data_dir / "instances");
        if (!instances.empty()) {
            const auto& first = instances.front();
            const std::string where = std::holds_alternative<registry::PageGui>(first.gui)
                                          ? "at " + std::get<registry::PageGui>(first.gui).address
                                          : fmt::format("in a window (pid {})", first.pid);
            return output::fail_with(fmt::format("Tavix Studio is running {}: quit it, then run upgrade again", where),
                                     kExitUsage);
        }
        // Comes before the install so that the capture after it finds analytics set up.
        boot::init_sign_in_and_analytics(*data_dir, std::nullopt);
        auto installed = install();
        if (!installed) return output::fail_with(installed.error(), kExitFailed);
        telemetry::capture("update_installed", json::Json{{"from", running}, {"to", *installed}});
        return said(stdout, "Installed Tavix Studio " + *installed, kExitOk);
    }();
    telemetry::flush_blocking(kFlushWait);
    return code;
}

} // namespace tavix::studio::cli::subcommands::upgrade
