#pragma once
// The oracle daemon's own small pieces of HTTP: the protocol version check, the answer forms,
// the request body as text, test names from request targets, a test's reported end and the
// eager check's shared state.
#include "common/http/message.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::oracle::server {

// The protocol the daemon speaks; clients send theirs in `kProtocolHeader`.
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kProtocolHeader = "Tavix-Oracle-Protocol";

// The client's version: the first header of that name (any letter case), trimmed, read as an
// unsigned 32-bit decimal with one optional "+"; none when absent or unreadable.
std::optional<std::uint32_t> client_protocol_version(const http::Headers& headers);
// The 426 message for a client that sent `version`.
std::string protocol_mismatch_message(std::optional<std::uint32_t> version);

// A JSON answer: the body as given and exactly one header, "Content-Type: application/json".
http::Response json_response(int status, std::string body);
// {"error": message}.
http::Response error_response(int status, std::string_view message);
// No body and no header of the daemon's own.
http::Response empty_response(int status);

// The whole body as UTF-8 text; none when the bytes are not valid UTF-8.
std::optional<std::string> read_body(const http::Request& request);

// Percent-decoding of a test name: "%" and two hex digits become that byte; everything else
// (a "+", a lone "%", a query string) stays; the bytes are then read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
std::string decode_percent(std::string_view text);
// The test name of a "/test/..." target: the prefix removed as long as the rest still begins
// with it, then percent-decoded.
std::string test_name_of(std::string_view target);

enum class TestStatus { Ok, Failed };
// {"status":"ok"} or {"status":"failed"}, other members ignored; none for anything else.
std::optional<TestStatus> read_test_status(std::string_view body);

// The eager checks' results, behind one lock in the daemon; never reset.
struct EagerState {
    unsigned __int128 total_replay_ms = 0;
    std::vector<json::Json> failures; // in the order the checks ended
    std::uint64_t checked = 0;
    std::uint64_t empty_traces = 0;
};

// Decimal text of an unsigned 128-bit count.
std::string to_decimal(unsigned __int128 value);

} // namespace tavix::engine::oracle::server
