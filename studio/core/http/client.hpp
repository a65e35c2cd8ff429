#pragma once
// Outbound HTTP(S) with libcurl and the system's root certificates. TAVIX_STUDIO_CA_FILE names
// a further trust root, for tests that stand outside services up on loopback over TLS.
#include "common/expected.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::http {

struct Response {
    long status = 0;
    std::string body;
};

struct GetOptions {
    // The whole request, connection to last byte; none for downloads that take as long as
    // they take (a stalled transfer still ends, see below).
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds connect_timeout{30'000};
    // Called for every piece received: its length and the announced total, when known.
    std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)> on_piece;
    // Extra request headers, each "Name: value".
    std::vector<std::string> headers;
    // Ignore the environment's proxy settings (loopback peers).
    bool no_proxy = false;
};

// Errors: "client: {}" when the client cannot be built (the caller words it), otherwise the
// transfer's error text ("Timeout was reached", "Couldn't connect to server", ...).
enum class FailureKind { Client, Transfer };
struct Failure {
    FailureKind kind;
    std::string text;
};

[[nodiscard]] std::expected<Response, Failure> get(const std::string& url, const GetOptions& options);
// A POST of `body` as it stands; the content type goes in `options.headers`. Redirects are
// followed as for get.
[[nodiscard]] std::expected<Response, Failure> post(const std::string& url, const std::string& body,
                                                    const GetOptions& options);

// "404 Not Found": the status and its canonical reason phrase.
std::string status_text(long status);

} // namespace tavix::studio::http
