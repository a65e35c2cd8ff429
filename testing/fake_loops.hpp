#pragma once
// Fakes of the model server for tests: its command line (a script) and a JSON-RPC peer on
// a real Unix socket speaking the loops protocol's framing (one JSON message per line).
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavix::testing {

// The fake command line; see the script for the environment that steers it.
std::filesystem::path fake_loops_cli();

// Listens on a Unix socket and answers every request with what `handler` gives for its
// method and params: an object holding "result" or "error", which gets "jsonrpc" and the
// request's "id" added. A handler that returns null sends no answer (then the connection
// is closed).
class FakeLoopsServer {
public:
    using Handler = std::function<json::Json(const std::string& method, const json::Json& params)>;

    FakeLoopsServer(std::filesystem::path socket_path, Handler handler);
    ~FakeLoopsServer();
    FakeLoopsServer(const FakeLoopsServer&) = delete;
    FakeLoopsServer& operator=(const FakeLoopsServer&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }
    // Every request received so far, whole.
    std::vector<json::Json> requests() const;

private:
    void serve();
    void serve_connection(int fd);

    std::filesystem::path socket_path_;
    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<json::Json> requests_;
    std::thread thread_;
};

// A client of one connection, numbering its requests "studio:N".
class LineRpcClient {
public:
    static Result<LineRpcClient> connect(const std::filesystem::path& socket_path);
    LineRpcClient(LineRpcClient&& other) noexcept;
    LineRpcClient& operator=(LineRpcClient&&) = delete;
    ~LineRpcClient();

    // Sends the request and returns the answer message with the same id, whole.
    Result<json::Json> request(const std::string& method, const json::Json& params);

private:
    explicit LineRpcClient(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t next_id_ = 0;
    std::string buffered_;
};

} // namespace tavix::testing
