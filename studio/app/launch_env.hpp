#pragma once
// Small pieces of the desktop launch that other start-up code shares: the web view's
// graphics work-around, the window's start zoom, the message dialog `tell` and the browser
// opener handed to the command line.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::shell {
class App;
}

namespace tavix::studio::app {

// Turns WebKitGTK's DMABUF renderer off where it is known to fail (no render node, or the
// proprietary NVIDIA driver), unless WEBKIT_DISABLE_DMABUF_RENDERER is set already. Answers
// the reason when it did.
std::optional<std::string> dmabuf_workaround(const std::filesystem::path& dri = "/dev/dri",
                                             const std::filesystem::path& nvidia = "/proc/driver/nvidia/version");

struct StartZoom {
    std::string script; // "window.__tavixZoom={base};window.__tavixZoomPct={percent};"
    double factor = 1.0;
};

// From the primary monitor's scale, TAVIX_STUDIO_ZOOM and the remembered percent.
StartZoom startup_zoom_for(double scale, const std::optional<std::filesystem::path>& data_dir);
StartZoom startup_zoom(shell::App& app, const std::optional<std::filesystem::path>& data_dir);

// The text and a newline to standard error, then a message dialog titled "Tavix Studio".
void tell(shell::App& app, std::string_view text, bool wait);

// The system's default opener, detached.
[[nodiscard]] Status open_in_browser(std::string_view address);

} // namespace tavix::studio::app
