/*
 * Exchanges JSON messages with a server over a Unix stream socket, blocking the caller and putting
 * a deadline on reads. Outgoing messages are framed and pass through send_raw to send_all;
 * incoming bytes gather in buffer_, from which next_line cuts one line at a time for next, call
 * and closed_by_peer. The client owns its descriptor, and -1 marks one that is closed or moved
 * from.
 */
#include "testing/fake_loops_server/line_client.hpp"

#include "common/sys.hpp"
#include "studio/wire/loops_wire/message.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tavix::testing::loops {
namespace lw = studio::loops_wire;
namespace fs = std::filesystem;

Status send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes: if 4 of 10 go out, the loop sends the other
        // 6.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sys::error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<LineClient> LineClient::connect(const fs::path& socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the zeroed address supplies: with a
    // sun_path of 108 bytes, 107 is the longest path accepted.
    if (socket.native().size() >= sizeof addr.sun_path) return fail("socket path too long: " + socket.string());
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + sys::error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Closing the descriptor can overwrite errno, so the cause is kept first.
        int err = errno;
        ::close(fd);
        return fail(fmt::format("connect {}: {}", socket.string(), sys::error_text(err)));
    }
    return LineClient(fd);
}

// The source is left with -1, so its destructor does not close the descriptor this object now
// owns.
LineClient::LineClient(LineClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

LineClient& LineClient::operator=(LineClient&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

LineClient::~LineClient() {
    close();
}

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status LineClient::send(const Json& message) {
    return send_raw(lw::frame(message));
}

Status LineClient::send_raw(std::string_view text) {
    if (fd_ < 0) return fail("closed");
    return send_all(fd_, text);
}

Result<std::string> LineClient::next_line(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Buffered lines come first, so one that has already arrived is returned even with a wait
        // of zero or after close().
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (fd_ < 0) return fail("closed");
        // Worked out anew on every pass, so interruptions and partial lines do not extend the
        // deadline. Fractions are dropped: 0.9 ms left counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("timed out");
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return fail("timed out");
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // A read error is reported like the end of the stream; an unfinished last line stays in
        // buffer_ and is not returned.
        if (n <= 0) return fail("closed");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

Result<Json> LineClient::next(std::chrono::milliseconds within) {
    auto line = TAVIX_TRY(next_line(within));
    auto value = json::parse(line);
    if (!value) return fail("not JSON: " + value.error().to_string() + ": " + line);
    return *value;
}

// Does not match ids: a notification that arrives before the answer is what the caller gets.
Result<Json> LineClient::call(std::string_view id, std::string_view method, Json params) {
    TAVIX_TRY_VOID(send(lw::request_message(id, method, std::move(params))));
    return next();
}

bool LineClient::closed_by_peer(std::chrono::milliseconds within) {
    buffer_.clear();
    for (;;) {
        // Lines still arriving are thrown away, and each one starts the wait afresh, so a server
        // that keeps talking can hold this longer than `within`.
        auto line = next_line(within);
        if (line) continue;
        return line.error() == "closed";
    }
}

} // namespace tavix::testing::loops
