/*
 * Turns raw HTTP pieces into checked values and builds the answers. The readers return an empty
 * optional for input they refuse and leave the status code to the caller, while name decoding
 * accepts whatever it is given. The functions share no state, so they can be called in any order
 * and from any thread.
 */
#include "engine/oracle/server/protocol.hpp"

#include "common/json/codec.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::engine::oracle::server {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct TestStatusBody {
    std::string status;
};

} // namespace
} // namespace tavix::engine::oracle::server

// A specialization has to sit in a namespace that encloses `tavix::json`, so the server namespace
// is closed before it and reopened after.
template <> struct tavix::json::Record<tavix::engine::oracle::server::TestStatusBody> {
    using T = tavix::engine::oracle::server::TestStatusBody;
    static constexpr std::string_view name = "TestStatus";
    static constexpr auto fields = entries(field<&T::status>("status"));
};

namespace tavix::engine::oracle::server {

std::optional<std::uint32_t> client_protocol_version(const http::Headers& headers) {
    for (const auto& header : headers) {
        // The first matching header settles the answer: a second one is not consulted even when
        // the first is unreadable.
        if (!http::iequals(header.name, kProtocolHeader)) continue;
        std::string_view value = trim(header.value);
        if (!value.empty() && value.front() == '+') value.remove_prefix(1);
        if (value.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after every digit, so `n` never exceeds ten times the 32-bit limit plus nine
            // and the 64-bit sum cannot wrap. 4294967295 passes; 4294967296 gives none.
            if (n > 0xffffffffULL) return std::nullopt;
        }
        return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

std::string protocol_mismatch_message(std::optional<std::uint32_t> version) {
    return fmt::format("protocol version mismatch: daemon speaks {}, request sent {} — stale oracle client or tavix "
                       "CLI; re-vendorise the client / rebuild tavix-engine",
                       kProtocolVersion, version ? std::to_string(*version) : std::string("none"));
}

http::Response json_response(int status, std::string body) {
    return http::Response{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

http::Response error_response(int status, std::string_view message) {
    json::Json body = json::Json::object();
    body["error"] = std::string(message);
    return json_response(status, json::to_compact(body));
}

http::Response empty_response(int status) {
    return http::Response{status, {}, {}};
}

std::optional<std::string> read_body(const http::Request& request) {
    if (!is_valid_utf8(request.body)) return std::nullopt;
    return request.body;
}

std::string decode_percent(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, an "A"; in "%4" or
        // "%4G" the percent sign is copied as it is and the rest follows as ordinary characters.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // Repaired only once all bytes are together, because one character may arrive as several
    // escapes: "%C3%A9" is a single letter.
    return lossy_utf8(bytes);
}

std::string test_name_of(std::string_view target) {
    constexpr std::string_view prefix = "/test/";
    while (target.starts_with(prefix)) target.remove_prefix(prefix.size());
    // Decoding comes after the prefixes are gone, so an escaped slash cannot form another one:
    // "/test//test/a" gives "a", but "/test/%2Ftest%2Fa" gives "/test/a".
    return decode_percent(target);
}

std::optional<TestStatus> read_test_status(std::string_view body) {
    auto parsed = json::from_text<TestStatusBody>(body);
    if (!parsed) return std::nullopt;
    // The comparison is exact, so "OK" is refused.
    if (parsed->status == "ok") return TestStatus::Ok;
    if (parsed->status == "failed") return TestStatus::Failed;
    return std::nullopt;
}

std::string to_decimal(unsigned __int128 value) {
    // The loop below would leave zero as an empty text.
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        // Digits come out lowest first: 305 is collected as "503" and reversed at the end.
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace tavix::engine::oracle::server
