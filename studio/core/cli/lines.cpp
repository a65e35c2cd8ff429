#include "studio/core/cli/lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavix::studio::cli {

Lines Lines::stdin_lines() {
    auto queue = std::make_shared<Queue>();
    try {
        std::thread([queue] {
            std::string pending;
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t start = 0;
                std::lock_guard hold(queue->mutex);
                for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
                    queue->lines.push_back(pending.substr(start, nl + 1 - start));
                    start = nl + 1;
                }
                pending.erase(0, start);
                queue->ready.notify_all();
            }
            std::lock_guard hold(queue->mutex);
            if (!pending.empty()) queue->lines.push_back(std::move(pending));
            queue->ended = true;
            queue->ready.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
    return Lines(std::move(queue));
}

std::optional<std::string> Lines::next() {
    std::unique_lock hold(queue_->mutex);
    queue_->ready.wait(hold, [&] { return !queue_->lines.empty() || queue_->ended; });
    if (queue_->lines.empty()) return std::nullopt;
    std::string line = std::move(queue_->lines.front());
    queue_->lines.pop_front();
    return line;
}

std::optional<std::string> Lines::next_until(std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    std::unique_lock hold(queue_->mutex);
    timed_out = !queue_->ready.wait_until(hold, deadline, [&] { return !queue_->lines.empty() || queue_->ended; });
    if (timed_out || queue_->lines.empty()) return std::nullopt;
    std::string line = std::move(queue_->lines.front());
    queue_->lines.pop_front();
    return line;
}

} // namespace tavix::studio::cli
