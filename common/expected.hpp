#pragma once
// Failures are values. `TAVIX_TRY` unwraps an expected or returns its error from the
// enclosing function (g++ 12's std::expected has no and_then chain worth using).
#include <expected>
#include <string>
#include <utility>

namespace tavix {

// A plain sentence of error text, for functions whose callers only show or pass it on.
template <typename T> using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

} // namespace tavix

// Uses a GNU statement expression so the macro yields the value of a successful expected.
#define TAVIX_TRY(expr)                                                                                                \
    ({                                                                                                                 \
        auto&& tavix_try_result_ = (expr);                                                                             \
        if (!tavix_try_result_.has_value()) return std::unexpected(std::move(tavix_try_result_).error());              \
        std::move(tavix_try_result_).value();                                                                          \
    })

// For expected<void, E>.
#define TAVIX_TRY_VOID(expr)                                                                                           \
    do {                                                                                                               \
        auto&& tavix_try_result_ = (expr);                                                                             \
        if (!tavix_try_result_.has_value()) return std::unexpected(std::move(tavix_try_result_).error());              \
    } while (0)
