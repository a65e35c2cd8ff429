#pragma once
// The engine's log lines on standard output: the human-readable lines of the `run` command
// ("    Parsing file.tvx", the header right-aligned in 12 columns and yellow on a terminal), or,
// in JSON mode, one {"header":...,"message":...} object per entry for machine readers (no
// line end between them).
#include "engine/ktf/output.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace tavix::engine::io::log {

// The process-wide switch, off at start. The command line turns it on before it handles any
// standard-input command and off for `run`.
void set_json_mode(bool on);
bool json_mode();

// Whether text-mode headers are coloured: standard output is a terminal, unless NO_COLOR is
// set or CLICOLOR is "0"; CLICOLOR_FORCE (not "0") forces colour. Decided once.
bool colour_enabled();

// The text one entry writes.
std::string entry_text(std::string_view header, std::string_view message, bool json, bool colour);

// Writes one entry to standard output (or to the output set below) in one write. A failed
// write stops the program.
void log(std::string_view header, std::string_view message);

template <typename... Args> void log(std::string_view header, fmt::format_string<Args...> format, Args&&... args) {
    log(header, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Where entries go instead of standard output (tests); null restores standard output.
// Returns the previous one.
ktf::Output* set_output(ktf::Output* out);

} // namespace tavix::engine::io::log
