#pragma once
// Stand-in for the served host of the local HTTP server: a host without a window, which
// hands dialogs, links and zoom to the page and lets the event relay take every event from
// the context's channel.
#include "studio/core/host.hpp"

namespace tavix::studio {

class ServerHost final : public Host {
public:
    ServerHost(DataDir data_dir, std::optional<std::filesystem::path> resource_dir)
        : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

    DataDir app_data_dir() const override { return data_dir_; }
    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    void emit(std::string_view, json::Json) override {}
    PathAnswer pick_folder() override { return Delegated{}; }
    PathAnswer pick_file(std::string_view, const std::vector<std::string>&) override { return Delegated{}; }
    PathAnswer pick_file_in(std::string_view, const std::filesystem::path&) override { return Delegated{}; }
    PathAnswer save_file(std::string_view, std::string_view, const std::vector<std::string>&) override {
        return Delegated{};
    }
    ConfirmAnswer confirm(std::string_view) override { return Delegated{}; }
    Result<Opened> open_url(std::string_view) override { return Opened::by_page; }
    Status set_zoom(double) override { return {}; }
    bool is_focused() override { return false; }
    void focus_window() override {}
    void notify(std::string_view, std::string_view) override {}
    void set_badge_count(std::optional<std::int64_t>) override {}
    bool error_reporting_armed() override { return false; }

private:
    DataDir data_dir_;
    std::optional<std::filesystem::path> resource_dir_;
};

} // namespace tavix::studio
