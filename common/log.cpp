/*
 * Builds one-line diagnostics and hands each to the installed sink or, when there is none, to
 * standard error. Both public entry points turn line breaks into spaces before `emit_line`, which
 * looks up and calls the sink under the same mutex that `set_log_sink` takes.
 */
#include "common/log.hpp"

#include "common/sys.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

namespace tavix {
namespace {

std::mutex& sink_mutex() {
    // Built on first use, so logging during another file's static initialisation finds a live
    // mutex.
    static std::mutex m;
    return m;
}

LogSink& sink_slot() {
    static LogSink sink;
    return sink;
}

} // namespace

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
            // The mutex is held during the call and is not recursive, so a sink must not log or
            // replace the sink itself.
            sink(line);
            return;
        }
    }
    line += '\n';
    (void)sys::write_all(STDERR_FILENO, line); // nowhere left to report a failing stderr
}
} // namespace

void log_line(std::string_view area, std::string_view message) {
    emit_line(format_log_line(area, message));
}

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

} // namespace tavix
