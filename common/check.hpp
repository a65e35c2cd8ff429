#pragma once
// Always-on checks of internal invariants: a broken one prints the expression and where it
// stood, then aborts. Outside input never reaches these; it gets an error value instead.
#include <source_location>
#include <string_view>

namespace tavix {

[[noreturn]] void check_failed(std::string_view expression, std::string_view detail,
                               std::source_location where = std::source_location::current());

} // namespace tavix

#define TAVIX_CHECK(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]]                                                                                      \
            ::tavix::check_failed(#cond, {});                                                                          \
    } while (0)

#define TAVIX_CHECK_MSG(cond, detail)                                                                                  \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]]                                                                                      \
            ::tavix::check_failed(#cond, (detail));                                                                    \
    } while (0)
