#pragma once
// The desktop Host: the window "main" of the window shell, its dialogs, the link opener and
// desktop notifications.
#include "studio/app/shell/shell.hpp"
#include "studio/core/host/host.hpp"

namespace tavix::studio::app {

class DesktopHost final : public Host {
public:
    // The host lives in Ctx, which a page call still running when the exit's wait is over
    // holds after the application has gone. From then on the dialogs answer Cancelled (confirm
    // too: no answer), is_focused false and set_zoom success (there is no window to zoom),
    // and emit, notify, focus_window and set_badge_count do nothing.
    explicit DesktopHost(shell::AppHandle app) : app_(std::move(app)) {}

    [[nodiscard]] DataDir app_data_dir() const override;
    std::optional<std::filesystem::path> resource_dir() const override;
    void emit(std::string_view event, json::Json payload) override;
    PathAnswer pick_folder() override;
    PathAnswer pick_file(std::string_view title, const std::vector<std::string>& extensions) override;
    PathAnswer pick_file_in(std::string_view title, const std::filesystem::path& folder) override;
    PathAnswer save_file(std::string_view title, std::string_view proposed_name,
                         const std::vector<std::string>& extensions) override;
    ConfirmAnswer confirm(std::string_view message) override;
    [[nodiscard]] Result<Opened> open_url(std::string_view url) override;
    [[nodiscard]] Status set_zoom(double factor) override;
    bool is_focused() override;
    void focus_window() override;
    void notify(std::string_view title, std::string_view body) override;
    void set_badge_count(std::optional<std::int64_t> count) override;
    bool error_reporting_armed() override;

    static constexpr std::string_view kMainWindow = "main";

private:
    shell::AppHandle app_;
};

// The shell's per-application data folder: the application identifier under the user's data
// folder ($XDG_DATA_HOME or ~/.local/share); TAVIX_STUDIO_DATA_DIR always wins.
[[nodiscard]] DataDir desktop_data_dir();
// The shell's resource folder of the application (the folder of the executable) or its
// "resources" child, when it is a packaged one.
std::optional<std::filesystem::path> desktop_resource_dir();

} // namespace tavix::studio::app
