/*
 * Puts the host's replies into the catalog's answers, so a command ends with a value, an error or
 * a request that the page do the work. Zoom levels and link schemes are checked here before the
 * host is called. The only state kept here is USE_MOCK, which features reads.
 */
#include "studio/core/commands/app_commands.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/webview.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::commands {

std::atomic<bool> USE_MOCK{false};

json::Json delegate_to_client() {
    // A flag and no link: writing it cannot fail.
    return json::to_json(catalog::DelegateToPage{}).value();
}

// A reply that is neither a path nor Delegated counts as cancelled: it gives an empty optional,
// which is a success and not an error.
Result<std::optional<catalog::FolderPick>> pick_folder(const Ctx& ctx) {
    auto answer = ctx->host().pick_folder();
    if (auto* folder = std::get_if<std::filesystem::path>(&answer)) return catalog::FolderPick(paths::text(*folder));
    if (std::holds_alternative<Delegated>(answer)) return catalog::FolderPick(catalog::DelegateToPage{});
    return std::nullopt;
}

// Only an explicit true from the host confirms; a reply of neither kind falls through to false.
Result<catalog::Confirmation> confirm_dialog(const Ctx& ctx, const std::string& message) {
    auto answer = ctx->host().confirm(message);
    if (auto* yes = std::get_if<bool>(&answer)) return catalog::Confirmation(*yes);
    if (std::holds_alternative<Delegated>(answer)) return catalog::Confirmation(catalog::DelegateToPage{});
    return catalog::Confirmation(false);
}

Status set_zoom(const Ctx& ctx, double level) {
    // Also catches NaN, which would pass both comparisons of a plain clamp.
    double factor = level >= kZoomMin ? level : kZoomMin;
    // Only the upper bound is left to apply: 5.0 becomes 3.0, while 0.2 and NaN are already 0.5.
    factor = std::min(factor, kZoomMax);
    return ctx->host().set_zoom(factor);
}

// Makes no call to the host's set_zoom; without a data directory the error returns before anything
// is written.
Status set_zoom_percent(const Ctx& ctx, std::uint32_t percent) {
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    return write_zoom_percent_in(data_dir, percent);
}

Result<std::optional<catalog::DelegateToPage>> open_url(const Ctx& ctx, const std::string& url) {
    // Without a colon the whole text is taken as the scheme, so "example.com" is refused.
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return fail(fmt::format("open_url: refusing {}: URL", scheme));
    auto opened = ctx->host().open_url(url);
    if (!opened) return fail(fmt::format("open_url: {}", opened.error()));
    if (*opened == Opened::ByHost) return std::nullopt;
    return catalog::DelegateToPage{true, url};
}

Result<catalog::Features> features(const Ctx& ctx) {
    // Read once, so that the demo field and the telemetry choice agree within one answer.
    const bool demo = USE_MOCK.load();
    return catalog::Features{demo, ctx->host().error_reporting_armed(),
                             telemetry::webview_config(telemetry::enabled_for_launch(demo))};
}

} // namespace tavix::studio::commands
