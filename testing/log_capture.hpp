#pragma once
// Collects the diagnostic lines ("[area] message") written while it lives, instead of
// letting them reach standard error.
#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::testing {

class LogCapture {
public:
    LogCapture() {
        previous_ = set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            arrived_.notify_all();
        });
    }
    ~LogCapture() { set_log_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that start with `prefix`.
    std::vector<std::string> lines_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
    bool contains(std::string_view line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Blocks until a line starting with `prefix` has been written. The limit only keeps a broken
    // run from hanging until the CTest timeout; a slow machine waits as long as it needs.
    bool wait_for_line(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& l) { return l.starts_with(prefix); });
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

} // namespace tavix::testing
