#pragma once
// Diagnostics: one line to standard error, "[area] message", written with a single call so
// that lines from several threads or processes never interleave.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace tavix {

void log_line(std::string_view area, std::string_view message);

template <typename... Args> void log(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log_line(area, fmt::format(format, std::forward<Args>(args)...));
}

// A line whose text is fixed by the program's interface and carries no area, such as
// "operator MCP (instance): http://...". Same single write and same sink as log_line.
void log_plain(std::string_view message);

template <typename... Args> void log_plain(fmt::format_string<Args...> format, Args&&... args) {
    log_plain(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Tests capture diagnostics instead of reading the process's stderr. Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink set_log_sink(LogSink sink);

// The line as it is written, without its newline: embedded newlines become spaces so a
// message can never forge a second line.
std::string format_log_line(std::string_view area, std::string_view message);

} // namespace tavix
