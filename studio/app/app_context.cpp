#include "studio/app/app_context.hpp"

#include "common/thread/large_stack.hpp"
#include "studio/core/build_info/build_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavix::studio::app {
namespace {

constexpr std::size_t kContextStack = 8u << 20;

// The web-font hosts are settings of the build (empty: the page uses local fonts only).
#ifndef TAVIX_WEB_FONT_STYLE_ORIGIN
#define TAVIX_WEB_FONT_STYLE_ORIGIN ""
#endif
#ifndef TAVIX_WEB_FONT_FILE_ORIGIN
#define TAVIX_WEB_FONT_FILE_ORIGIN ""
#endif

#ifndef TAVIX_PROFILE_PICTURE_ORIGIN
#define TAVIX_PROFILE_PICTURE_ORIGIN ""
#endif

} // namespace

// Pages may load only what the program ships, the web fonts and profile pictures when the
// build names their hosts; the inline style allowance is for the toolkit's own error pages
// and the page's computed styles. Commands go to served mode's loopback server and the page's
// published clients to their services, so any HTTP(S) address may be called.
std::string page_policy() {
    auto with = [](std::string sources, std::string_view host) {
        if (!host.empty()) (sources += ' ') += host;
        return sources;
    };
    return "default-src 'self'; script-src 'self'; " +
           with("style-src 'self' 'unsafe-inline'", TAVIX_WEB_FONT_STYLE_ORIGIN) + "; " +
           with("font-src 'self'", TAVIX_WEB_FONT_FILE_ORIGIN) + "; " +
           with("img-src 'self' data:", TAVIX_PROFILE_PICTURE_ORIGIN) +
           "; connect-src 'self' ipc: http: https:; object-src 'none'; frame-src 'none'; base-uri 'self'; "
           "form-action 'none'";
}

namespace {

[[nodiscard]] Result<AppConfig> assemble() {
    AppConfig config;
    config.product_name = std::string(build_info::product_name());
    config.version = std::string(build_info::product_version());
    config.identifier = std::string(build_info::app_identifier());
    config.main_window = WindowConfig{"main", "index.html", "Tavix Studio", 1400, 900};
    config.content_security_policy = page_policy();
    config.updater_endpoint = build_info::update_endpoint_template();
    config.updater_public_key = build_info::updater_public_key();
    config.main_capability =
        Capability{"main",
                   {"main"},
                   {std::string(shell::permission::set_zoom), std::string(shell::permission::crash_report_breadcrumb),
                    std::string(shell::permission::crash_report_envelope)}};
    config.assets = embedded_assets();
    bool has_index = false;
    for (const auto& asset : config.assets) has_index = has_index || asset.path == "/index.html";
    if (!has_index) return fail("the built-in user interface has no index.html");
    return config;
}

} // namespace

Result<AppConfig> build_context() {
    auto built = thread::on_large_stack([] { return assemble(); }, kContextStack);
    if (!built) return fail("could not start the thread that builds the application context");
    return std::move(*built);
}

AppConfig context() {
    auto built = build_context();
    if (!built) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", built.error().c_str());
        std::exit(101);
    }
    return std::move(*built);
}

} // namespace tavix::studio::app
