/*
 * Prepares the environment and the start zoom for the desktop window, and offers two small helpers
 * for telling the user something and opening an address. dmabuf_workaround changes the process
 * environment, so it has to run before the web view starts. startup_zoom reads the monitor from a
 * live application and leaves the arithmetic to startup_zoom_for, which needs no window.
 */
#include "studio/app/launch_env.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/core/commands/env/env_helpers.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::app {
namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A folder that cannot be opened counts as having no render node. An entry such as renderD128
// matches, card0 does not.
bool has_render_node(const fs::path& dri) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(dri.c_str()));
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = lossy_utf8(e->d_name);
        if (name.size() >= 7 && name.starts_with("renderD")) return true;
    }
    return false;
}

std::optional<double> zoom_override() {
    const char* value = std::getenv("TAVIX_STUDIO_ZOOM");
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    std::string_view text(value);
    double parsed = 0;
    // The whole text must be a number: 1.25 is taken, while 1.25x stops at the x and is ignored,
    // as is an empty value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
}

} // namespace

std::optional<std::string> dmabuf_workaround(const fs::path& dri, const fs::path& nvidia) {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return std::nullopt;
    std::string reason;
    if (!has_render_node(dri)) {
        reason = "no DRM render node";
    } else {
        std::error_code ec;
        // The error code overload keeps a failed lookup from throwing; it then counts as no
        // driver.
        if (!fs::exists(nvidia, ec)) return std::nullopt;
        reason = "proprietary NVIDIA driver";
    }
    log_plain("tavix-studio: disabling WebKitGTK DMABUF renderer ({})", reason);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    return reason;
}

StartZoom startup_zoom_for(double scale, const std::optional<fs::path>& data_dir) {
    const auto override_value = zoom_override();
    std::uint32_t percent = commands::kZoomPercentDefault;
    // The remembered percent is read only without an override, so an override is combined with the
    // default percent.
    if (!override_value && data_dir) percent = commands::zoom_percent_in(*data_dir);
    double base = 0;
    if (override_value) {
        base = *override_value;
    } else {
        // Scale 1 gives 2.0, cut to 1.35; scale 2 gives 1.0; scale 3 gives 0.67, raised to 0.85. A
        // scale of 0 or less is treated as 1.
        base = std::clamp(2.0 / (scale > 0 ? scale : 1.0), 0.85, 1.35);
    }
    // With 110 percent and a base of 1.35 the factor is 1.485. The limits apply to the product, so
    // the script still carries the base and percent uncut.
    const double factor = std::clamp(percent * base / 100.0, 0.5, 3.0);
    return StartZoom{fmt::format("window.__tavixZoom={};window.__tavixZoomPct={};", base, percent), factor};
}

StartZoom startup_zoom(shell::App& app, const std::optional<fs::path>& data_dir) {
    return startup_zoom_for(app.monitor_scale(), data_dir);
}

void tell(shell::App& app, std::string_view text, bool wait) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    app.message("Tavix Studio", text, shell::MessageKind::Info, wait);
}

Status open_in_browser(std::string_view address) {
    return shell::App::open_url(address);
}

} // namespace tavix::studio::app
