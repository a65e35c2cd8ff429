/*
 * Prints diagnostic lines from a background thread so that callers do not wait on slow output. A
 * line goes through a bounded queue to the printer thread, which writes it to the descriptor; a
 * line that finds no room is dropped and counted, and the count is printed before the next
 * message. A flush travels through the same queue and is answered when its turn comes. The free
 * functions use one printer for the process, created by the first line, unless a test tap is in
 * place to collect the lines instead.
 */
#include "engine/oracle/diag/diag.hpp"

#include "common/thread/name.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace tavix::engine::oracle::diag {

namespace {

// Queued behind the earlier lines, so its reply is set after they have been handed to write.
struct FlushRequest {
    std::shared_ptr<std::promise<void>> reply;
};
using Msg = std::variant<std::string, FlushRequest>;

// A write may take part of the bytes, so the loop goes on with the rest and repeats a call
// interrupted by a signal. On another error the remaining bytes are given up.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // diagnostics never fail the daemon
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::string drop_report(std::size_t dropped) {
    return fmt::format("[oracle] … {} diagnostic line(s) dropped: output was not being consumed fast enough "
                       "(validation is unaffected)\n",
                       dropped);
}

// The queue and counters; the printer thread holds a reference, so they outlive the Printer.
struct Printer::Shared {
    int fd = 2;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Msg> queue;
    bool closed = false;
    bool started = false;
    std::atomic<std::size_t> dropped{0};

    // Returns false without waiting when the printer is closed, has no thread or has a full queue.
    // The caller decides what a refusal means: a line is counted as dropped, a flush fails.
    bool try_push(Msg msg) {
        {
            std::lock_guard lock(mutex);
            if (closed || !started || queue.size() >= kQueueCapacity) return false;
            queue.push_back(std::move(msg));
        }
        ready.notify_one();
        return true;
    }

    void report_drops() {
        // Reading and clearing in one step keeps a drop counted meanwhile by another thread for
        // the next report.
        const std::size_t n = dropped.exchange(0);
        if (n != 0) write_all(fd, drop_report(n));
    }

    void run() {
        thread::name_this_thread("oracle-diag");
        for (;;) {
            Msg msg;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return closed || !queue.empty(); });
                // An empty queue here means closed, so messages queued before the close are still
                // taken out first.
                if (queue.empty()) return;
                msg = std::move(queue.front());
                queue.pop_front();
            }
            // Runs with the mutex released, as do the writes below, so a blocked descriptor does
            // not hold up callers of try_push.
            report_drops();
            if (auto* text = std::get_if<std::string>(&msg)) {
                write_all(fd, *text);
            } else {
                ::fsync(fd); // a pipe or terminal refuses; nothing to do then
                std::get<FlushRequest>(msg).reply->set_value();
            }
        }
    }
};

Printer::Printer(int fd) : shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
    try {
        // The thread gets its own reference to the shared state, since it is detached and may
        // still be draining the queue after the Printer is gone.
        std::thread([shared = shared_] { shared->run(); }).detach();
        shared_->started = true;
    } catch (const std::system_error&) {
        // No printer: every line is dropped and counted, and nothing is ever reported.
    }
}

Printer::~Printer() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->ready.notify_all();
}

void Printer::line(std::string text) {
    if (!shared_->try_push(std::move(text))) shared_->dropped.fetch_add(1);
}

// The promise is shared with the queued request, so the printer thread can still answer it after
// this call has timed out and returned.
bool Printer::flush(std::chrono::milliseconds wait) {
    auto reply = std::make_shared<std::promise<void>>();
    auto done = reply->get_future();
    if (!shared_->try_push(FlushRequest{std::move(reply)})) return false;
    return done.wait_for(wait) == std::future_status::ready;
}

std::size_t Printer::dropped() const {
    return shared_->dropped.load();
}
bool Printer::started() const {
    return shared_->started;
}

namespace {
std::atomic<Printer*> g_printer{nullptr};

Printer& process_printer() {
    // Never destroyed: lines may come from detached workers until the process ends.
    static Printer* printer = [] {
        auto* p = new Printer(STDERR_FILENO);
        g_printer.store(p);
        return p;
    }();
    return *printer;
}
} // namespace

struct ScopedTap::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

namespace {
std::mutex g_tap_mutex;
std::shared_ptr<ScopedTap::State> g_tap; // under g_tap_mutex
std::atomic<bool> g_tapped{false};
} // namespace

ScopedTap::ScopedTap() : state_(std::make_shared<State>()) {
    std::lock_guard lock(g_tap_mutex);
    g_tap = state_;
    g_tapped.store(true);
}

ScopedTap::~ScopedTap() {
    std::lock_guard lock(g_tap_mutex);
    g_tap.reset();
    g_tapped.store(false);
}

std::vector<std::string> ScopedTap::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

void line(std::string text) {
    if (g_tapped.load()) {
        // The copied pointer keeps the tap's state alive if the tap is destroyed between the two
        // locks; the line then lands in a list nobody reads.
        std::shared_ptr<ScopedTap::State> tap;
        {
            std::lock_guard lock(g_tap_mutex);
            tap = g_tap;
        }
        if (tap) {
            std::lock_guard lock(tap->mutex);
            tap->lines.push_back(std::move(text));
            return;
        }
    }
    process_printer().line(std::move(text));
}

void flush() {
    // Read from the pointer rather than through process_printer, so a flush before the first line
    // does not start a printer.
    Printer* printer = g_printer.load();
    if (printer == nullptr || !printer->started()) return;
    printer->flush(kFlushWait);
}

} // namespace tavix::engine::oracle::diag
