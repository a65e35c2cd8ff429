#pragma once
// The host of served mode: no window, no dialogs, no zoom. Everything that needs a window
// answers `Delegated` (or "the page opens it"), so the commands tell the browser page to act
// itself. Events reach the page through the event outbox, not the host. The one thing it
// does on its own is run a notification command when a task needs the user.
#include "studio/core/host/host.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::server::host {

class ServerHost final : public Host {
public:
    // The per-user data folder (created when missing) and TAVIX_STUDIO_NOTIFY_CMD.
    // Errors: the data folder's text, or "create <folder>: <reason>".
    [[nodiscard]] static Result<std::shared_ptr<ServerHost>> create();

    // `notify_argv` empty: notifications are off.
    ServerHost(DataDir data_dir, std::optional<std::filesystem::path> resource_dir,
               std::vector<std::string> notify_argv = {})
        : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)), notify_argv_(std::move(notify_argv)) {
    }

    [[nodiscard]] DataDir app_data_dir() const override { return data_dir_; }
    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    void emit(std::string_view, json::Json) override {}
    PathAnswer pick_folder() override { return Delegated{}; }
    PathAnswer pick_file(std::string_view, const std::vector<std::string>&) override { return Delegated{}; }
    PathAnswer pick_file_in(std::string_view, const std::filesystem::path&) override { return Delegated{}; }
    PathAnswer save_file(std::string_view, std::string_view, const std::vector<std::string>&) override {
        return Delegated{};
    }
    ConfirmAnswer confirm(std::string_view) override { return Delegated{}; }
    [[nodiscard]] Result<Opened> open_url(std::string_view) override { return Opened::ByPage; }
    [[nodiscard]] Status set_zoom(double) override { return {}; }
    bool is_focused() override { return false; }
    void focus_window() override {}
    // Starts the notification command with the title and body as two more arguments and
    // returns at once; a thread reaps the child. The first failure to start warns once.
    void notify(std::string_view title, std::string_view body) override;
    void set_badge_count(std::optional<std::int64_t>) override {}
    bool error_reporting_armed() override { return false; }

    const std::vector<std::string>& notify_argv() const { return notify_argv_; }

private:
    DataDir data_dir_;
    std::optional<std::filesystem::path> resource_dir_;
    std::vector<std::string> notify_argv_;
    std::atomic<bool> warned_{false};
};

// The words of TAVIX_STUDIO_NOTIFY_CMD split on white space (no quoting); `notify-send` when
// the variable is unset; empty (off) when it is set but blank.
std::vector<std::string> notify_argv(const char* value);

} // namespace tavix::studio::server::host
