#include "engine/io/std_streams.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavix::engine::io {

// Created once and never destroyed: detached threads (the model checker's metrics reporter)
// keep writing lines until the process ends, after main has returned and statics are gone.
std::unique_lock<std::recursive_mutex> lock_stderr() {
    static auto* m = new std::recursive_mutex;
    return std::unique_lock(*m);
}

ktf::Output& stderr_output() {
    static auto* out = new ktf::FdOutput(STDERR_FILENO);
    return *out;
}

ktf::Output& stdout_output() {
    static auto* out = new ktf::FdOutput(STDOUT_FILENO);
    return *out;
}

void stop_program(std::string_view message, std::string_view error) {
    std::string line(message);
    line += ": ";
    line += error;
    line += '\n';
    // Standard error may be what failed; this is the last attempt.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    std::abort();
}

} // namespace tavix::engine::io
