/*
 * Divides the open-file limit in force among the process's servers, and reads an optional read
 * deadline from the environment.
 */
#include "studio/core/proc/serving.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tavix::studio::proc {
namespace {

constexpr std::chrono::milliseconds kShortest{100};
constexpr std::chrono::milliseconds kLongest{30'000};

} // namespace

ConnectionBounds serving_bounds(std::size_t reading_cap) {
    // The limit is read at each call, so a raise counts only when it came before.
    return connection_bounds(open_file_limit().soft, kServersInProcess, reading_cap);
}

std::optional<std::chrono::milliseconds> read_deadline_for_tests() {
    const char* raw = std::getenv("TAVIX_STUDIO_READ_DEADLINE_MS");
    if (!raw) return std::nullopt;
    const std::string_view text(raw);
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The whole text must be the number: "500ms" stops at "m" and gives none.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    const std::chrono::milliseconds read(ms);
    if (read < kShortest || read > kLongest) return std::nullopt;
    return read;
}

} // namespace tavix::studio::proc
