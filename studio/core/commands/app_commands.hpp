#pragma once
// The application commands: what a web page cannot do itself (choose a folder, ask a yes/no
// question, zoom the window, open a link outside it) and which features this launch has.
// Where the host cannot do the work they answer the delegate answer and the page does it.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The process-wide demo flag: set once by the boot preparation of a demo launch.
extern std::atomic<bool> USE_MOCK;

// {"delegate": true}: the page shows its own picker or dialog.
json::Json delegate_to_client();

// The chosen folder, or none when the person cancelled.
[[nodiscard]] Result<std::optional<catalog::FolderPick>> pick_folder(const Ctx& ctx);
// No when the dialog could not be shown.
[[nodiscard]] Result<catalog::Confirmation> confirm_dialog(const Ctx& ctx, const std::string& message);
[[nodiscard]] Status set_zoom(const Ctx& ctx, double level);
[[nodiscard]] Status set_zoom_percent(const Ctx& ctx, std::uint32_t percent);
// None once the host opened the link; the page opens it where the host cannot.
[[nodiscard]] Result<std::optional<catalog::DelegateToPage>> open_url(const Ctx& ctx, const std::string& url);
[[nodiscard]] Result<catalog::Features> features(const Ctx& ctx);

inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 3.0;

} // namespace tavix::studio::commands
