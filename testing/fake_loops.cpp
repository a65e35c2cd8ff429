#include "testing/fake_loops.hpp"

#include "common/check.hpp"
#include "common/sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavix::testing {
namespace {

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    TAVIX_CHECK(path.native().size() < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Known at build time, so the tests find it whatever their environment.
std::filesystem::path fake_loops_cli() {
    return std::filesystem::path(TAVIX_TESTING_DIR) / "fake_loops_cli";
}

FakeLoopsServer::FakeLoopsServer(std::filesystem::path socket_path, Handler handler)
    : socket_path_(std::move(socket_path)), handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    TAVIX_CHECK(listen_fd_ >= 0);
    auto addr = address_of(socket_path_);
    TAVIX_CHECK(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    TAVIX_CHECK(::listen(listen_fd_, 8) == 0);
    TAVIX_CHECK(::pipe2(wake_, O_CLOEXEC) == 0);
    thread_ = std::thread([this] { serve(); });
}

FakeLoopsServer::~FakeLoopsServer() {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(socket_path_.c_str());
}

std::vector<json::Json> FakeLoopsServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

void FakeLoopsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        serve_connection(conn);
        ::close(conn);
    }
}

void FakeLoopsServer::serve_connection(int fd) {
    std::string buffered;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffered.append(buf, static_cast<std::size_t>(n));
        for (auto nl = buffered.find('\n'); nl != std::string::npos; nl = buffered.find('\n')) {
            std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            auto message = json::parse(line);
            if (!message || !message->is_object()) return;
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(*message);
            }
            if (!message->contains("id")) continue; // a notification
            std::string method = message->value("method", "");
            json::Json answer = handler_(method, message->value("params", json::Json::object()));
            if (answer.is_null()) return;
            answer["jsonrpc"] = "2.0";
            answer["id"] = (*message)["id"];
            if (!send_all(fd, json::to_compact(answer) + "\n")) return;
        }
    }
}

Result<LineRpcClient> LineRpcClient::connect(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys::error_text(errno));
    auto addr = address_of(socket_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        return fail(sys::error_text(err));
    }
    return LineRpcClient(fd);
}

LineRpcClient::LineRpcClient(LineRpcClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), next_id_(other.next_id_), buffered_(std::move(other.buffered_)) {}

LineRpcClient::~LineRpcClient() {
    if (fd_ >= 0) ::close(fd_);
}

Result<json::Json> LineRpcClient::request(const std::string& method, const json::Json& params) {
    std::string id = "studio:" + std::to_string(next_id_++);
    json::Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (!send_all(fd_, json::to_compact(message) + "\n")) return fail("the connection closed");
    char buf[4096];
    for (;;) {
        for (auto nl = buffered_.find('\n'); nl != std::string::npos; nl = buffered_.find('\n')) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            auto answer = json::parse(line);
            if (!answer) return fail("the peer sent a line that is not JSON");
            if (answer->is_object() && answer->value("id", json::Json()) == id) return std::move(*answer);
        }
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("the connection closed");
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace tavix::testing
