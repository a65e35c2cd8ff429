/*
 * Stands in for the application's window and system services, so that code written against Host
 * can run with no user and no desktop. A test sets the answer fields beforehand, runs the code,
 * then looks at the recorded calls. Recording takes `mutex`, so calls may come from several
 * threads.
 */
#pragma once
// A Host for tests: records what reaches it and answers what the test sets.
#include "studio/core/host/host.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::testing {

class FakeHost final : public Host {
public:
    // Without an argument, app_data_dir answers with a failure, so a test that needs the folder
    // has to pass one.
    explicit FakeHost(DataDir data_dir = fail("no data dir in this test")) : data_dir_(std::move(data_dir)) {}

    DataDir data_dir_;
    std::optional<std::filesystem::path> resources;
    // Shared by all four file and folder pickers, including save_file, so one test cannot give
    // them different answers at the same moment. It is read without the lock: set it before other
    // threads start.
    PathAnswer folder_answer = Cancelled{};
    ConfirmAnswer confirm_answer = Cancelled{};
    Result<Opened> open_answer = Opened::ByHost;
    Status zoom_answer;
    bool reporting = false;

    // Runs as an event reaches the host, before it is recorded and outside `mutex`; set it
    // before anything emits.
    std::function<void(std::string_view name, const json::Json& payload)> on_emit;

    // Guards the record fields below that the methods write; hold it when reading them while other
    // threads may still call in.
    std::mutex mutex;
    std::vector<std::pair<std::string, json::Json>> emitted;
    std::vector<std::string> opened;
    std::vector<double> zooms;
    std::vector<std::string> confirmed;
    int focus_requests = 0;
    // Set by the test alone: focus_window counts the request but does not change this.
    bool focused = false;
    std::vector<std::pair<std::string, std::string>> notified;

    [[nodiscard]] DataDir app_data_dir() const override { return data_dir_; }
    std::optional<std::filesystem::path> resource_dir() const override { return resources; }
    void emit(std::string_view name, json::Json payload) override {
        // Has to come before the payload is moved into the record. As the lock is not yet held,
        // the callback may take `mutex` itself, but it will not find this event in `emitted`.
        if (on_emit) on_emit(name, payload);
        std::lock_guard lock(mutex);
        emitted.emplace_back(std::string(name), std::move(payload));
    }
    PathAnswer pick_folder() override { return folder_answer; }
    PathAnswer pick_file(std::string_view, const std::vector<std::string>&) override { return folder_answer; }
    PathAnswer pick_file_in(std::string_view, const std::filesystem::path&) override { return folder_answer; }
    PathAnswer save_file(std::string_view, std::string_view, const std::vector<std::string>&) override {
        return folder_answer;
    }
    ConfirmAnswer confirm(std::string_view message) override {
        std::lock_guard lock(mutex);
        confirmed.emplace_back(message);
        return confirm_answer;
    }
    [[nodiscard]] Result<Opened> open_url(std::string_view url) override {
        std::lock_guard lock(mutex);
        // The address is recorded even when `open_answer` is a failure, so a test can check the
        // attempt as well as how the failure is handled.
        opened.emplace_back(url);
        return open_answer;
    }
    [[nodiscard]] Status set_zoom(double factor) override {
        std::lock_guard lock(mutex);
        zooms.push_back(factor);
        return zoom_answer;
    }
    bool is_focused() override { return focused; }
    void focus_window() override {
        std::lock_guard lock(mutex);
        ++focus_requests;
    }
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex);
        notified.emplace_back(title, body);
    }
    // Badge counts are dropped, so a test cannot observe them here.
    void set_badge_count(std::optional<std::int64_t>) override {}
    bool error_reporting_armed() override { return reporting; }
};

} // namespace tavix::studio::testing
