#include "engine/io/std_streams.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavix::engine::io {

std::unique_lock<std::recursive_mutex> lock_stderr() {
    static std::recursive_mutex m;
    return std::unique_lock(m);
}

ktf::Output& stderr_output() {
    static ktf::FdOutput out(STDERR_FILENO);
    return out;
}

ktf::Output& stdout_output() {
    static ktf::FdOutput out(STDOUT_FILENO);
    return out;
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
