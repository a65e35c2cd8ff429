#pragma once
// One HTTP/1.1 exchange as the server core hands it to handlers: the request exactly as it
// came (method text, raw target, headers in their order, whole body) and the response a
// handler gives back.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::http {

struct Header {
    std::string name;  // as the peer spelled it
    std::string value; // without surrounding white space
    friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The value of the first header called `name` (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method;    // as sent, known to HTTP or not ("GET", "PROPFIND", "BREW")
    std::string target;    // the request target byte for byte, query included
    unsigned version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1
    Headers headers;       // in the order received, repeats kept
    std::string body;      // whole, already de-chunked
    std::string peer;      // "127.0.0.1:54321"
    std::string path_tail; // what follows the matched prefix, for a prefix route of the router

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    // The target up to "?" (still percent-encoded), and what follows it ("" without one).
    std::string_view path() const;
    std::string_view query() const;
};

struct Response {
    int status = 200;
    Headers headers; // sent in this order; Content-Length is the core's to set
    std::string body;

    // A text/plain (UTF-8) or application/json response.
    static Response text(int status, std::string body);
    static Response json(int status, std::string body);

    Response& with_header(std::string name, std::string value) & {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
    Response&& with_header(std::string name, std::string value) && {
        headers.push_back({std::move(name), std::move(value)});
        return std::move(*this);
    }
};

// ASCII case-insensitive equality, as header names and tokens compare.
bool iequals(std::string_view a, std::string_view b);

} // namespace tavix::http
