/*
 * Formats log entries and writes them to standard output or to a replacement output. An entry is
 * formatted before the lock is taken; the mutex then covers both choosing the output and writing,
 * so concurrent entries do not mix and the output cannot be exchanged during a write.
 */
#include "engine/io/log.hpp"

#include "common/json/json.hpp"
#include "engine/io/std_streams.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tavix::engine::io::log {

namespace {

std::atomic<bool> json_switch{false};

std::mutex& output_mutex() {
    static std::mutex m;
    return m;
}
// Not owned: the caller of set_output must keep the object alive until it has been replaced again.
ktf::Output* replaced_output = nullptr; // guarded by output_mutex

constexpr std::size_t kHeaderWidth = 12;
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && value == v;
}

} // namespace

void set_json_mode(bool on) {
    json_switch.store(on);
}
bool json_mode() {
    return json_switch.load();
}

bool colour_enabled() {
    static const bool enabled = [] {
        // Asked first, so forcing wins over NO_COLOR. A value of "0" does not switch colour off;
        // it only falls through to the checks below.
        if (const char* force = std::getenv("CLICOLOR_FORCE"); force && std::string_view(force) != "0") return true;
        if (std::getenv("NO_COLOR")) return false;
        if (env_is("CLICOLOR", "0")) return false;
        return ::isatty(STDOUT_FILENO) == 1;
    }();
    return enabled;
}

std::string entry_text(std::string_view header, std::string_view message, bool json, bool colour) {
    if (json) {
        std::string out = "{\"header\":";
        tavix::json::append_quoted(out, header);
        out += ",\"message\":";
        tavix::json::append_quoted(out, message);
        out += '}';
        return out;
    }
    std::string out;
    if (colour) out += kYellow;
    // "Parsing" has 7 characters and gets 5 spaces; a header of 12 or more is written whole. The
    // test also keeps the unsigned subtraction from wrapping.
    if (header.size() < kHeaderWidth) out.append(kHeaderWidth - header.size(), ' ');
    out += header;
    if (colour) out += kReset;
    out += ' ';
    out += message;
    out += '\n';
    return out;
}

void log(std::string_view header, std::string_view message) {
    const bool json = json_mode();
    const std::string text = entry_text(header, message, json, !json && colour_enabled());
    std::lock_guard lock(output_mutex());
    ktf::Output& out = replaced_output ? *replaced_output : stdout_output();
    // The mutex is still held here and is not recursive, so nothing run from this point may call
    // log again.
    if (auto written = out.write(text); !written)
        stop_program(json ? "failed to write log to stdout" : "failed printing to stdout", written.error());
}

ktf::Output* set_output(ktf::Output* out) {
    std::lock_guard lock(output_mutex());
    return std::exchange(replaced_output, out);
}

} // namespace tavix::engine::io::log
