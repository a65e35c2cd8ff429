/*
 * Runs one blocking HTTP request per call on a fresh curl handle and returns the status with the
 * whole body in memory. get and post both go through perform, which sets up the handle and lets
 * curl call on_header and on_data while the transfer runs. Those two share a Transfer on perform's
 * stack, through which the announced length reaches the progress callback and an oversized body is
 * reported back. An HTTP error status such as 404 is still a Response; a Failure means that no
 * complete answer was received.
 */
#include "studio/core/http/client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tavix::studio::http {
namespace {

// A body larger than this is not a release answer or a package we ship.
constexpr std::uint64_t kMaxBody = 2ull << 30;

// The state of one transfer, reached by the curl callbacks through their user pointer. It must
// stay in place until curl_easy_perform returns.
struct Transfer {
    const GetOptions* options;
    std::string body;
    std::optional<std::uint64_t> total;
    bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past the limit: exactly 2 GiB passes, one
    // byte more does not. Returning 0 for a piece that has bytes makes curl abort the transfer.
    if (t->body.size() + n > kMaxBody) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    // The callback gets the size of this piece, not a running sum, along with the total if a
    // length was announced.
    if (t->options->on_piece) t->options->on_piece(n, t->total);
    return n;
}

// curl hands over one header line at a time, not terminated by a null, hence the view with an
// explicit length.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view kLength = "content-length:";
    // Header names ignore case, so the start of the line is lowered before comparing. A line no
    // longer than the name has no value to read.
    if (line.size() > kLength.size()) {
        std::string lower(line.substr(0, kLength.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kLength) {
            try {
                // stoull skips the leading space and stops at the line end: " 1234\r\n" reads as
                // 1234. The exceptions it throws for text or for too large a number must not pass
                // through curl's C code.
                t->total = std::stoull(std::string(line.substr(kLength.size())));
            } catch (const std::exception&) {
                t->total.reset(); // a length that does not read as a number announces nothing
            }
        }
    }
    return size * count;
}

// curl_global_init is not thread-safe in every build of libcurl, so the first request runs it once
// and simultaneous requests wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// A null body means GET; any other pointer means POST, even when the string it points to is empty.
[[nodiscard]] static std::expected<Response, Failure> perform(const std::string& url, const std::string* body,
                                                              const GetOptions& options) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(Failure{FailureKind::Client, "could not create a transfer handle"});
    Transfer t{&options, {}, {}, false};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    // Both the first address and redirect targets are held to http and https, so a server cannot
    // redirect to a file: address.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "tavix-studio");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // A given timeout limits the whole transfer, connecting included. Without one, a long download
    // may take as long as it needs while data keeps moving.
    if (options.timeout) {
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    } else {
        // A transfer that moves less than 1 byte a second for a minute has stalled.
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> extra(nullptr, &curl_slist_free_all);
    for (const auto& header : options.headers) {
        // Appending returns the list's head, which is the same pointer once the list is not empty.
        // The old pointer is therefore released before reset; reset alone would free the list just
        // extended. On failure the old list is untouched and extra still frees it.
        curl_slist* grown = curl_slist_append(extra.get(), header.c_str());
        if (!grown) return std::unexpected(Failure{FailureKind::Client, "could not add a request header"});
        (void)extra.release();
        extra.reset(grown);
    }
    // curl does not copy this list, so extra has to live until the transfer is over.
    if (extra) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, extra.get());
    // "*" matches every host and so also overrides proxies named in the environment.
    if (options.no_proxy) curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // An empty value counts as unset and leaves curl's default certificates in use.
    if (const char* ca = std::getenv("TAVIX_STUDIO_CA_FILE"); ca && *ca)
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca);
    if (body) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // curl keeps this pointer without copying, so the caller's string must stay unchanged
        // during the transfer. The explicit size lets a body contain null bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    CURLcode rc = curl_easy_perform(curl.get());
    // Has to come before the check of rc: the abort from on_data also shows up there, as a general
    // write error.
    if (t.too_large) return std::unexpected(Failure{FailureKind::Transfer, "the answer is too large"});
    if (rc != CURLE_OK) {
        // The buffer holds the more specific message, but curl does not fill it for every error,
        // hence the general text as a fallback.
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return std::unexpected(Failure{FailureKind::Transfer, text});
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return Response{status, std::move(t.body)};
}

std::expected<Response, Failure> get(const std::string& url, const GetOptions& options) {
    return perform(url, nullptr, options);
}

std::expected<Response, Failure> post(const std::string& url, const std::string& body, const GetOptions& options) {
    return perform(url, &body, options);
}

// Gives the number and its phrase: 404 becomes "404 Not Found", and 299, which is not in the
// table, becomes "299 <unknown status code>".
std::string status_text(long status) {
    // The registered reason phrases; a code without one says so, as the services' own
    // clients print it.
    static constexpr std::pair<long, std::string_view> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    std::string_view reason = "<unknown status code>";
    for (const auto& [code, phrase] : kReasons)
        if (code == status) reason = phrase;
    return fmt::format("{} {}", status, reason);
}

} // namespace tavix::studio::http
