#pragma once
// Clients for the server core's tests: libcurl for well-formed HTTP, a raw loopback socket
// for what a well-behaved client would never send (garbage, stalls, half a body).
#include "common/http/message.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavix::http::test {

struct Fetched {
    long status = 0;
    Headers headers; // of the final response
    std::string body;
    std::string error; // curl's text when the transfer failed
    long new_connections = 0;
};

struct FetchOptions {
    std::string method = "GET";
    std::string body;
    Headers headers;
    bool head = false;
    std::chrono::milliseconds timeout{20'000};
    // Called with each piece of the body as it arrives; returning false ends the transfer.
    std::function<bool(std::string_view)> on_data;
};

// One HTTP client that keeps its connection between calls (libcurl's easy handle).
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Fetched fetch(const std::string& url, const FetchOptions& options = {});

private:
    void* curl_;
};

// A raw TCP connection to 127.0.0.1:port. Every wait is bounded by `patience`, long enough
// that only a broken server makes it matter.
class RawConnection {
public:
    static constexpr std::chrono::milliseconds kPatience{20'000};

    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes);
    // Reads until the peer closes (or resets) the connection; what arrived before.
    std::string read_to_close();
    // Reads one whole response (head and a Content-Length or chunked body); "" when the
    // connection closed first.
    std::string read_response();
    // Waits until the server closes the connection: true when it did, within patience.
    bool closed_by_server();
    // Reads until `needle` has arrived; everything read so far. "" when it never does.
    std::string read_until(std::string_view needle);
    void close();
    int fd() const { return fd_; }

private:
    // One read: bytes, "" for end of stream, nullopt on timeout or error.
    std::optional<std::string> read_some();
    int fd_ = -1;
    std::string pending_;
};

// The status code of a response text ("HTTP/1.1 404 Not Found..." -> 404), 0 when none.
int status_of(std::string_view response);
// The body of a Content-Length response text.
std::string body_of(std::string_view response);

} // namespace tavix::http::test
