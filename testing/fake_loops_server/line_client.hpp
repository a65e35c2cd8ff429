#pragma once
// A line-oriented client of the loops protocol's stream for tests that talk to a server
// directly, one JSON message per line.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavix::testing::loops {

using json::Json;

// Writes every byte to a stream socket, never raising SIGPIPE at a closed peer.
[[nodiscard]] Status send_all(int fd, std::string_view bytes);

class LineClient {
public:
    [[nodiscard]] static Result<LineClient> connect(const std::filesystem::path& socket);
    LineClient(LineClient&&) noexcept;
    LineClient& operator=(LineClient&&) noexcept;
    ~LineClient();

    [[nodiscard]] Status send(const Json& message);
    [[nodiscard]] Status send_raw(std::string_view text);
    // The next line without its newline; "closed" at the end of the stream, "timed out".
    [[nodiscard]] Result<std::string> next_line(std::chrono::milliseconds within = std::chrono::seconds(20));
    [[nodiscard]] Result<Json> next(std::chrono::milliseconds within = std::chrono::seconds(20));
    // Sends a request and returns the next message.
    [[nodiscard]] Result<Json> call(std::string_view id, std::string_view method, Json params);
    // Whether the server closed the stream (reading nothing more) within the time.
    bool closed_by_peer(std::chrono::milliseconds within = std::chrono::seconds(20));
    void close();

private:
    explicit LineClient(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::string buffer_;
};

} // namespace tavix::testing::loops
