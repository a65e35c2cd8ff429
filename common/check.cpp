/*
 * Ends the process with one line on stderr when an internal rule is broken. Both functions build
 * the whole line first, write it in one call and abort, so neither returns to its caller.
 */
#include "common/check.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tavix {

void check_failed(std::string_view expression, std::string_view detail, std::source_location where) {
    std::string line = fmt::format("[check] {}:{}: {}: check failed: {}", where.file_name(), where.line(),
                                   where.function_name(), expression);
    if (!detail.empty()) line += fmt::format(" ({})", detail);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    // abort need not flush stdio buffers, so the line is pushed out before it.
    std::fflush(stderr);
    std::abort();
}

} // namespace tavix

#include "common/guarded.hpp"

namespace tavix {

void guarded_poisoned(std::string_view name) {
    std::string line = fmt::format("no {} holder panics\n", name);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace tavix
