#pragma once
// Standard input read by one background thread into an unbounded queue of lines, so that a
// subcommand can wait for typed input and for other events at once. The thread is detached:
// it ends at end of input or with the process.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavix::studio::cli {

class Lines {
public:
    // Starts the reader thread (fd 0). Failure to start it stops the program.
    static Lines stdin_lines();

    // The next line with its line ending; none once input ended and every line was taken.
    std::optional<std::string> next();
    // As next(), but gives up at the deadline: `timed_out` is then set and none returned.
    std::optional<std::string> next_until(std::chrono::steady_clock::time_point deadline, bool& timed_out);

    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> lines;
        bool ended = false;
    };

private:
    explicit Lines(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
};

} // namespace tavix::studio::cli
