#include "common/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace tavix {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LogSink& sink_slot() {
    static LogSink sink;
    return sink;
}

void write_all_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing stderr
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string format_log_line(std::string_view area, std::string_view message) {
    std::string line;
    line.reserve(area.size() + message.size() + 3);
    line += '[';
    line += area;
    line += "] ";
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

namespace {
void emit_line(std::string line) {
    {
        std::lock_guard lock(sink_mutex());
        if (auto& sink = sink_slot()) {
            sink(line);
            return;
        }
    }
    line += '\n';
    write_all_stderr(line);
}
}  // namespace

void log_line(std::string_view area, std::string_view message) { emit_line(format_log_line(area, message)); }

void log_plain(std::string_view message) {
    std::string line;
    line.reserve(message.size());
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    emit_line(std::move(line));
}

LogSink set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(sink_slot(), std::move(sink));
}

}  // namespace tavix
