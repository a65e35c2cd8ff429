#pragma once
// A sign-in front end for tests: records what the flows tell it and hands the sign-in
// address to whoever waits for it; and the demonstration's bypass for one test.
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/auth/status.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::auth::testing {

class RecordingSink final : public AuthSink {
public:
    void open_browser(std::string_view address) override { note("open_browser " + std::string(address)); }
    void sign_in_address(std::string_view address) override {
        std::lock_guard lock(mutex_);
        address_ = std::string(address);
        calls_.push_back("sign_in_address");
        cv_.notify_all();
    }
    void changed() override { note("changed"); }
    void signed_in() override { note("signed_in"); }
    DemoBypass& demo_bypass() override { return demo_; }

    std::optional<std::string> wait_for_address(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return address_.has_value(); });
        return address_;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::string> address_;
    std::vector<std::string> calls_;
    DemoBypass demo_;
};

} // namespace tavix::studio::auth::testing
