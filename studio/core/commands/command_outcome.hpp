#pragma once
// The one answer form of every command: the result as JSON, or {"error": message} with an
// optional "failureClass".
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::commands {

struct CommandFailure {
    std::string message;
    std::optional<loops_wire::FailureClass> failure_class;

    json::Json wire() const;
};

using CommandAnswer = std::expected<json::Json, CommandFailure>;

namespace outcome_detail {
inline json::Json success_json(const json::Json& v) {
    return v;
}
inline json::Json success_json(const std::optional<json::Json>& v) {
    return v ? *v : json::Json(nullptr);
}
inline json::Json success_json(const std::optional<std::uint64_t>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}
inline json::Json success_json(const std::vector<std::string>& v) {
    return json::Json(v);
}
inline json::Json success_json(const std::vector<json::Json>& v) {
    return json::Json(v);
}
inline json::Json success_json(const std::vector<std::uint64_t>& v) {
    return json::Json(v);
}
inline json::Json success_json(const std::string& v) {
    return json::Json(v);
}
inline json::Json success_json(bool v) {
    return json::Json(v);
}
inline json::Json success_json(std::uint64_t v) {
    return json::Json(v);
}

inline CommandFailure failure_of(std::string text) {
    return CommandFailure{std::move(text), std::nullopt};
}
inline CommandFailure failure_of(CommandFailure failure) {
    return failure;
}

// The project's JSON writer never fails (text that is not UTF-8 is written with U+FFFD), so
// every success value reaches the page as written.
[[nodiscard]] inline CommandAnswer checked(json::Json value) {
    return value;
}
} // namespace outcome_detail

// A body's result in the answer form: a failure text becomes a failure without class.
// g++ 12 at -O2 and above loses track of which member of a std::expected holding an integer is
// live once the value is read after the has-value test, and warns that the integer may be
// uninitialized (the test guards every read). Only that diagnostic is silenced, and only here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename T, typename E> [[nodiscard]] CommandAnswer into_answer(std::expected<T, E> result) {
    if (!result) return std::unexpected(outcome_detail::failure_of(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return json::Json(nullptr);
    } else {
        return outcome_detail::checked(outcome_detail::success_json(*result));
    }
}
#pragma GCC diagnostic pop

} // namespace tavix::studio::commands
