#pragma once
// The desktop Host: the window "main" of the window shell, its dialogs, the link opener and
// desktop notifications.
#include "studio/core/host/host.hpp"

#include <memory>

namespace tavix::studio::shell {
class App;
}

namespace tavix::studio::app {

class DesktopHost final : public Host {
public:
    // The application must outlive the host's use (the host lives in Ctx, which the
    // application's exit path releases).
    explicit DesktopHost(shell::App& app) : app_(app) {}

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
    shell::App& app_;
};

// The shell's per-application data folder: the application identifier under the user's data
// folder ($XDG_DATA_HOME or ~/.local/share); TAVIX_STUDIO_DATA_DIR always wins.
[[nodiscard]] DataDir desktop_data_dir();
// The shell's resource folder of the application (the folder of the executable) or its
// "resources" child, when it is a packaged one.
std::optional<std::filesystem::path> desktop_resource_dir();

} // namespace tavix::studio::app
