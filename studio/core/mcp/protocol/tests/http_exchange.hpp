/*
 * Each call opens its own connection, blocks until the server closes it and hands back a plain
 * value, so calls share no state. It therefore suits responses that end; a stream the server keeps
 * open would hold the call in its read loop. No failure is thrown for a refused connection or a
 * missing head: the caller sees status 0.
 */
#pragma once
// One HTTP/1.1 exchange with a loopback server for the MCP tests: the request is written as
// given (Connection: close), the whole response read to its end and taken apart (chunked
// bodies joined, server-sent events split into their data lines).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::mcp::test {

struct Exchange {
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;

    // The data of every event of an event-stream body.
    std::vector<std::string> events() const {
        // A blank line closes an event, so "data: a", "data: b" and a blank line give one entry,
        // "a\nb". Events without data are skipped, and one cut off before its blank line is
        // dropped.
        std::vector<std::string> out;
        std::string data;
        std::size_t at = 0;
        while (at < body.size()) {
            auto end = body.find('\n', at);
            if (end == std::string::npos) break;
            std::string line = body.substr(at, end - at);
            at = end + 1;
            if (line.empty()) {
                if (!data.empty()) out.push_back(data);
                data.clear();
            } else if (line.starts_with("data: ")) {
                if (!data.empty()) data += "\n";
                data += line.substr(6);
            }
        }
        return out;
    }
};

inline Exchange exchange(std::uint16_t port, const std::string& method, const std::string& target,
                         std::vector<std::pair<std::string, std::string>> headers, const std::string& body = {}) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Exchange out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return out;
    }
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (auto& [k, v] : headers) {
        if (k == "Host") has_host = true;
        // "-Host" is a marker, not a header: it is never written, and it also keeps the default
        // Host below from being added, so a test can send a request with no Host at all.
        if (k == "-Host") continue;
        text += k + ": " + v + "\r\n";
    }
    bool no_host = false;
    for (auto& [k, v] : headers) no_host = no_host || k == "-Host";
    if (!has_host && !no_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    text += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return out;
    std::string head = raw.substr(0, head_end);
    std::string rest = raw.substr(head_end + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, after the eight-character version and a
    // space.
    out.status = std::stoi(head.substr(9, 3));
    std::size_t at = head.find("\r\n");
    // `at` stands on the line break before each header, which skips the status line; a repeated
    // header keeps its last value.
    while (at != std::string::npos && at < head.size()) {
        auto next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            out.headers[name] = value;
        }
        at = next;
    }
    if (out.headers["transfer-encoding"] == "chunked") {
        std::size_t p = 0;
        while (p < rest.size()) {
            auto line_end = rest.find("\r\n", p);
            if (line_end == std::string::npos) break;
            std::size_t size = std::stoul(rest.substr(p, line_end - p), nullptr, 16);
            if (size == 0) break;
            out.body += rest.substr(line_end + 2, size);
            // With "5\r\nhello\r\n0\r\n\r\n", line_end is 1 and the data starts at 3, so p becomes
            // 1 + 2 + 5 + 2 = 10, the next size line.
            p = line_end + 2 + size + 2;
        }
    } else {
        out.body = rest;
    }
    return out;
}

} // namespace tavix::studio::mcp::test
