/*
 * Turns the argument list into one run of the program and its exit code. The mocks see the
 * arguments first, then the version flag, then the subcommands, and what the subcommand dispatcher
 * hands back is parsed as a desktop launch. Consent is loaded and crash reporting armed between
 * the dispatch and that parse, so a failed parse already runs under it. The launch's outcome then
 * decides between a refusal, a window attached to a page address and a normal window.
 */
#include "studio/app/studio_main.hpp"

#include "studio/app/app_context.hpp"
#include "studio/app/desktop_app.hpp"
#include "studio/app/launch_env.hpp"
#include "studio/app/served.hpp"
#include "studio/app/upgrade/install.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/cli/subcommands/dispatch.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash.hpp"
#include "studio/mock/entry.hpp"
#include "studio/server/serve.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace tavix::studio::app {
namespace {

// Writes by length, so the view needs no terminating null and its text is not read as a format.
void out(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

// Served mode serves the same embedded files as the window, under their paths without the
// leading slash.
int serve(std::string_view, const std::vector<std::string>& args) {
    std::vector<server::statics::File> files;
    for (const auto& asset : embedded_assets()) {
        // Trimming moves the start of this view only and leaves the asset's own path as it is:
        // "/a/b.js" is listed as "a/b.js".
        std::string_view path = asset.path;
        while (path.starts_with('/')) path.remove_prefix(1);
        files.push_back({path, asset.bytes});
    }
    return server::run(args, server::UiFiles{server::statics::Dist(std::move(files)), page_policy()},
                       tavix_studio_mock::demo_programs());
}

} // namespace

int studio_main(std::span<const std::string_view> args) {
    const std::vector<std::string> all(args.begin(), args.end());
    // The mocks come before anything else of the program starts: they are other programs.
    if (auto code = tavix_studio_mock::dispatch(all)) std::exit(*code);
    // Only the first argument counts here; a version flag in a later place goes on to the parsers.
    if (args.size() >= 2 && (args[1] == "--version" || args[1] == "-V")) {
        out(stdout, std::string("tavix-studio ") + TAVIX_VERSION + "\n");
        return 0;
    }
    // With no arguments at all, begin() + 1 would lie past the end, so both iterators are end()
    // then and rest is empty.
    std::vector<std::string> rest(all.size() > 1 ? all.begin() + 1 : all.end(), all.end());
    rest = cli::subcommands::dispatch(std::move(rest),
                                      cli::subcommands::Handoffs{serve, open_in_browser, upgrade::install});

    // Without a data directory, consent gets no folder to read and the crash client none to write
    // to.
    auto data_dir = host_paths::default_data_dir();
    telemetry::consent::load_choice(data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt);
    // Crash reports: armed with the build's endpoint, or disabled (an empty endpoint) without one.
    // A crash of this process leaves its report in the data directory for the next launch.
    telemetry::crash::arm(telemetry::crash::ClientOptions{
        telemetry::sentry_dsn_for_launch(cli::is_demo()).value_or(""),
        "tavix-studio@" + std::string(build_info::source_package_version()), "production",
        data_dir ? std::optional<std::filesystem::path>(*data_dir / telemetry::crash::kReportsFolder) : std::nullopt});
    // A local guard, so that each return below, the one for bad arguments included, first flushes
    // the reports and then closes the client.
    struct CloseCrashReports {
        ~CloseCrashReports() {
            (void)telemetry::crash::flush(std::chrono::seconds(2));
            telemetry::crash::close(std::chrono::seconds(2));
        }
    } close_crash_reports;

    // This may set an environment variable that WebKitGTK reads, so it has to come before a window
    // is created.
    dmabuf_workaround();

    auto parsed = cli::parse_desktop(std::move(rest));
    if (!parsed) {
        out(stderr, parsed.error() + "\n");
        return 2;
    }
    const cli::Launch launch = std::move(*parsed);
    const AppConfig config = context();

    auto outcome = launch.desktop_outcome();
    // The pointers from get_if point into outcome, which therefore stays a named variable while
    // its branches run.
    if (auto* refused = std::get_if<registry::Refuse>(&outcome)) return refuse(refused->text, config);
    if (auto* attach = std::get_if<registry::Attach>(&outcome)) {
        auto link = attach->page.link();
        auto pattern = attach->page.origin_pattern();
        if (!link || !pattern) {
            out(stderr, attach->page.address + ": not a page address\n");
            return 1;
        }
        // The local variable attach hides the function of that name, hence the qualified call.
        return app::attach(*link, *pattern, config);
    }
    Options options;
    options.demo = tavix_studio_mock::demo_programs();
    return run_normal(config, launch, options);
}

} // namespace tavix::studio::app
