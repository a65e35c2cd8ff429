/*
 * Sends HTTP requests to a server under test, either through a reused libcurl handle or as raw
 * bytes over a loopback socket. The curl side fills one result per call through callbacks that
 * share a small state object on the caller's stack. The raw readers are all built on read_some,
 * which tells bytes, end of stream and failure apart. Bytes that read_response finds past the end
 * of one response stay in pending_ and come out first at the next read.
 */
#include "common/http/tests/http_client.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavix::http::test {
namespace {

// Lives on fetch's stack for one transfer and reaches both callbacks as their user pointer.
// `stopped` tells an end asked for by on_data from a real write failure.
struct Transfer {
    Fetched* out;
    const FetchOptions* options;
    bool stopped = false;
};

size_t on_body(char* data, size_t size, size_t n, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    std::string_view piece(data, size * n);
    t->out->body.append(piece);
    if (t->options->on_data && !t->options->on_data(piece)) {
        t->stopped = true;
        // Returning less than the piece's size makes curl abort with CURLE_WRITE_ERROR, which
        // fetch does not report when `stopped` is set. The piece itself is already in the body.
        return 0;
    }
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) t->out->headers.clear(); // a new response (after 100 Continue)
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        t->out->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * n;
}

// Before any thread makes a handle: curl's global set-up is not thread-safe.
const bool kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

} // namespace

Client::Client() : curl_(kCurlReady ? curl_easy_init() : nullptr) {}
Client::~Client() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Fetched Client::fetch(const std::string& url, const FetchOptions& options) {
    CURL* c = static_cast<CURL*>(curl_);
    Fetched out;
    Transfer t{&out, &options};
    // Clears the options of the previous call but keeps live connections, so a second fetch from
    // the same server can report 0 new connections.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Tests run clients on several threads, where curl must not use signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Keeps "/../" in the path as given; curl would otherwise resolve it before sending.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    if (options.head) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (options.method == "POST" || !options.body.empty()) {
        // curl keeps only the pointer, and options.body outlives the transfer. The explicit size
        // lets the body hold zero bytes. Setting these fields implies POST, so another method with
        // a body has to be named afterwards.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, options.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        if (options.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    } else if (options.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& h : options.headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    CURLcode rc = curl_easy_perform(c);
    // Freed only after the transfer, since curl does not copy the header list.
    curl_slist_free_all(list);
    if (rc != CURLE_OK && !(t.stopped && rc == CURLE_WRITE_ERROR)) out.error = curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &out.new_connections);
    return out;
}

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        // A failed connect leaves -1, which the destructor skips and tests can check through fd().
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    close();
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
        // test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> RawConnection::read_some() {
    if (!pending_.empty()) return std::exchange(pending_, {});
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kPatience.count()));
    // The time limit applies to each read, so a loop over read_some may take longer in total as
    // long as bytes keep coming.
    if (ready <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A reset counts as the end of the stream, so the readers treat it like an orderly close.
    if (n < 0) return errno == ECONNRESET ? std::optional<std::string>("") : std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string RawConnection::read_to_close() {
    std::string out;
    for (;;) {
        auto piece = read_some();
        if (!piece || piece->empty()) return out;
        out += *piece;
    }
}

bool RawConnection::closed_by_server() {
    for (;;) {
        auto piece = read_some();
        if (!piece) return false;
        if (piece->empty()) return true;
    }
}

std::string RawConnection::read_until(std::string_view needle) {
    std::string out;
    while (out.find(needle) == std::string::npos) {
        auto piece = read_some();
        if (!piece || piece->empty()) return "";
        out += *piece;
    }
    return out;
}

std::string RawConnection::read_response() {
    std::string got;
    std::size_t head_end;
    while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
        auto piece = read_some();
        if (!piece || piece->empty()) return "";
        got += *piece;
    }
    std::string head = got.substr(0, head_end + 4);
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With neither a Content-Length nor chunked coding, the response counts as ending with its
    // head.
    std::size_t want = 0;
    bool chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
    if (auto cl = lower.find("content-length: "); cl != std::string::npos) want = std::stoul(lower.substr(cl + 16));
    auto body_complete = [&] {
        if (chunked) return got.find("\r\n0\r\n\r\n", head_end) != std::string::npos;
        return got.size() >= head_end + 4 + want;
    };
    while (!body_complete()) {
        auto piece = read_some();
        if (!piece || piece->empty()) return "";
        got += *piece;
    }
    // The last chunk's "\r\n0\r\n\r\n" is 7 bytes long. Searching from head_end lets the head's
    // own final CRLF stand before the "0", so an empty chunked body is found too.
    std::size_t end = chunked ? got.find("\r\n0\r\n\r\n", head_end) + 7 : head_end + 4 + want;
    pending_ = got.substr(end);
    return got.substr(0, end);
}

int status_of(std::string_view response) {
    if (!response.starts_with("HTTP/1.")) return 0;
    // "HTTP/1.1 " takes nine characters, so the code's three digits start at index 9.
    return std::atoi(std::string(response.substr(9, 3)).c_str());
}

std::string body_of(std::string_view response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(response.substr(end + 4));
}

} // namespace tavix::http::test
